#!/usr/bin/env bash
# A PC runs `tavro --unzip NAME` with the program folder (p:) and the course
# (d:) on the server's shares: the class folder on its own disk (c:) is
# exactly the course, the status is 0, and what the server sent for it is
# printed beside what a plain read of the archive through the same mount
# costs.
. "$(dirname "$0")/prologue.sh"
lab_up --pcs 1
work=$TAVRO_LAB_DIR/work
mkdir -p "$work/course"
python3 - "$work/course" <<'PY'
import os, random, sys, time
root = sys.argv[1]
rng = random.Random(32)
when = time.mktime((2024, 3, 4, 5, 6, 8, 0, 0, -1))
for i in range(240):
    folder = os.path.join(root, f"unit{i % 6}", "notes" if i % 4 == 0 else "")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"lesson{i}.txt" if i % 3 else f"figure{i}.bin")
    size = rng.randrange(0, 40000)
    data = rng.randbytes(size) if i % 3 == 0 else (f"lesson {i} " * (size // 10 + 1)).encode()[:size]
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (when, when))
PY
(cd "$work/course" && zip -qrX ../course1.zip .) || fail "zip"
courses=$("$lab" path courses)
install -o 47001 -g 47000 -m 0644 "$work/course1.zip" "$courses/course1.zip"
# thefile already names the archive, so the job's remembering of it changes
# no line: a rewrite of tavro.ini through this program share is not this test's.
printf '[Lindqor - 1997]\r\nsources=d:\\\r\ndests=c:\\class\r\ndeletes=c:\\class\r\nthefile=d:\\course1.zip\r\n' \
  >"$("$lab" path cfg)/tavro.ini"
# Written on the server: the PC sees it once rclone's cached size runs out.
for ((i = 0; i < 100; i++)); do
  "$lab" exec pc1 grep -q thefile "$("$lab" mount pc1 prog)/tavro.ini" && break
  sleep 0.1
done

pc=$TAVRO_LAB_DIR/pc1
prog=$("$lab" mount pc1 prog)
on_pc() {
  "$lab" sent pc1 env HOME="$pc/home" XDG_CONFIG_HOME="$pc/config" XDG_DATA_HOME="$pc/data" \
    XDG_STATE_HOME="$pc/state" XDG_CACHE_HOME="$pc/cache" XDG_RUNTIME_DIR="$pc/run" "$@"
}
load=$(on_pc sh -c "'$prog/tavro' --version >/dev/null; '$prog/pkunzip.exe' >/dev/null 2>&1; true")
sent=$(on_pc "$prog/tavro" --unzip course1 2>"$work/unzip.log")
status=$?
[ $status -eq 0 ] || { cat "$work/unzip.log" >&2; fail "tavro --unzip ended with $status"; }
# Files with their times; a folder's time is the unzip's, not the course's.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/ %m\n' \) -o -printf '%P %y %s %T@ %m\n' | LC_ALL=C sort)
}
[ "$(listing "$pc/class/class")" = "$(listing "$work/course")" ] \
  || fail "names, types, sizes, times or modes differ: $(diff <(listing "$pc/class/class") <(listing "$work/course"))"
diff -r "$pc/class/class" "$work/course" >&2 || fail "the class is not the course"
cat=$(on_pc sh -c "cat '$("$lab" mount pc1 courses)/course1.zip' >/dev/null")
# The same fresh unzip with the programs on the PC's own disk: the archive's
# share of the bytes, without the pages of the programs read through the mount.
mkdir -p "$pc/local" && cp "$bin/tavro" "$bin/pkunzip.exe" "$pc/local/" \
  && cp "$("$lab" path cfg)/tavro.ini" "$pc/local/" && rm -rf "$pc/class/class" || fail "local programs"
local_sent=$(on_pc "$pc/local/tavro" --unzip course1 2>>"$work/unzip.log") || fail "tavro --unzip from the PC's disk"
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo "archive: $(stat -c %s "$work/course1.zip") bytes; the server sent: $cat for cat of it," \
  "$sent for the unzip ($(ratio "$sent" "$cat")x), $local_sent for the unzip with the programs" \
  "on the PC's disk ($(ratio "$local_sent" "$cat")x), $load for loading tavro and pkunzip.exe alone"
