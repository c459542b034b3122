#!/usr/bin/env python3
"""The Windows installer under Wine, in a Wine prefix of its own (a machine it never saw):

    installer_checks.py SETUP_EXE

Runs inside the Wine session (wine_session.sh run), for its display. Installs silently, starts
the program from its Start-menu entry, uninstalls silently, and checks what is left.
"""
import getpass
import os
import shutil
import subprocess
import sys
import time

SESSION = os.environ["SAYO_SESSION_DIR"]
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def main():
    setup = sys.argv[1]
    prefix = os.path.join(SESSION, "installer-prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=prefix)
    env.pop("SAYO_DATA_DIR", None)

    def run(*args, timeout=300):
        r = subprocess.run(list(args), env=env, capture_output=True, timeout=timeout)
        print(f"$ {' '.join(args)} -> exit {r.returncode}")
        return r.returncode

    try:
        run("wineboot", "-i")
        run(WINESERVER, "-w")
        user = os.path.join(prefix, "drive_c", "users", getpass.getuser())
        program = os.path.join(user, "AppData", "Local", "Programs", "Sayo")
        shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Sayo от Nolvik.lnk")
        data = os.path.join(user, "AppData", "Roaming", "com.nolvik.sayo")

        check(run("wine", setup, "/S") == 0, "the silent installation failed")
        run(WINESERVER, "-w")
        check(os.path.isfile(os.path.join(program, "sayo.exe")), f"no sayo.exe in {program}")
        check(os.path.isfile(os.path.join(program, "uninstall.exe")), "no uninstaller")
        check(os.path.isfile(shortcut), f"no Start-menu entry at {shortcut}")
        check(not os.path.exists(data), "the installer made the data directory")

        # The Start-menu entry starts the desktop application: it makes its data directory and
        # database in the user's profile.
        starter = subprocess.Popen(["wine", "start", "/unix", shortcut], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_for(lambda: os.path.isfile(os.path.join(data, "sayo.db")), 120), "the program from the Start-menu entry did not start")
        starter.wait(timeout=60)
        run(WINESERVER, "-k")
        run(WINESERVER, "-w")
        with open(os.path.join(data, "keep-me.txt"), "w") as f:
            f.write("the user's")

        check(run("wine", os.path.join(program, "uninstall.exe"), "/S") == 0, "the silent uninstallation failed")
        # The uninstaller runs from a copy in the temp folder: wait for it to end.
        run(WINESERVER, "-w")
        check(wait_for(lambda: not os.path.exists(os.path.join(program, "sayo.exe")), 60), "sayo.exe is still installed")
        check(not os.path.exists(shortcut), "the Start-menu entry is still there")
        check(os.path.isfile(os.path.join(data, "sayo.db")) and os.path.isfile(os.path.join(data, "keep-me.txt")),
              "the uninstaller touched the data directory")
        print("ok")
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)


main()
