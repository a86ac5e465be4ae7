#!/usr/bin/env bash
# The project's own X helper against the real tavro: finding the window by its
# exact title, grabbing it and the screen to PNG files, reading a pixel, and
# closing the window politely, after which tavro ends by itself with status 0.
. "$(dirname "$0")/prologue.sh"

xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
[ "$("$XWIN" find Tavro | wc -l)" -eq 1 ] || fail "more than one window titled Tavro"
"$XWIN" find Tav >/dev/null && fail "a part of the title found a window"
"$XWIN" find Tavro | grep -qx "$win" || fail "find printed another id than xdotool's"

"$XWIN" grab "$root/window.png" Tavro || fail "grabbing the window"
[ "$(xs_png_size "$root/window.png")" = 514x253 ] || fail "window grab is $(xs_png_size "$root/window.png")"
"$XWIN" grab "$root/screen.png" || fail "grabbing the screen"
[ "$(xs_png_size "$root/screen.png")" = 1024x768 ] || fail "screen grab is $(xs_png_size "$root/screen.png")"
"$XWIN" grab "$root/none.png" "No such window"
[ $? -eq 1 ] || fail "grabbing a missing window did not answer 1"

# The file name field is not red before any job.
px=$(xs_pixel Tavro $edit1_px) || fail "reading a pixel"
[ "$px" != FF0000 ] || fail "file name field red at start"
[ ${#px} -eq 6 ] || fail "pixel printed as '$px'"

"$XWIN" close "No such window"
[ $? -eq 1 ] || fail "closing a missing window did not answer 1"
xs_tavro_running || fail "tavro ended before it was asked to close"
"$XWIN" close Tavro || fail "close"
xs_wait_tavro_exit 10 || fail "tavro did not end after WM_DELETE_WINDOW"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
echo "passed"
