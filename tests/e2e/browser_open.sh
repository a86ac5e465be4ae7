#!/usr/bin/env bash
# A right press on Unzip opens the destination browser at its place on the
# screen; a folder typed into it is created after Yes, the real pkunzip.exe
# unzips into it, the dialog goes, the file name field turns red and the
# folder heads the history.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips" "$root/d/class"
xs_zip "$root/d/zips/course1.zip" 'lesson1.txt=first lesson' 'notes/week 2.txt=second week'
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class'

xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_click "$win" $(list_row 0)
xs_click "$win" $unzip_btn 3
dlg=$(xs_wait_window "Type or select a destination" 10) || fail "a right press on Unzip opened no dialog"
geom=$(xdotool getwindowgeometry "$dlg")
echo "$geom" | grep -q 'Geometry: 257x175' || fail "dialog client area: $geom"
echo "$geom" | grep -q 'Position: 182,106' || fail "dialog position: $geom"

# The folder field has the focus: typing goes there.
xs_type "$dlg" 'D:\Mine\Week 1'
xs_keys "$dlg" Return
box=$(xs_wait_window "Destination?" 10) || fail "no question about the missing folder"
xs_keys "$box" Return
xs_until 20 xs_window_gone "Type or select a destination" || fail "the dialog stayed after Open"

[ "$(cat "$root/d/Mine/Week 1/lesson1.txt" 2>/dev/null)" = "first lesson" ] || fail "not unzipped into the typed folder"
[ -e "$root/d/class/lesson1.txt" ] && fail "unzipped into dests"
# Right of the file name text.
xs_until 5 xs_pixel_is Tavro 380 22 FF0000 || fail "no completion mark: $(xs_pixel Tavro 380 22)"
grep -q $'^\[Folders\]\r$' "$root/prog/tavro.ini" || fail "no history section"
grep -q $'^1=d:\\\\mine\\\\week 1\r$' "$root/prog/tavro.ini" || fail "history: $(cat "$root/prog/tavro.ini")"
xs_tavro_running || fail "tavro ended"
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || fail "tavro did not end"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
echo "passed"
