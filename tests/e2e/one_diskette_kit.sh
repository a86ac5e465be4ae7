#!/usr/bin/env bash
# Make A: disk from the programs given (an installed copy): a small archive
# and the kit's tools fit on one 1.44 MB diskette, so pkunzip.exe, ribbo.bat
# and the archive are copied to A: and the kit is reported ready, with no
# error box.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips"
xs_zip "$root/d/zips/course1.zip" 'lesson1.txt=first lesson'
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class'

xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_click "$win" $(list_row 0)
xs_click "$win" $md_btn
# The archive is the kit's last file.
kit_copied() { cmp -s "$root/d/zips/course1.zip" "$root/a/course1.zip"; }
error_box() { [ "$("$XWIN" find Tavro 2>/dev/null | wc -l)" -gt 1 ]; }
kit_or_box() { kit_copied || error_box; }
xs_until 30 kit_or_box || fail "no kit and no error box"
error_box && fail "an error box instead of the kit"
kit_copied || fail "a:\\course1.zip is not the archive"
cmp -s "$root/prog/pkunzip.exe" "$root/a/pkunzip.exe" || fail "a:\\pkunzip.exe is not the program's"
grep -q 'pkunzip -d -o a:\*.zip c:\\class' "$root/a/ribbo.bat" || fail "a:\\ribbo.bat is not the template"
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || fail "tavro did not end"
echo "passed"
