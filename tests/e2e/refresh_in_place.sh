#!/usr/bin/env bash
# The morning refresh: yesterday's class is unzipped, a student edited one
# lesson (same size and time) and left a file of his own. One Enter in the
# window: the file name field turns red, the class is exactly what a fresh
# unzip into an empty folder makes, the lesson nobody touched is still the
# same file, and nothing beside the class changed.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips" "$root/d/other"
xs_zip "$root/d/zips/course1.zip" 'readme.txt=hello class' 'lesson/one.txt=lesson one' \
  'lesson/two.txt=lesson two' 'lesson/deep/three.txt=lesson three'
echo "another class" > "$root/d/other/keep.txt"
"$root/prog/pkunzip.exe" -d-o 'd:\zips\course1.zip' 'd:\class' >"$root/first.log" 2>&1 \
  || fail "yesterday's unzip failed: $(cat "$root/first.log")"

one=$root/d/class/lesson/one.txt
printf 'lesson One' > "$root/edit" && touch -r "$one" "$root/edit"
cp -p "$root/edit" "$one"
[ "$(cat "$one")" = "lesson One" ] || fail "the student's edit did not take"
echo "mine" > "$root/d/class/lesson/notes.txt"
# Held open, so a removed file's inode cannot come back under a new file.
exec 4<"$root/d/class/lesson/two.txt"
inode=$(stat -c %i "$root/d/class/lesson/two.txt")
snapshot() { (cd "$root/d" && find other zips -printf '%y %m %s %T@ %i %p\n' | sort && md5sum other/keep.txt zips/course1.zip); }
outside_before=$(snapshot)

xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class' 'deletes=d:\class'
xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_pixel_is Tavro $edit1_px FF0000 && fail "file name field red at start"
xs_click "$win" $(list_row 0)
xs_keys "$win" Return
xs_until 20 xs_pixel_is Tavro $edit1_px FF0000 || fail "no completion mark: $(xs_pixel Tavro $edit1_px)"
xs_until 5 xs_window_gone "Finished - pkunzip.exe" || fail "console window still open"

"$root/prog/pkunzip.exe" -d-o 'd:\zips\course1.zip' 'd:\fresh' >"$root/fresh.log" 2>&1 \
  || fail "the fresh unzip failed: $(cat "$root/fresh.log")"
listing() { (cd "$1" && find . -printf '%y %s %p\n' | sort); }
[ "$(listing "$root/d/class")" = "$(listing "$root/d/fresh")" ] \
  || fail "names, types or sizes differ: $(diff <(listing "$root/d/class") <(listing "$root/d/fresh"))"
diff -r "$root/d/class" "$root/d/fresh" >&2 || fail "the class is not what a fresh unzip makes"
[ "$(stat -c '%i %h' "$root/d/class/lesson/two.txt")" = "$inode 1" ] || fail "the unchanged lesson was replaced"
[ "$(snapshot)" = "$outside_before" ] || fail "outside the class changed: $(diff <(echo "$outside_before") <(snapshot))"
[ "$(xs_ini_value "$root/prog/tavro.ini" thefile)" = 'd:\zips\course1.zip' ] || fail "thefile not written"

xs_tavro_running || fail "tavro ended after the unzip"
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || fail "tavro did not end"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
echo "passed"
