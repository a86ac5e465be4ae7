# Shared by the end-to-end runs and the demo's walk: a private Xvfb display,
# the real tavro started on it, and waiting for windows and files.
# Source it after setting XWIN to the tavro-xwin helper.

xs_xvfb_pid=
xs_tavro_pid=

# Runs the calling script again (xs_own_network "$0" "$@", first thing) in a
# network of its own where one can be made (as root). X clients try the
# server's abstract socket first, and abstract socket names belong to the
# network, not to /tmp: another X server on this network with a /tmp of its
# own (a chroot's, a container's) could hold this run's number, and this
# run's clients would meet it. In a network of its own the run meets only
# its own server. Elsewhere the server keeps its abstract socket on the
# shared network, so a number held there is never this run's.
xs_own_network() {
  [ -n "${XS_OWN_NETWORK:-}" ] && return 0
  unshare --net --mount true 2>/dev/null || return 0
  XS_OWN_NETWORK=1 exec unshare --net bash "$@"
}

# Starts Xvfb on a display number it picks itself and exports DISPLAY.
xs_start_xvfb() {
  local log=$1 fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/tavro-xvfb-XXXXXX")
  mkfifo "$fifo" || return 1
  local args=(-displayfd 3 -screen 0 1024x768x24 -nolisten tcp)
  if [ -n "${XS_OWN_NETWORK:-}" ]; then
    # Its files in folders of its own too (sockets and lock in /tmp, the
    # compiled keymap in /var/lib/xkb, named by the number): seeing no other
    # server's abstract socket, it takes numbers that others may hold.
    unshare --mount --propagation private sh -c \
      'mount -t tmpfs tmpfs /tmp && { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && exec Xvfb "$@"' \
      sh "${args[@]}" 3>"$fifo" >"$log" 2>&1 &
  else
    Xvfb "${args[@]}" 3>"$fifo" >"$log" 2>&1 &
  fi
  xs_xvfb_pid=$!
  local n
  n=$(timeout 20 head -n 1 "$fifo")
  rm -f "$fifo"
  [ -n "$n" ] || { echo "Xvfb did not start:" >&2; cat "$log" >&2; return 1; }
  export DISPLAY=":$n"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# Starts PROG (a program folder's tavro) with its output in LOG.
xs_tavro_prog=
xs_tavro_log=
xs_start_tavro() {
  local prog=$1 log=$2
  xs_tavro_prog=$prog xs_tavro_log=$log
  "$prog" >"$log" 2>&1 &
  xs_tavro_pid=$!
}

# Under a loaded machine tavro's very first connection to a server that is
# up sometimes fails ("could not connect to display"; cause not found). A
# tavro that died of that alone, before any window, is started once more,
# and says so on standard error; any other early end still fails the run.
xs_restart_unconnected_tavro() {
  [ -n "$xs_tavro_log" ] && xs_tavro_ended || return 1
  grep -q 'could not connect to display' "$xs_tavro_log" 2>/dev/null || return 1
  wait "$xs_tavro_pid" 2>/dev/null
  echo "xsession: tavro could not connect to $DISPLAY at its start; started again" >&2
  cp "$xs_tavro_log" "$xs_tavro_log.first"
  xs_start_tavro "$xs_tavro_prog" "$xs_tavro_log"
}

# Ends what this session started; tavro gets the chance to end by itself first.
xs_stop() {
  if [ -n "$xs_tavro_pid" ] && kill -0 "$xs_tavro_pid" 2>/dev/null; then
    kill "$xs_tavro_pid" 2>/dev/null
    # One that does not end of itself must not keep the run waiting.
    xs_until 10 xs_tavro_ended || kill -KILL "$xs_tavro_pid" 2>/dev/null
    wait "$xs_tavro_pid" 2>/dev/null
  fi
  xs_tavro_pid=
  if [ -n "$xs_xvfb_pid" ]; then
    kill "$xs_xvfb_pid" 2>/dev/null
    wait "$xs_xvfb_pid" 2>/dev/null
  fi
  xs_xvfb_pid=
}

# Polls a condition (a command) every 50 ms for up to SECONDS.
xs_until() {
  local seconds=$1; shift
  local tries=$((seconds * 20))
  while [ $tries -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}

xs_window_shown() { "$XWIN" find "$1"; }
xs_window_gone() { ! "$XWIN" find "$1"; }

# Prints the id of the first viewable window titled TITLE, waiting up to
# SECONDS, or only until tavro ends: a tavro that died at its start (no
# display it could connect to) shows no window however long one waits.
xs_wait_window() {
  local title=$1 seconds=${2:-20}
  xs_until "$seconds" xs_window_shown_or_tavro_gone "$title" || return 1
  if ! xs_window_shown "$title" >/dev/null 2>&1 && xs_restart_unconnected_tavro; then
    xs_until "$seconds" xs_window_shown_or_tavro_gone "$title" || return 1
  fi
  xs_window_shown "$title" >/dev/null 2>&1 || { echo "tavro ended before a window titled $title showed" >&2; return 1; }
  "$XWIN" find "$title" | head -n 1
}
xs_window_shown_or_tavro_gone() { xs_window_shown "$1" || { [ -n "$xs_tavro_pid" ] && xs_tavro_ended; }; }

xs_tavro_running() { [ -n "$xs_tavro_pid" ] && kill -0 "$xs_tavro_pid" 2>/dev/null; }
xs_tavro_ended() { ! xs_tavro_running; }

# Waits for tavro to end and leaves its exit status in xs_tavro_status; fails
# when it does not end in time. Not to be called in a subshell: only this
# shell can wait for its child.
xs_tavro_status=
xs_wait_tavro_exit() {
  local seconds=${1:-10}
  xs_until "$seconds" xs_tavro_ended || return 1
  wait "$xs_tavro_pid"
  xs_tavro_status=$?
  xs_tavro_pid=
}

# Keys go to the focused widget of the window, as an operator's would.
xs_keys() {
  local win=$1; shift
  xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers --delay 30 "$@"
}

xs_type() {
  local win=$1 text=$2
  xdotool windowfocus --sync "$win"
  xdotool type --clearmodifiers --delay 10 "$text"
}

# A click at client coordinates of the window (button 1 unless given).
xs_click() {
  local win=$1 x=$2 y=$3 button=${4:-1}
  xdotool mousemove --window "$win" "$x" "$y" click "$button"
}

# A private world for one run under ROOT: a program folder with copies of the
# three programs from BIN (copies, not links: the program folder is the
# executable's own folder), drives a: (a 1.44 MB diskette), c: and d:, its
# own platform.ini whose Shutdown only records the call, and XDG folders.
xs_make_world() {
  local root=$1 bin=$2
  mkdir -p "$root/prog" "$root/a" "$root/c" "$root/d" "$root/config/tavro" "$root/data" "$root/home" "$root/run"
  chmod 700 "$root/run"
  # Tavro runs only from a program folder no one else may change, whatever the umask.
  chmod 755 "$root/prog"
  cp "$bin/tavro" "$bin/pkunzip.exe" "$bin/pkzip.exe" "$root/prog/"
  chmod 755 "$root/prog/tavro" "$root/prog/pkunzip.exe" "$root/prog/pkzip.exe"
  printf '#!/bin/sh\necho "shutdown $*" >> "%s/shutdown.log"\n' "$root" > "$root/shutdown-recorder"
  chmod 755 "$root/shutdown-recorder"
  printf '[Drives]\na=%s/a,1457664\nc=%s/c\nd=%s/d\nz=/\n[System]\nJournal=0\nNT=1\nShutdown="%s/shutdown-recorder"\n' \
    "$root" "$root" "$root" "$root" > "$root/config/tavro/platform.ini"
  export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/run XDG_STATE_HOME=$root/state
}

# Writes a zip archive: xs_zip ARCHIVE NAME=TEXT... (folders in names are fine).
xs_zip() {
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for entry in sys.argv[2:]:
        name, _, text = entry.partition("=")
        z.writestr(name, text)
PY
}

# The settings a run starts from: xs_ini FILE KEY=VALUE... in the main section.
xs_ini() {
  local file=$1; shift
  { printf '[Lindqor - 1997]\r\n'; for kv in "$@"; do printf '%s\r\n' "$kv"; done; } > "$file"
}

# The value of KEY in a section (the main one unless given) of a tavro.ini.
xs_ini_value() {
  python3 - "$1" "$2" "${3:-Lindqor - 1997}" <<'PY'
import sys
path, key, wanted = sys.argv[1:4]
section = None
for line in open(path, encoding="utf-8", errors="replace"):
    line = line.rstrip("\r\n")
    if line.startswith("["):
        section = line.strip("[]")
    elif section == wanted and line.partition("=")[0] == key:
        print(line.partition("=")[2])
        break
PY
}

# True while a child of tavro named NAME waits in a read of its standard
# input: a tool that asks the operator something and waits for the answer.
xs_tool_waits_for_input() {
  local name=$1 pid
  for pid in $(ps -o pid= --ppid "$xs_tavro_pid" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || continue
    read -r nr fd _ < "/proc/$pid/syscall" 2>/dev/null || continue
    [ "$nr" = 0 ] && [ "$fd" = 0x0 ] && return 0
  done
  return 1
}

# The colour of one client pixel of a window, RRGGBB.
xs_pixel() { "$XWIN" pixel "$1" "$2" "$3"; }
xs_pixel_is() { [ "$(xs_pixel "$1" "$2" "$3")" = "$4" ]; }

# Width and height of a PNG file.
xs_png_size() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
print("%dx%d" % struct.unpack(">II", data[16:24]))
PY
}
