#!/usr/bin/env python3
"""sayo.exe under Wine, run as a user runs it. One check per call:

    sayo_exe_checks.py CHECK SAYO_EXE WINDOWS_TESTS_EXE

Runs inside the Wine session (wine_session.sh run), whose folder is SAYO_SESSION_DIR; every check
works in a fresh folder of its own there.
"""
import glob
import http.server
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import wave

SESSION = os.environ["SAYO_SESSION_DIR"]


def win(path):
    """The Windows name Wine gives a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Sayo:
    def __init__(self, exe, data_dir, extra_env=None):
        self.exe = exe
        self.data_dir = data_dir
        self.env = dict(os.environ)
        if data_dir is None:
            self.env.pop("SAYO_DATA_DIR", None)
        else:
            self.env["SAYO_DATA_DIR"] = win(data_dir)
        self.env.update(extra_env or {})

    def run(self, *args, timeout=120):
        r = subprocess.run(["wine", self.exe, *args], env=self.env, capture_output=True, timeout=timeout)
        out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
        print(f"$ sayo.exe {' '.join(args)}\n-> exit {r.returncode}\nstdout: {out.strip()}\nstderr: {err.strip()[-3000:]}\n")
        return r.returncode, out, err

    def invoke(self, command, args=None):
        call = ["invoke", command] + ([json.dumps(args, ensure_ascii=False)] if args is not None else [])
        code, out, err = self.run(*call)
        check(code == 0, f"invoke {command} failed: {err}")
        return json.loads(out)


def fresh_dir(name):
    path = os.path.join(SESSION, "checks", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def find_value(document, key):
    """The value of `key` anywhere in a JSON document (settings.json nests the configuration)."""
    if isinstance(document, dict):
        if key in document:
            return document[key]
        for value in document.values():
            found = find_value(value, key)
            if found is not None:
                return found
    return None


def invoke_get_config(exe, _tests):
    # An empty data directory of the test's own.
    data = fresh_dir("get_config")
    config = Sayo(exe, data).invoke("get_config")
    check(isinstance(config, dict), f"get_config gave {config!r}")
    for key in ("stt_provider", "hotkey", "output_mode", "ui_language"):
        check(key in config, f"get_config has no {key}: {config}")
    check(config["output_mode"] in ("paste", "type", "keyboard", "clipboard"), f"odd output_mode {config['output_mode']!r}")

    # Without SAYO_DATA_DIR: the user's roaming application data folder.
    before = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c/users/*/AppData/Roaming/com.nolvik.sayo"))
    for path in before:
        shutil.rmtree(path)
    default = Sayo(exe, None).invoke("get_config")
    check(default == config, "the default data directory starts from the same defaults")
    made = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c/users/*/AppData/Roaming/com.nolvik.sayo"))
    check(len(made) == 1, f"no data directory under %APPDATA%: {made}")


def settings_saved_twice(exe, _tests):
    data = fresh_dir("saved_twice")
    sayo = Sayo(exe, data)
    for language in ("ru", "fr"):
        sayo.invoke("update_config", {"config": {"stt_language": language}})
        with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
            stored = json.load(f)
        check(find_value(stored, "stt_language") == language, f"settings.json holds {stored} after saving {language}")
        check(sayo.invoke("get_config")["stt_language"] == language, f"get_config does not give {language}")
        leftovers = [name for name in os.listdir(data) if ".tmp" in name]
        check(not leftovers, f"temp files left: {leftovers}")


def key_in_credential_manager(exe, _tests):
    data = fresh_dir("credential")
    sayo = Sayo(exe, data)
    key = "sk-windows-ключ-%d" % os.getpid()
    sayo.invoke("update_config", {"config": {"stt_custom_api_key": key}})
    check(sayo.invoke("get_config")["stt_custom_api_key"] == key, "the key does not come back")
    for root, _dirs, files in os.walk(data):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                check(key.encode() not in f.read(), f"the key is in {name}")
    check(Sayo(exe, fresh_dir("credential-other")).invoke("get_config")["stt_custom_api_key"] == "",
          "another data directory sees the key")
    sayo.invoke("update_config", {"config": {"stt_custom_api_key": ""}})
    check(sayo.invoke("get_config")["stt_custom_api_key"] == "", "the key was not removed")


def tone(path, seconds, frequency=440.0, rate=48000, amplitude=0.5, channels=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            v = int(amplitude * 32767 * math.sin(2 * math.pi * frequency * i / rate))
            frames += struct.pack("<%dh" % channels, *([v] * channels))
        w.writeframes(bytes(frames))


def record_from_null_sink(exe, _tests):
    work = fresh_dir("record")
    source = os.path.join(work, "tone.wav")
    tone(source, 2.0)
    # The tone plays into the null sink over and over while sayo.exe records its monitor.
    stop = threading.Event()

    def play():
        while not stop.is_set():
            subprocess.run(["paplay", "--device=sayo_null", source], check=False)

    player = threading.Thread(target=play)
    player.start()
    try:
        # A user folder and a file name outside the ANSI code page.
        folder = os.path.join(work, "Иван")
        os.makedirs(folder)
        out = os.path.join(folder, "запись.wav")
        code, _out, err = Sayo(exe, os.path.join(work, "data")).run("record", win(out), "--seconds", "3")
    finally:
        stop.set()
        player.join()
    check(code == 0, "sayo.exe record failed")
    check(os.listdir(folder) == ["запись.wav"], f"the recording is not under its name: {os.listdir(folder)}")
    check("Input host API: Windows WASAPI" in err, "the capture did not go through WASAPI")
    with wave.open(out, "rb") as w:
        check((w.getnchannels(), w.getframerate(), w.getsampwidth()) == (1, 16000, 2),
              f"not 16 kHz mono 16-bit: {w.getparams()}")
        samples = struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))
    check(len(samples) >= 2.5 * 16000, f"only {len(samples)} samples for 3 s")
    last = samples[-16000:]
    rms = math.sqrt(sum(s * s for s in last) / len(last))
    check(rms > 2000, f"the last second is nearly silent (RMS {rms:.0f})")
    crossings = sum(1 for a, b in zip(last, last[1:]) if (a < 0) != (b < 0))
    check(800 <= crossings <= 960, f"{crossings / 2:.0f} Hz recorded, the tone is 440 Hz")


class SpeechService(http.server.BaseHTTPRequestHandler):
    transcript = ""
    requests = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        SpeechService.requests.append((self.path, self.headers.get("Authorization"), len(body)))
        answer = json.dumps({"text": SpeechService.transcript}, ensure_ascii=False).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def dictate_types_into_edit_control(exe, tests):
    work = fresh_dir("dictate")
    expected = "Привет, café — naïve 😀 ok"
    SpeechService.transcript = " " + expected + " "
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SpeechService)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        speech = os.path.join(work, "речь.wav")
        # What sayo dictate reads: 16 kHz mono 16-bit PCM.
        tone(speech, 1.0, rate=16000, channels=1)
        data = os.path.join(work, "data")
        env = {"SAYO_CLOUD_BASE_URL": f"http://127.0.0.1:{server.server_port}/v1", "SAYO_EXE": win(exe),
               "SAYO_TEST_WAV": win(speech), "SAYO_TEST_EXPECTED": expected}
        Sayo(exe, data, env).invoke("update_config", {"config": {"stt_custom_api_key": "cloud-key"}})
        r = subprocess.run(["wine", tests, "--gtest_filter=SayoExe.*"], env=Sayo(exe, data, env).env, capture_output=True,
                           timeout=150)
        out = r.stdout.decode("utf-8", "replace")
        print(out, r.stderr.decode("utf-8", "replace")[-3000:])
        check(r.returncode == 0 and "[  PASSED  ] 1 test" in out and "SKIPPED" not in out, "the dictation was not typed")
        check(len(SpeechService.requests) == 1, f"speech requests: {SpeechService.requests}")
        path, authorization, size = SpeechService.requests[0]
        check(path.startswith("/v1/"), f"request to {path}")
        check(authorization == "Bearer cloud-key", f"authorization {authorization!r}")
        check(size > 16000 * 2 * 0.9, f"only {size} bytes of audio went up")
    finally:
        server.shutdown()


def wait_for(condition, seconds, what):
    """Polls `condition` (a function returning a value or None) until it gives one, or fails."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value is not None:
            return value
        time.sleep(0.2)
    fail(f"{what} within {seconds} s")


def desktop_toggle_dictates(exe, _tests):
    work = fresh_dir("toggle")
    expected = "Диктовка по запросу"
    SpeechService.transcript = expected
    SpeechService.requests = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SpeechService)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    source = os.path.join(work, "tone.wav")
    tone(source, 2.0)
    stop = threading.Event()

    def play():
        while not stop.is_set():
            subprocess.run(["paplay", "--device=sayo_null", source], check=False)

    player = threading.Thread(target=play)
    data = os.path.join(work, "data")
    sayo = Sayo(exe, data, {"SAYO_CLOUD_BASE_URL": f"http://127.0.0.1:{server.server_port}/v1"})
    sayo.invoke("update_config", {"config": {"stt_custom_api_key": "cloud-key", "output_mode": "clipboard"}})
    # No WebView2 runtime in this check: the message about it was told already.
    with open(os.path.join(data, "webview2-missing-notice-shown"), "w") as f:
        f.write("told\n")
    code, _out, err = sayo.run("status")
    check(code == 3 and "Sayo is not running" in err, "status without an instance")
    desktop = subprocess.Popen(["wine", exe], env=sayo.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    player.start()

    def state():
        code, out, _err = sayo.run("status")
        return json.loads(out) if code == 0 else None

    try:
        first = wait_for(state, 60, "the desktop application did not answer status")
        check(first["state"] == "idle", f"not idle at start: {first}")
        check(first.get("webview") == "missing", f"the WebView2 runtime is not installed here: {first}")
        check(sayo.run("toggle")[0] == 0, "toggle was not taken")
        wait_for(lambda: True if state()["state"] == "recording" else None, 30, "toggle did not start a recording")
        time.sleep(2)  # speech for the recording, not a condition of the check
        check(sayo.run("toggle")[0] == 0, "the second toggle was not taken")
        wait_for(lambda: True if SpeechService.requests and state()["state"] == "idle" else None, 60,
                 "the second toggle did not end the dictation with a transcription")
        check(len(SpeechService.requests) == 1, f"speech requests: {SpeechService.requests}")
        check(SpeechService.requests[0][2] > 16000 * 2, f"only {SpeechService.requests[0][2]} bytes of audio went up")
        history = json.dumps(sayo.invoke("get_history", {"limit": 10, "offset": 0}), ensure_ascii=False)
        check(expected in history, f"the transcript is not in the history: {history[:2000]}")
    finally:
        stop.set()
        player.join()
        desktop.kill()
        desktop.wait(timeout=30)
        server.shutdown()
    wait_for(lambda: True if sayo.run("status")[0] == 3 else None, 30, "status still finds the ended application")


CHECKS = {f.__name__: f for f in (invoke_get_config, settings_saved_twice, key_in_credential_manager, record_from_null_sink,
                                  dictate_types_into_edit_control, desktop_toggle_dictates)}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(CHECKS)} SAYO_EXE WINDOWS_TESTS_EXE")
    CHECKS[sys.argv[1]](sys.argv[2], sys.argv[3])
    print("passed: " + sys.argv[1])
