#!/usr/bin/env bash
# The environment the Windows suites run in, kept in DIR for one CTest run:
#   start DIR [HOLDER]  an Xvfb display, a PulseAudio server whose default source is the monitor
#                   of a null sink (the microphone), and a fresh Wine prefix on that display whose
#                   desktop HOLDER (desktop_holder.exe) keeps up for the whole session;
#   run DIR CMD...  runs CMD inside it;
#   stop DIR        ends all three.
set -euo pipefail
command=$1 dir=$2
shift 2
# Debian keeps wineserver out of PATH.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

stop() {
  if [[ -f $dir/env ]]; then
    (set -a && source "$dir/env" && "$wineserver" -k) >/dev/null 2>&1 || true
  fi
  for name in pulse xvfb; do
    if [[ -f $dir/$name.pid ]]; then
      kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
      rm -f "$dir/$name.pid"
    fi
  done
}

case $command in
start)
  stop
  rm -rf "$dir"
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"

  # The servers keep no descriptor of ours open: CTest waits for the end of the output.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  display=:$(head -1 "$dir/display")

  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target=file:"$dir/pulse.log" \
    -L "module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1" \
    -L "module-null-sink sink_name=sayo_null sink_properties=device.description=Sayo-null" </dev/null >"$dir/pulse.out" 2>&1 &
  echo $! >"$dir/pulse.pid"
  for _ in $(seq 100); do pactl -s "unix:$dir/pulse.sock" info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl -s "unix:$dir/pulse.sock" set-default-sink sayo_null
  pactl -s "unix:$dir/pulse.sock" set-default-source sayo_null.monitor

  cat >"$dir/env" <<ENV
DISPLAY=$display
WINEPREFIX=$dir/prefix
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=
PULSE_SERVER=unix:$dir/pulse.sock
XDG_RUNTIME_DIR=$dir/runtime
SAYO_SESSION_DIR=$dir
ENV
  set -a
  source "$dir/env"
  set +a
  # The wine server stays up for the whole run, so each test starts at once.
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p </dev/null >"$dir/wineserver.log" 2>&1
  timeout 300 wineboot -i </dev/null >"$dir/wineboot.log" 2>&1
  if [[ $# -ge 1 ]]; then
    # The desktop process of a new prefix may take a minute while its services still start.
    wine "$1" </dev/null >"$dir/holder.out" 2>"$dir/holder.log" &
    for _ in $(seq 1200); do grep -q ready "$dir/holder.out" 2>/dev/null && break; sleep 0.1; done
    grep -q ready "$dir/holder.out" || { echo "the Wine desktop did not come up in 2 minutes:" >&2; cat "$dir/holder.log" >&2; exit 1; }
  fi
  echo "wine session on $display in $dir"
  ;;
run)
  [[ -f $dir/env ]] || { echo "no wine session in $dir (the test windows.session.start sets it up)" >&2; exit 1; }
  set -a
  source "$dir/env"
  set +a
  exec "$@"
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|run|stop DIR [COMMAND...]" >&2
  exit 2
  ;;
esac
