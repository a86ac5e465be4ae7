#!/usr/bin/env bash
# A damaged archive: Enter runs the real pkunzip.exe in its console window,
# which fails. The job reports it in the message panel, the console window is
# closed, the file name field does not turn red, and tavro keeps running.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips"
head -c 4000 /dev/urandom > "$root/d/zips/broken.zip"
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class'

xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_pixel_is Tavro $messpan_px 00FFFF && fail "message panel shown at start"

xs_click "$win" $(list_row 0)
xs_keys "$win" Return
xs_until 20 xs_pixel_is Tavro $messpan_px 00FFFF || fail "no report in the message panel"
"$XWIN" grab "$root/report.png" Tavro

for title in pkunzip.exe "Finished - pkunzip.exe"; do
  xs_until 5 xs_window_gone "$title" || fail "console window '$title' still open"
done
xs_pixel_is Tavro $edit1_px FF0000 && fail "a failed unzip set the completion mark"
[ "$(xs_ini_value "$root/prog/tavro.ini" thefile)" = 'd:\zips\broken.zip' ] || fail "thefile not written"
xs_tavro_running || fail "tavro ended after a failed unzip"
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || fail "tavro did not end"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
echo "passed"
