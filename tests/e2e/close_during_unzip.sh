#!/usr/bin/env bash
# Unzip & Shutdown, and the window closed (its Close button, or SIGTERM as at
# logout) while pkunzip.exe still runs: the job is not done, so the Shutdown
# command is never run; pkunzip runs on and holds the job lock to its end,
# so a second job is refused until then and accepted after.
. "$(dirname "$0")/prologue.sh"

# The first diskette of a spanned set in drive a:: pkunzip waits in its
# console for the last one, as long as the test wants it to.
python3 -c 'import sys; open(sys.argv[1], "wb").write(b"PK\x07\x08" + bytes(200))' "$root/a/course1.zip"
mkdir -p "$root/d/zips" "$root/d/class"
xs_zip "$root/d/zips/course2.zip" 'lesson2.txt=second lesson'
xs_ini "$root/prog/tavro.ini" 'sources=a:\' 'dests=d:\class'

tool_ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}

second_job() { "$root/prog/tavro" --unzip --keep 'd:\zips\course2.zip' >"$root/second.out" 2>"$root/second.err"; }

for closing in button TERM; do
  rm -f "$root/shutdown.log" "$root/d/class/lesson2.txt"
  xs_start_tavro "$root/prog/tavro" "$root/tavro.log"
  win=$(xs_wait_window Tavro 20) || fail "$closing: no window titled Tavro"
  xs_click "$win" $(list_row 0)
  xs_click "$win" $us_btn
  xs_until 20 xs_tool_waits_for_input pkunzip.exe || fail "$closing: pkunzip.exe does not wait for the last disk"
  tool=$(pgrep -P "$xs_tavro_pid" -x pkunzip.exe) || fail "$closing: no pkunzip.exe under tavro"
  # Held where it is, so that it outlives tavro whatever its input does.
  kill -STOP "$tool"
  if [ "$closing" = button ]; then xs_click "$win" $close_btn; else kill -TERM "$xs_tavro_pid"; fi
  xs_wait_tavro_exit 20 || fail "$closing: tavro still runs after the window was closed"
  [ "$xs_tavro_status" -eq 0 ] || fail "$closing: tavro ended with status $xs_tavro_status"
  tool_ended "$tool" && fail "$closing: pkunzip.exe went with the window"
  # A Shutdown command started is running by now; the recorder writes at once.
  sleep 1
  [ -e "$root/shutdown.log" ] && fail "$closing: the Shutdown command ran while pkunzip.exe was still running"

  second_job && fail "$closing: a second job ran while pkunzip.exe was still running: $(cat "$root/second.err")"
  grep -qx 'Please wait until the current job has finished' "$root/second.err" ||
    fail "$closing: the second job was not refused as busy: $(cat "$root/second.err")"
  [ -e "$root/d/class/lesson2.txt" ] && fail "$closing: the refused job unzipped"

  kill -CONT "$tool"
  xs_until 30 tool_ended "$tool" || fail "$closing: pkunzip.exe does not end once its console is gone"
  second_job || fail "$closing: the second job was refused after pkunzip.exe ended: $(cat "$root/second.err")"
  [ "$(cat "$root/d/class/lesson2.txt")" = "second lesson" ] || fail "$closing: the second job did not unzip"
  [ -e "$root/shutdown.log" ] && fail "$closing: the Shutdown command ran after all"
done
echo "passed"
