#!/usr/bin/env bash
# Shift+Enter in the archive list: the real pkunzip.exe unzips the selected
# archive, its console window goes, and the tavro process itself ends with
# status 0; nothing is shut down.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips" "$root/d/class"
xs_zip "$root/d/zips/course1.zip" 'lesson1.txt=first lesson' 'notes/week 2.txt=second week'
echo old > "$root/d/class/stale.txt"
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class' 'deletes=d:\class'

xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_click "$win" $(list_row 0)
xs_keys "$win" shift+Return
xs_wait_tavro_exit 20 || fail "tavro still runs after Shift+Enter"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"

[ "$(cat "$root/d/class/lesson1.txt")" = "first lesson" ] || fail "lesson1.txt not unzipped"
[ "$(cat "$root/d/class/notes/week 2.txt")" = "second week" ] || fail "a name with a blank not unzipped"
[ -e "$root/d/class/stale.txt" ] && fail "Delete First folder not removed"
[ "$(xs_ini_value "$root/prog/tavro.ini" thefile)" = 'd:\zips\course1.zip' ] || fail "thefile not written"
[ -e "$root/shutdown.log" ] && fail "Shift+Enter shut down"
echo "passed"
