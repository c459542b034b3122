#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack and checks it as a user's machine would
# meet it: its control data, the files it lays out (unpacked with dpkg -x into a scratch root), the
# desktop entry and the AppStream metainfo through their validators, lintian, the unpacked sayo run
# headless against an empty data directory and as the desktop application on its own Xvfb, and
# finally the unpacked tree removed while the user's data stays as it was.
#
# usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD_DIR VERSION" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
version=$2

step() { echo "== $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli lintian groff \
  Xvfb xdotool xprop dbus-run-session python3 sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/bootstrap installs it)"
done

scratch=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  # Only what this script started, by process id.
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
    local child
    child=$(pgrep -P "$app_pid" -x sayo || true)
    [[ -n $child ]] && kill "$child" 2>/dev/null
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The package --------------------------------------------------------------------------------------

step "cpack builds the package"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack could not build the package"
fi
deb="$scratch/out/sayo_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$scratch/out")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

step "control data"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == sayo ]] || fail "Package is '$(field Package)', not sayo"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not the project's $version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ -n $(field Description) ]] || fail "no Description"
# dpkg-shlibdeps names the package of every shared library the executable links, with a version.
depends=$(field Depends)
[[ $depends =~ (^|, )libc6\ \(\>=\ [0-9] ]] || fail "Depends has no versioned libc6, so dpkg-shlibdeps did not run: '$depends'"
for package in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libcurl4 libportaudio2 libsecret-1-0 libayatana-appindicator3-1; do
  [[ $depends =~ (^|, )$package( |,|$) ]] || fail "Depends lacks $package: '$depends'"
done
# Without maintainer scripts, neither removing nor purging the package can reach a user's files.
controls=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[[ $controls == "control md5sums " ]] || fail "control archive holds '$controls', expected only control and md5sums"

# The files --------------------------------------------------------------------------------------

step "modes and owners"
# Nothing writable by group or others, everything owned by root (the listing is the tarball's).
if dpkg-deb -c "$deb" | awk '($1 !~ /^l/ && ($1 ~ /^.....w/ || $1 ~ /^........w/)) || $2 != "root/root" { bad = 1; print } END { exit !bad }' >"$scratch/modes.txt"; then
  cat "$scratch/modes.txt" >&2
  fail "the package holds entries writable by group or others, or not owned by root"
fi

step "dpkg -x unpacks the standard tree"
root="$scratch/root"
dpkg -x "$deb" "$root"
expected=(
  usr/bin/sayo
  usr/share/applications/com.nolvik.sayo.desktop
  usr/share/metainfo/com.nolvik.sayo.metainfo.xml
  usr/share/man/man1/sayo.1.gz
  usr/share/doc/sayo/copyright
  usr/share/doc/sayo/changelog.gz
  usr/share/icons/hicolor/scalable/apps/sayo.svg
  usr/share/icons/hicolor/scalable/apps/sayo-recording.svg
)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/sayo.png" "usr/share/icons/hicolor/${size}x${size}/apps/sayo-recording.png")
done
# Exactly these files: the UI lives inside the executable, nothing of it lies beside.
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) >"$scratch/layout.diff" ||
  {
    cat "$scratch/layout.diff" >&2
    fail "the package's files differ from the expected tree (< expected, > packed)"
  }
[[ -x $root/usr/bin/sayo ]] || fail "usr/bin/sayo is not executable"
[[ $(file -b "$root/usr/bin/sayo") == *", stripped"* ]] || fail "usr/bin/sayo is not stripped: $(file -b "$root/usr/bin/sayo")"
for size in "${sizes[@]}"; do
  for name in sayo sayo-recording; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"
    got=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png") || fail "$png is not a PNG"
    [[ $got == "${size}x${size}" ]] || fail "$png is $got, not ${size}x${size}"
  done
done
gzip -t "$root/usr/share/man/man1/sayo.1.gz" "$root/usr/share/doc/sayo/changelog.gz" || fail "a .gz file is damaged"
man_warnings=$(zcat "$root/usr/share/man/man1/sayo.1.gz" | groff -man -ww -z -K utf8 2>&1)
[[ -z $man_warnings ]] || fail "the manual page has groff warnings: $man_warnings"
man_text=$(zcat "$root/usr/share/man/man1/sayo.1.gz")
[[ $man_text == *"\"sayo $version\""* ]] || fail "the manual page is not dated for sayo $version"
for subcommand in invoke record transcribe polish dictate; do
  [[ $man_text == *".BI \"$subcommand "* ]] || fail "the manual page does not describe 'sayo $subcommand'"
done

step "desktop entry"
desktop="$root/usr/share/applications/com.nolvik.sayo.desktop"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $validation"
[[ -z $validation ]] || fail "desktop-file-validate has remarks: $validation"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(entry Exec) == sayo ]] || fail "Exec is '$(entry Exec)', not the installed sayo"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg ]] || fail "Icon '$(entry Icon)' is not in the package's hicolor theme"
[[ -n $(entry Categories) ]] || fail "no Categories"
[[ -n $(entry Keywords) && -n $(entry 'Keywords\[ru\]') ]] || fail "Keywords in English and Russian are missing"
wm_class=$(entry StartupWMClass)
[[ -n $wm_class ]] || fail "no StartupWMClass"

step "AppStream metainfo"
metainfo="$root/usr/share/metainfo/com.nolvik.sayo.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 || {
  cat "$scratch/appstream.log" >&2
  fail "appstreamcli validate --no-net refuses the metainfo"
}
python3 - "$metainfo" "$version" <<'EOF' || fail "the metainfo does not match the package"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
errors = []
if root.findtext("launchable[@type='desktop-id']") != "com.nolvik.sayo.desktop":
    errors.append("launchable is not com.nolvik.sayo.desktop")
releases = root.findall("releases/release")
if not releases or releases[0].get("version") != sys.argv[2]:
    errors.append("the newest release is %r, not %s" % (releases[0].get("version") if releases else None, sys.argv[2]))
if not root.findall("description/p"):
    errors.append("no description")
shots = root.findall("screenshots/screenshot")
if not shots or any(s.find("caption") is None for s in shots):
    errors.append("screenshots without captions")
for e in errors:
    print(e, file=sys.stderr)
sys.exit(1 if errors else 0)
EOF

step "lintian"
lintian_status=0
lintian --fail-on error --display-level ">=warning" "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors (status $lintian_status)"

# The unpacked sayo --------------------------------------------------------------------------------

sayo="$root/usr/bin/sayo"
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config")

step "sayo --version and --help"
out=$("${headless[@]}" "$sayo" --version) || fail "sayo --version exits $?"
[[ $out == "sayo $version" ]] || fail "sayo --version printed '$out', expected 'sayo $version'"
out=$("${headless[@]}" "$sayo" --help) || fail "sayo --help exits $?"
for subcommand in invoke record transcribe polish dictate; do
  [[ $out == *"sayo $subcommand "* ]] || fail "sayo --help does not list $subcommand: $out"
done

step "sayo invoke get_config against an empty data directory"
data="$scratch/user-data"
mkdir -m 0700 "$data"
config=$(SAYO_DATA_DIR="$data" "${headless[@]}" "$sayo" invoke get_config 2>"$scratch/invoke.err") || {
  cat "$scratch/invoke.err" >&2
  fail "sayo invoke get_config exits non-zero"
}
python3 -c 'import json, sys
c = json.loads(sys.argv[1])
assert isinstance(c, dict) and "hotkey" in c and c["auto_start"] is False, c' "$config" || fail "get_config printed '$config'"
# Start at login on, for the desktop run below.
on=$(python3 -c 'import json, sys; c = json.loads(sys.argv[1]); c["auto_start"] = True; print(json.dumps({"config": c}))' "$config")
SAYO_DATA_DIR="$data" "${headless[@]}" "$sayo" invoke update_config "$on" >/dev/null 2>"$scratch/invoke.err" || {
  cat "$scratch/invoke.err" >&2
  fail "sayo invoke update_config exits non-zero"
}

step "the unpacked desktop application: window class and start-at-login entry"
# A display of its own: -displayfd picks a free number and reports it once the server is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  [[ -s $scratch/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
  sleep 0.1
done
[[ -s $scratch/display ]] || fail "Xvfb reported no display within 30 s"
export DISPLAY=":$(head -n1 "$scratch/display")"
SAYO_DATA_DIR="$data" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" NO_AT_BRIDGE=1 \
  dbus-run-session -- "$sayo" >"$scratch/sayo.log" 2>&1 &
app_pid=$!
autostart="$scratch/config/autostart/com.nolvik.sayo.desktop"
window=""
for _ in $(seq 600); do
  kill -0 "$app_pid" 2>/dev/null || fail "the unpacked sayo ended at start-up: $(tail -n 20 "$scratch/sayo.log")"
  [[ -z $window ]] && window=$(xdotool search --onlyvisible --name '^Sayo от Nolvik$' 2>/dev/null | head -n1 || true)
  [[ -n $window && -f $autostart ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "no main window 'Sayo от Nolvik' within 60 s: $(tail -n 20 "$scratch/sayo.log")"
[[ -f $autostart ]] || fail "no start-at-login entry $autostart within 60 s"
# WM_CLASS(STRING) = "instance", "class": the class is what StartupWMClass must name.
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[[ $class == "$wm_class" ]] || fail "the main window's WM_CLASS class is '$class', the desktop entry's StartupWMClass '$wm_class'"
exec_line=$(sed -n 's/^Exec=//p' "$autostart")
echo "main window WM_CLASS class: $class; start-at-login entry: Exec=$exec_line"
[[ $exec_line == "\"$(realpath "$sayo")\"" ]] || fail "the start-at-login entry runs '$exec_line', not the unpacked $(realpath "$sayo")"
child=$(pgrep -P "$app_pid" -x sayo || true)
[[ -n $child ]] && kill "$child"
wait "$app_pid" || true
app_pid=""
kill "$xvfb_pid"
wait "$xvfb_pid" || true
xvfb_pid=""

# Removal ------------------------------------------------------------------------------------------

step "removing the unpacked tree leaves the user's files alone"
snapshot() {
  (cd "$scratch" && find user-data config -printf '%p %y %m %s\n' | sort && find user-data config -type f -print0 | sort -z | xargs -0 sha256sum)
}
[[ -f $data/settings.json && -f $data/sayo.db ]] || fail "the data directory lacks settings.json or sayo.db: $(ls -A "$data")"
before=$(snapshot)
rm -rf "$root"
[[ ! -e $root ]] || fail "the unpacked tree is still there"
after=$(snapshot)
[[ $before == "$after" ]] || fail "the user's files changed: $(diff <(echo "$before") <(echo "$after"))"

echo "packaging: every check passed"
