# shellcheck shell=bash
# The share goes away in the middle of a fresh `tavro --unzip` from a PC:
# the server stopped (cut=server) or its link dropping every packet
# (cut=link). The job ends within the client's bound with a report that
# the archive could not be read, status 1, and no file in the class folder
# that is not whole; once the share is back the next run gives the course.
# Sourced by cut_server.sh and cut_link.sh, which set `cut`.
. "$(dirname "${BASH_SOURCE[0]}")/prologue.sh"
# The client's bound (tests/support/lab/lab, CLIENT_TIMEOUTS) and some slack
# for a busy machine.
bound=90
lab_up --pcs 1 --rate 10mbit --delay 2
work=$TAVRO_LAB_DIR/work
mkdir -p "$work/course"
# 4.5 MB in 150 files: about 4 s through the link, so a cut after the
# first files lands in the middle, between files and inside them. Small,
# since the read-ahead queued before the cut fails a request every 2 s.
python3 - "$work/course" <<'PY'
import os, random, sys, time
root = sys.argv[1]
rng = random.Random(4)
when = time.mktime((2024, 3, 4, 5, 6, 8, 0, 0, -1))
for i in range(150):
    folder = os.path.join(root, f"unit{i % 10}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"part{i}.bin")
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randrange(20000, 40000)))
    os.utime(path, (when, when))
PY
(cd "$work/course" && zip -qrX -0 ../course1.zip .) || fail "zip"
courses=$("$lab" path courses)
install -o 47001 -g 47000 -m 0644 "$work/course1.zip" "$courses/course1.zip"
printf '[Lindqor - 1997]\r\nsources=d:\\\r\ndests=c:\\class\r\ndeletes=c:\\class\r\nthefile=d:\\course1.zip\r\n' \
  >"$("$lab" path cfg)/tavro.ini"
pc=$TAVRO_LAB_DIR/pc1
# Written on the server: the PC sees it once rclone's listing runs out.
for ((i = 0; i < 100; i++)); do
  "$lab" exec pc1 test -s "$("$lab" mount pc1 courses)/course1.zip" && break
  sleep 0.1
done
# The programs on the PC's own disk: the cut takes the course share away,
# not the program a test needs to see the end of.
mkdir -p "$pc/local" && cp "$bin/tavro" "$bin/pkunzip.exe" "$pc/local/" \
  && cp "$("$lab" path cfg)/tavro.ini" "$pc/local/" || fail "local programs"
on_pc() {
  "$lab" exec pc1 env HOME="$pc/home" XDG_CONFIG_HOME="$pc/config" XDG_DATA_HOME="$pc/data" \
    XDG_STATE_HOME="$pc/state" XDG_CACHE_HOME="$pc/cache" XDG_RUNTIME_DIR="$pc/run" "$@"
}
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/ %m\n' \) -o -printf '%P %y %s %T@ %m\n' | LC_ALL=C sort)
}

on_pc "$pc/local/tavro" --unzip course1 >"$work/cut.out" 2>"$work/cut.err" &
job=$!
# Cut once the first files are in place.
for ((i = 0; i < 300; i++)); do
  [ "$(find "$pc/class/class" -type f 2>/dev/null | head -n 20 | wc -l)" -ge 20 ] && break
  kill -0 $job 2>/dev/null || break
  sleep 0.1
done
kill -0 $job 2>/dev/null || fail "the unzip was over before the cut: $(cat "$work/cut.err")"
case $cut in
  server) "$lab" server stop ;;
  link) "$lab" link down ;;
esac
cut_at=$(date +%s.%N)
for ((i = 0; i < bound * 10; i++)); do
  kill -0 $job 2>/dev/null || break
  sleep 0.1
done
if kill -0 $job 2>/dev/null; then
  tail -n 20 "$TAVRO_LAB_DIR/log/rclone-pc1-courses.log" >&2
  for p in $(ip netns pids "$(cat "$TAVRO_LAB_DIR/state/id")-pc1"); do ps -o pid,stat,wchan:30,etime,args -p "$p" | tail -n +2; done >&2
  cat "$work/cut.err" >&2
  kill -KILL $job
  fail "the job still ran ${bound} s after the cut"
fi
wait $job
status=$?
took=$(python3 -c "import time; print(f'{time.time() - $cut_at:.1f}')")
echo "cut ($cut) to the job's end: $took s; status $status"
cat "$work/cut.err" >&2
[ $status -eq 1 ] || fail "tavro --unzip ended with $status, not 1"
grep -q "course1.zip" "$work/cut.err" || fail "the report does not name the archive"
grep -q "could not be read" "$work/cut.err" || fail "the report does not say the archive could not be read"
grep -q "changed while it was being read" "$work/cut.err" && fail "a cut share reported as a changed archive"
# Every file under a name of the course is the course's, whole; nothing else.
written=0
while IFS= read -r -d '' f; do
  rel=${f#"$pc/class/class/"}
  [ -f "$work/course/$rel" ] || fail "a file the course does not have: $rel"
  cmp -s "$f" "$work/course/$rel" || fail "half-written: $rel"
  written=$((written + 1))
done < <(find "$pc/class/class" -type f -print0 2>/dev/null)
echo "files whole in the class folder after the cut: $written of 150"

case $cut in
  server) "$lab" server start || fail "the server did not come back" ;;
  link) "$lab" link up ;;
esac
ok=
for ((i = 0; i < 3; i++)); do
  if on_pc "$pc/local/tavro" --unzip course1 >"$work/again.out" 2>"$work/again.err"; then ok=1; break; fi
  sleep 2
done
[ -n "$ok" ] || fail "the run after the share came back failed: $(cat "$work/again.err")"
[ "$(listing "$pc/class/class")" = "$(listing "$work/course")" ] \
  || fail "the run after the cut differs: $(diff <(listing "$pc/class/class") <(listing "$work/course") | head)"
diff -r "$pc/class/class" "$work/course" >&2 || fail "the class is not the course"
