#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end tavro as Close does, also while a modal box
# is open over its window: the box goes too, the process ends with status 0,
# and what the box asked is answered No.
. "$(dirname "$0")/prologue.sh"

# Without a drive A: Make A: disk answers with a modal box.
sed -i '/^a=/d' "$root/config/tavro/platform.ini"
mkdir -p "$root/d/zips" "$root/d/class"
xs_zip "$root/d/zips/course1.zip" 'lesson1.txt=first lesson'
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class'

# The box is the second window titled Tavro.
box_open() { [ "$("$XWIN" find Tavro | wc -l)" -ge 2 ]; }

for sig in TERM INT HUP; do
  xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
  win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
  xs_click "$win" $md_btn
  xs_until 10 box_open || fail "Make A: disk without a drive A: opened no box"
  kill -"$sig" "$xs_tavro_pid"
  xs_wait_tavro_exit 10 || fail "SIG$sig left tavro running under its box"
  [ "$xs_tavro_status" -eq 0 ] || fail "SIG$sig: tavro ended with status $xs_tavro_status"
done

# A question of the destination browser: the folder is not created.
xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_click "$win" $(list_row 0)
xs_click "$win" $unzip_btn 3
dlg=$(xs_wait_window "Type or select a destination" 10) || fail "a right press on Unzip opened no dialog"
xs_type "$dlg" 'D:\Never'
xs_keys "$dlg" Return
xs_wait_window "Destination?" 10 >/dev/null || fail "no question about the missing folder"
kill -TERM "$xs_tavro_pid"
xs_wait_tavro_exit 10 || fail "SIGTERM left tavro running under the browser's question"
[ "$xs_tavro_status" -eq 0 ] || fail "SIGTERM over the question: tavro ended with status $xs_tavro_status"
[ -e "$root/d/Never" ] && fail "the question was answered Yes: d:\\never made"
[ -e "$root/d/class/lesson1.txt" ] && fail "unzipped after the signal"
echo "passed"
