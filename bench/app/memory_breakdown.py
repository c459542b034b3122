#!/usr/bin/env python3
"""Memory of the desktop application at rest, per process and per kind, beside the bare
two-window WebKitGTK program, on a private Xvfb + openbox and a private session bus where
nothing else maps GTK.

Figures are PSS from /proc/PID/smaps (summed over the program's process tree: the UI process,
WebKitWebProcess, WebKitNetworkProcess), the median of --runs runs. States: sayo started
minimized after --rest seconds at rest, with the main window shown (a second launch), after
hiding it again (WM_DELETE_WINDOW, close-to-tray), and after a malloc_trim(0) called in the
UI process through gdb, then in the web and network processes too (--trim). Extra environment
for sayo (e.g. MALLOC_ARENA_MAX=2) with --env; arguments for the bare program with --baseline-arg
(--tuned: our settings; --pressure MB: WebKit's memory-pressure settings for the network
process). --sound-server gives sayo a private PulseAudio to record through, as on a desktop.

Kinds: code (executable file mappings), file (other file-backed: data, locale, icon caches),
fonts (font files), buffers (memfd / shm / SysV: GPU-less surfaces, shared with the X server
or between processes), heap (anonymous: malloc, GLib, JS heap and JIT in the web process).
smaps cannot split the web process's anonymous memory into JS heap and other malloc.
USS (Private_Clean + Private_Dirty) is given beside PSS: it does not depend on what else on the
machine maps the same libraries, so it stays comparable on a shared machine; the per-kind
columns are PSS (MB = MiB).

    bench/app/memory_breakdown.py --sayo BUILD/src/sayo --baseline BUILD/bench/app/sayo_two_window_baseline \
        --baseline-arg=--tuned --trim   # then --env MALLOC_ARENA_MAX=2, --baseline-arg=--pressure --baseline-arg=100
"""
import argparse, ctypes, json, os, re, shutil, statistics, subprocess, sys, tempfile, time

def tree(root):
    kids = {}
    for d in os.listdir('/proc'):
        if d.isdigit():
            try:
                s = open(f'/proc/{d}/stat').read()
                kids.setdefault(int(s[s.rfind(')') + 2:].split()[1]), []).append(int(d))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out

def role(pid, root):
    if pid == root:
        return 'ui'
    try:
        name = open(f'/proc/{pid}/comm').read().strip()
    except OSError:
        return 'other'
    return {'WebKitWebProces': 'web', 'WebKitNetworkP': 'network'}.get(name[:15], None) or \
        ('web' if 'WebProc' in name else 'network' if 'Network' in name else 'other')

def kinds(pid):
    out = dict(code=0, file=0, fonts=0, buffers=0, heap=0, uss=0)
    head = re.compile(r'^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$')
    cur = 'heap'
    try:
        for line in open(f'/proc/{pid}/smaps'):
            m = head.match(line)
            if m:
                perms, path = m.group(1), m.group(2).strip()
                if path.startswith('/memfd:') or path.startswith('/dev/shm') or 'SYSV' in path or path.startswith('/dri'):
                    cur = 'buffers'
                elif path.startswith('/') and re.search(r'/fonts/|\.(ttf|otf|pfb|ttc|woff2?)( |$)', path):
                    cur = 'fonts'
                elif path.startswith('/'):
                    cur = 'code' if 'x' in perms else 'file'
                else:
                    cur = 'heap'
            elif line.startswith('Pss:'):
                out[cur] += int(line.split()[1])
            elif line.startswith(('Private_Clean:', 'Private_Dirty:')):
                out['uss'] += int(line.split()[1])
    except OSError:
        pass
    return out

def snapshot(root):
    snap = {}
    for pid in tree(root):
        r = role(pid, root)
        k = kinds(pid)
        agg = snap.setdefault(r, dict(code=0, file=0, fonts=0, buffers=0, heap=0, uss=0))
        for key in k:
            agg[key] += k[key]
    return snap

class Session:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='sayo-mem-')
        n = 90 + os.getpid() % 400
        self.display = f':{n}'
        self.procs = [subprocess.Popen(['Xvfb', self.display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        time.sleep(1.5)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(('WAYLAND', 'DBUS', 'XDG_SESSION'))}
        self.env['DISPLAY'] = self.display
        self.env['XDG_RUNTIME_DIR'] = self.dir
        bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.stdout.readline().strip()
        self.procs.append(subprocess.Popen(['openbox'], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)

    def start_sound_server(self):
        """A private PulseAudio with one silent source, as a desktop's sound server; its address
        goes into self.env."""
        home = os.path.join(self.dir, 'pulse-home')
        os.makedirs(home)
        socket = os.path.join(self.dir, 'pulse.sock')
        script = os.path.join(self.dir, 'server.pa')
        with open(script, 'w') as f:
            f.write(f'load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n'
                    'load-module module-null-source source_name=silence rate=48000 channels=1\n'
                    'set-default-source silence\n')
        env = dict(self.env, HOME=home)
        self.procs.append(subprocess.Popen(['pulseaudio', '-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1'],
                                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if os.path.exists(socket):
                break
            time.sleep(0.1)
        self.env['PULSE_SERVER'] = 'unix:' + socket
        self.env['PULSE_COOKIE'] = os.path.join(self.dir, 'pulse-cookie')

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

def close_window(display, title):
    """Sends WM_DELETE_WINDOW to the window titled `title` (what the window manager's close does)."""
    ids = subprocess.run(['xdotool', 'search', '--name', '^' + title + '$'], env={'DISPLAY': display},
                         capture_output=True, text=True).stdout.split()
    x = ctypes.CDLL('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.encode())
    protocols = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
    delete = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
    class Ev(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 24)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    for w in ids:
        ev = Ev(type=33, window=int(w), message_type=protocols, format=32)
        ev.data[0] = delete
        x.XSendEvent(d, int(w), 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)

def trim(pid):
    subprocess.run(['gdb', '-p', str(pid), '-batch', '-nx', '-ex', 'call (int) malloc_trim(0)'],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

def run_sayo(args, extra_env):
    s = Session()
    try:
        if args.sound_server:
            s.start_sound_server()
        data = os.path.join(s.dir, 'data')
        os.makedirs(data)
        with open(os.path.join(data, 'settings.json'), 'w') as f:
            json.dump({'onboarding_completed': True, 'app_config': {'start_minimized': True}}, f)
        env = dict(s.env, SAYO_DATA_DIR=data, **extra_env)
        app = subprocess.Popen([args.sayo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = {}
        time.sleep(args.rest)
        out['minimized'] = snapshot(app.pid)
        subprocess.run([args.sayo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(args.settle)
        out['shown'] = snapshot(app.pid)
        close_window(s.display, args.main_title)
        time.sleep(args.settle)
        out['hidden again'] = snapshot(app.pid)
        if args.trim:
            trim(app.pid)
            time.sleep(2)
            out['hidden, malloc_trim in UI'] = snapshot(app.pid)
            for pid in tree(app.pid)[1:]:
                trim(pid)
            time.sleep(2)
            out['hidden, malloc_trim in all'] = snapshot(app.pid)
        app.terminate()
        app.wait(timeout=30)
        return out
    finally:
        s.close()

def run_baseline(args):
    s = Session()
    try:
        p = subprocess.Popen([args.baseline] + args.baseline_arg, env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(args.rest)
        out = {'bare program' + (' ' + ' '.join(args.baseline_arg) if args.baseline_arg else '') + ', shown': snapshot(p.pid)}
        p.terminate()
        p.wait(timeout=30)
        return out
    finally:
        s.close()

def median(runs):
    """Per state, role and kind, the median over runs (KiB)."""
    out = {}
    for state in runs[0]:
        out[state] = {}
        for r in ('ui', 'web', 'network'):
            out[state][r] = {k: statistics.median(run[state].get(r, {}).get(k, 0) for run in runs)
                             for k in ('code', 'file', 'fonts', 'buffers', 'heap', 'uss')}
        out[state]['total'] = statistics.median(sum(pss(v) for v in run[state].values()) for run in runs)
        out[state]['total_uss'] = statistics.median(sum(v['uss'] for v in run[state].values()) for run in runs)
    return out

def pss(kinds):
    return sum(v for k, v in kinds.items() if k != 'uss')

def table(result, label):
    mb = lambda kib: f'{kib / 1024:.0f}'
    rows = []
    for state, d in result.items():
        ui = d['ui']
        rows.append(f"| {label}{state} | {mb(d['total'])} | {mb(d['total_uss'])} | {mb(pss(ui))} | {mb(ui['uss'])} | "
                    f"{mb(ui['code'] + ui['file'])} | {mb(ui['heap'])} | {mb(ui['buffers'])} | {mb(ui['fonts'])} | "
                    f"{mb(pss(d['web']))} | {mb(d['web']['uss'])} | {mb(d['web']['heap'])} | {mb(pss(d['network']))} |")
    return rows

def main():
    a = argparse.ArgumentParser()
    a.add_argument('--sayo', required=True)
    a.add_argument('--baseline', required=True)
    a.add_argument('--runs', type=int, default=3)
    a.add_argument('--rest', type=float, default=60)
    a.add_argument('--settle', type=float, default=10)
    a.add_argument('--main-title', default='Sayo от Nolvik')
    a.add_argument('--env', action='append', default=[], help='NAME=VALUE for sayo')
    a.add_argument('--no-baseline', action='store_true')
    a.add_argument('--no-sayo', action='store_true')
    a.add_argument('--baseline-arg', action='append', default=[], help='argument for the bare program')
    a.add_argument('--trim', action='store_true', help='also measure after malloc_trim(0) through gdb')
    a.add_argument('--sound-server', action='store_true', help='give sayo a sound server to record through, as on a desktop')
    a.add_argument('--json')
    args = a.parse_args()
    extra = dict(e.split('=', 1) for e in args.env)
    label = ' '.join(args.env) + ': ' if args.env else ''
    print('| state | PSS total | USS total | UI PSS | UI USS | UI code+files | UI heap | UI buffers | UI fonts | '
          'web PSS | web USS | web anon (JS + malloc) | network PSS |')
    print('|---|---|---|---|---|---|---|---|---|---|---|---|---|')
    results = {}
    if not args.no_baseline:
        results['baseline'] = median([run_baseline(args) for _ in range(args.runs)])
        print('\n'.join(table(results['baseline'], '')), flush=True)
    if args.no_sayo:
        return
    results['sayo'] = median([run_sayo(args, extra) for _ in range(args.runs)])
    print('\n'.join(table(results['sayo'], label)), flush=True)
    if args.json:
        json.dump(results, open(args.json, 'w'), indent=1)

if __name__ == '__main__':
    main()
