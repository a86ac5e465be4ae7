#!/usr/bin/env bash
# The demo's walk: Tavro on a private Xvfb display, driven as an operator
# would along the main road, each step checked on disk and in tavro.ini and
# shown in a screenshot.
#   walk.sh DIR BIN XWIN SHOTS
# DIR is made afresh as a demo from the programs in BIN (it must not exist);
# XWIN is the tavro-xwin helper; the screenshots go to SHOTS. Exit status 0
# only when every step did what it should.
set -u
dir=$1 bin=$2 XWIN=$3 shots=$4
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/demo.sh"
. "$top/tests/support/xsession.sh"

[ -e "$dir" ] && { echo "walk: $dir exists already" >&2; exit 2; }
mkdir -p "$dir" "$shots" || exit 2
trap xs_stop EXIT
demo_prepare "$dir" "$bin" || { echo "walk: could not prepare the demo" >&2; exit 2; }
demo_env "$dir"
mkdir -p "$dir/run" && chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run" XDG_STATE_HOME="$dir/state" HOME="$dir/home"
ini=$dir/prog/tavro.ini
step=0

say() { printf '%s\n' "$*"; }
shot() { "$XWIN" grab "$shots/$(printf '%02d' "$step")-$1.png" || say "  (no screenshot: $1)"; }
fail() {
  say "  FAILED: $*"
  shot failed
  [ -s "$dir/tavro.log" ] && sed 's/^/  tavro: /' "$dir/tavro.log"
  exit 1
}
begin() { step=$((step + 1)); say "step $step: $*"; }
ok() { say "  ok: $*"; }

# Client coordinates of the main window's controls.
edit1_px="385 15"   # inside the file name field, right of its text
messpan_px="108 83"
row() { echo "40 $((42 + 16 * $1 + 8))"; }   # the archive list's first column
unzip_btn="454 63"
us_btn="454 122"
md_btn="454 152"
destedit_px="300 126"                    # the configuration panel's destination field
config_px="25 200"                       # white in the list, button face in the configuration panel
red() { xs_pixel_is Tavro $edit1_px FF0000; }
not_red() { ! red; }
panel_shown() { xs_pixel_is Tavro $messpan_px 00FFFF; }
panel_hidden() { ! panel_shown; }
# The configuration panel has the button-face colour where the list is white.
save_shown() { ! xs_pixel_is Tavro $config_px FFFFFF; }
save_gone() { xs_pixel_is Tavro $config_px FFFFFF; }

xs_start_xvfb "$dir/xvfb.log" || fail "Xvfb did not start"

begin "start Tavro from the demo's program folder"
xs_start_tavro "$dir/prog/tavro" "$dir/tavro.log"
win=$(xs_wait_window Tavro 20) || fail "no window titled Tavro"
sleep 0.3
shot start
ok "the window is up; the list shows the archives of d:\\zips"

begin "select course1.zip and press Enter; wait for the red field"
xs_click "$win" $(row 1)
xs_keys "$win" Return
xs_until 30 red || fail "the file name field did not turn red"
[ -f "$dir/d/class/lessons/lesson 1.txt" ] || fail "d:\\class holds no lessons"
[ -e "$dir/d/class/old-notes.txt" ] && fail "the Delete First folder was not emptied"
[ "$(xs_ini_value "$ini" thefile)" = 'd:\zips\course1.zip' ] || fail "thefile is not d:\\zips\\course1.zip"
shot unzipped
ok "course1.zip is in d:\\class, the old notes are gone, thefile=d:\\zips\\course1.zip"

begin "F9 opens the configuration; type the destination d:\\class2 and Save"
xs_click "$win" $(row 1)
xs_keys "$win" F9
xs_until 5 save_shown || fail "F9 did not open the configuration panel"
shot configuration
xs_click "$win" $destedit_px
xs_keys "$win" ctrl+a
xs_type "$win" 'd:\class2'
shot configuration-typed
xs_click "$win" $unzip_btn               # it reads Save now
xs_until 5 save_gone || fail "Save did not close the configuration panel"
[ "$(xs_ini_value "$ini" dests)" = 'd:\class2' ] || fail "dests is $(xs_ini_value "$ini" dests), not d:\\class2"
[ "$(xs_ini_value "$ini" sources)" = 'd:\zips' ] || fail "Save changed sources"
[ "$(xs_ini_value "$ini" thefile)" = 'd:\zips' ] || fail "Save did not set thefile to the source"
[ "$(xs_ini_value "$ini" deletes)" = 'd:\class' ] || fail "Save changed deletes"
shot configuration-saved
ok "tavro.ini: dests=d:\\class2, thefile=d:\\zips"

begin "a right press on Unzip opens the destination browser; Open into d:\\review"
xs_click "$win" $(row 1)                 # the mouse going up in the list clears the mark
xs_until 5 not_red || fail "the red mark stayed after a click in the list"
xs_click "$win" $unzip_btn 3
dlg=$(xs_wait_window "Type or select a destination" 10) || fail "no destination browser"
xs_keys "$dlg" ctrl+a
xs_type "$dlg" 'd:\review'
shot browser
xs_keys "$dlg" Return
if q=$(xs_wait_window "Destination?" 5); then
  shot create-folder
  xs_keys "$q" Return                    # Yes: create it
fi
xs_until 30 xs_window_gone "Type or select a destination" || fail "the browser stayed open after Open"
xs_until 10 red || fail "the file name field did not turn red after Open"
[ -f "$dir/d/review/lessons/lesson 1.txt" ] || fail "d:\\review holds no lessons"
[ "$(xs_ini_value "$ini" 1 Folders)" = 'd:\review' ] || fail "the history does not start with d:\\review"
shot browser-done
ok "course1.zip is in d:\\review, which heads the history"

begin "select bigkit.zip and press Make A: disk; change the diskettes at PKZIP's prompts"
shelf=$dir/diskettes
mkdir -p "$shelf"
disks=0
shelve() {
  disks=$((disks + 1))
  mkdir -p "$shelf/disk$disks"
  find "$dir/floppy" -mindepth 1 -maxdepth 1 -exec mv -t "$shelf/disk$disks" {} +
}
floppy_used_or_finished() {
  [ -n "$(ls -A "$dir/floppy")" ] || "$XWIN" find "Finished - pkzip.exe"
}
xs_click "$win" $(row 0)
xs_click "$win" $md_btn
finished=
for _ in $(seq 2400); do                 # two minutes at most
  if "$XWIN" find "Finished - pkzip.exe" >/dev/null 2>&1; then finished=1; break; fi
  xs_tavro_running || fail "tavro ended during Make A: disk"
  # An error box carries the program's title too.
  [ "$("$XWIN" find Tavro 2>/dev/null | wc -l)" -le 1 ] || fail "an error box instead of the kit"
  if xs_tool_waits_for_input pkzip.exe; then
    [ $disks -eq 0 ] && shot pkzip-prompt
    shelve
    console=$("$XWIN" find pkzip.exe | head -n 1) || fail "the PKZIP console is gone"
    xs_keys "$console" Return
    # The answer was taken once the next diskette fills or the tool ends.
    xs_until 10 floppy_used_or_finished || fail "PKZIP did not take the answer at its prompt"
    [ $disks -lt 20 ] || fail "more than 20 diskettes"
  fi
  sleep 0.05
done
[ -n "$finished" ] || fail "PKZIP did not finish"
shot pkzip-finished
shelve
"$XWIN" close "Finished - pkzip.exe" || fail "could not close the finished PKZIP console"
xs_until 30 red || fail "the file name field did not turn red after Make A: disk"
xs_until 5 panel_shown || fail "no final report"
[ $disks -ge 2 ] || fail "the kit was not spanned ($disks diskette)"
for f in pkunzip.exe ribbo.bat bigkit.zip; do
  [ -f "$shelf/disk1/$f" ] || fail "diskette 1 holds no $f"
done
for d in "$shelf"/disk*; do
  used=$(find "$d" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
  [ "$used" -le "$demo_capacity" ] || fail "$(basename "$d") holds $used bytes, more than a diskette"
done
[ -e "$dir/c/ribbo" ] && fail "the scratch tree c:\\ribbo was left behind"
[ -f "$dir/prog/ribbo.bat" ] || fail "no ribbo.bat in the program folder"
shot diskettes-done
ok "$disks diskettes under $shelf, the first with pkunzip.exe and ribbo.bat; c:\\ribbo removed"
xs_keys "$win" Return                    # OK on the report
xs_until 5 panel_hidden || fail "the report did not go with Enter"

begin "select course1.zip and press Unzip & Shutdown"
rm -f "$dir/shutdown.log"
xs_click "$win" $(row 1)
xs_click "$win" $us_btn
xs_until 30 red || fail "the file name field did not turn red"
xs_until 10 test -s "$dir/shutdown.log" || fail "Shutdown was not run"
[ "$(wc -l < "$dir/shutdown.log")" -eq 1 ] || fail "Shutdown ran more than once"
[ -f "$dir/d/class2/lessons/lesson 1.txt" ] || fail "the configured d:\\class2 holds no lessons"
xs_tavro_running || fail "tavro ended (Shutdown only asks the platform)"
shot shutdown
ok "shutdown.log: $(cat "$dir/shutdown.log")"

begin "close the window"
"$XWIN" close Tavro || fail "could not ask the window to close"
xs_wait_tavro_exit 10 || fail "tavro did not end"
[ "$xs_tavro_status" -eq 0 ] || fail "tavro ended with status $xs_tavro_status"
ok "tavro ended with status 0"

say "every step checked; screenshots in $shots"
