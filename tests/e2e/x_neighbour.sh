#!/usr/bin/env bash
# Another X server on the caller's network with a /tmp of its own (a
# chroot's, a container's), on this run's display number: it starts, its
# clients reach it, and tavro and the helpers reach ours.
# The caller's network, kept before the run moves to one of its own.
[ -n "${XS_OWN_NETWORK:-}" ] || exec 8</proc/self/ns/net
. "$(dirname "$0")/prologue.sh"

[ -n "${XS_OWN_NETWORK:-}" ] || { echo "no network namespace here: skipped"; exit 77; }
n=${DISPLAY#:}
# Folders of its own for its files (sockets, lock, compiled keymap). Each
# step execs the next, so a job started so is the program itself.
on_callers_network=(nsenter --net=/proc/$$/fd/8 unshare --mount sh -c
  'mount -t tmpfs tmpfs /tmp && { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && exec "$@"' sh)
if "${on_callers_network[@]}" grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; then
  echo "a server on the caller's network holds this number already"
else
  # The neighbour's server, at 640x480 and listening as X servers do by default.
  "${on_callers_network[@]}" Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >"$root/neighbour.log" 2>&1 &
  neighbour=$!
  trap 'kill "$neighbour" 2>/dev/null; wait "$neighbour" 2>/dev/null; xs_stop; rm -rf "$root"' EXIT
  ask_neighbour() { "${on_callers_network[@]}" env DISPLAY=":$n" xdotool getdisplaygeometry; }
  xs_until 20 ask_neighbour || { sed 's/^/neighbour: /' "$root/neighbour.log" >&2; fail "the neighbour's server did not start"; }
  [ "$(ask_neighbour)" = "640 480" ] || fail "the neighbour's client reached another server: $(ask_neighbour)"
fi

[ "$(xdotool getdisplaygeometry)" = "1024 768" ] || fail "our client reached another server: $(xdotool getdisplaygeometry)"
xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
xs_wait_window Tavro 20 >/dev/null || fail "no window titled Tavro on our display"
"$XWIN" grab "$root/screen.png" || fail "grabbing the screen"
[ "$(xs_png_size "$root/screen.png")" = 1024x768 ] || fail "the helper grabbed a screen of $(xs_png_size "$root/screen.png")"
"$XWIN" close Tavro || fail "close"
xs_wait_tavro_exit 10 || fail "tavro did not end"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
echo "passed"
