#!/usr/bin/env bash
# Starts tavro from a private program folder on a fresh Xvfb display, checks
# the window's title and client size, presses Close and expects exit code 0.
set -u
. "$(dirname "$0")/../support/xsession.sh"
xs_own_network "$0" "$@"
bin=$1
tmp=$2
mkdir -p "$tmp"
sb=$(mktemp -d "$tmp/xvfb-XXXXXX")
xpid= tpid=
cleanup() {
  [ -n "$tpid" ] && kill "$tpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$sb"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$sb/prog" "$sb/config/tavro" "$sb/data" "$sb/home" "$sb/run" "$sb/d/zips"
chmod 700 "$sb/run"
# Tavro runs only from a program folder no one else may change, whatever the umask.
chmod 755 "$sb/prog"
cp "$bin/tavro" "$sb/prog/tavro"
printf '[Drives]\nc=%s/c\nd=%s/d\nz=/\n[System]\nJournal=0\nNT=1\nShutdown=/bin/false\n' "$sb" "$sb" > "$sb/config/tavro/platform.ini"
: > "$sb/d/zips/course1.zip"
printf '[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=d:\\class\r\n' > "$sb/prog/tavro.ini"

# The server picks a free display itself: a number chosen here could be
# taken by another test run's server before this one starts.
xs_start_xvfb "$sb/xvfb.log" || fail "Xvfb did not start"
xpid=$xs_xvfb_pid

export HOME=$sb/home XDG_CONFIG_HOME=$sb/config XDG_DATA_HOME=$sb/data XDG_RUNTIME_DIR=$sb/run XDG_STATE_HOME=$sb/state
"$sb/prog/tavro" >"$sb/tavro.log" 2>&1 &
tpid=$!

win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tavro$' 2>/dev/null | head -n 1)
[ -n "$win" ] || { cat "$sb/tavro.log"; fail "no window titled Tavro"; }
geom=$(xdotool getwindowgeometry "$win")
echo "$geom"
echo "$geom" | grep -q 'Geometry: 514x253' || fail "client area is not 514x253"

# Close sits at (404, 11), 100 x 26 in client coordinates.
xdotool mousemove --window "$win" 454 24 click 1
for _ in $(seq 100); do kill -0 "$tpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$tpid" 2>/dev/null && fail "tavro did not end after Close"
wait "$tpid"
rc=$?
tpid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ -e "$sb/prog/tavro.ini" ] || fail "settings file vanished"
echo "1 passed, 0 failed"
