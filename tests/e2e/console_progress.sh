#!/usr/bin/env bash
# A long unzip on one core: the real pkunzip.exe's console shows its figures
# on a status line under the output while it runs, redrawn as it goes, and
# they are never part of the output or of tavro's own.
. "$(dirname "$0")/prologue.sh"

mkdir -p "$root/d/zips" "$root/d/class" "$root/d/src"
# A gigabyte of zeros: nothing on disk to pack, a real gigabyte to write.
truncate -s 1G "$root/d/src/big.bin"
"$root/prog/pkzip.exe" 'd:\zips\big.zip' 'd:\src\big.bin' >/dev/null || fail "pkzip could not make the archive"
rm -f "$root/d/src/big.bin"
xs_ini "$root/prog/tavro.ini" 'sources=d:\zips' 'dests=d:\class'

export TAVRO_PROGRESS_AFTER_MS=0
taskset -pc "$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')" $$ >/dev/null  # tavro and its tools on one core
xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
xs_click "$win" $(list_row 0)
xs_keys "$win" Return
xs_wait_window pkunzip.exe 20 >/dev/null || fail "no console for pkunzip.exe"

# The status line: the console's bottom row in inverse video, right of its text.
status_px() {
  "$XWIN" grab "$root/console.png" pkunzip.exe || return 1
  local size w h
  size=$(xs_png_size "$root/console.png")
  w=${size%x*} h=${size#*x}
  echo "$((w - 20)) $((h - 5))"
}
shown() { local px; px=$(status_px) && xs_pixel_is pkunzip.exe $px C0C0C0; }
xs_until 20 shown || fail "no status line while pkunzip.exe runs"
"$XWIN" grab "$root/first.png" pkunzip.exe || fail "console gone at once"
# Redrawn with new figures while the output above it stays as it was.
changed() { "$XWIN" grab "$root/later.png" pkunzip.exe && ! cmp -s "$root/first.png" "$root/later.png"; }
xs_until 20 changed || fail "the status line was not redrawn"

for title in pkunzip.exe "Finished - pkunzip.exe"; do
  xs_until 60 xs_window_gone "$title" || fail "console window '$title' still open"
done
[ "$(stat -c %s "$root/d/class/big.bin")" = 1073741824 ] || fail "big.bin not unzipped whole"
grep -q ' left' "$root/tavro.log" && fail "figures in tavro's own output"
xs_tavro_running || fail "tavro ended after the unzip"
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || fail "tavro did not end"
echo "passed"
