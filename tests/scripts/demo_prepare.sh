#!/usr/bin/env bash
# The demo of scripts/run: made once, then a rerun keeps what the operator
# changed (settings, archives, the destination) and refreshes the programs.
# Args: the build's program folder, a temporary folder.
set -u
bin=$1 tmp=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/demo.sh"
. "$top/tests/support/xsession.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/demo-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
demo="$work/the demo"                    # a folder with a blank, as a user's may be

demo_prepare "$demo" "$bin" || fail "first prepare"
for p in tavro pkunzip.exe pkzip.exe; do
  [ -x "$demo/prog/$p" ] && [ ! -L "$demo/prog/$p" ] || fail "$p is not a copy in the program folder"
done
[ "$(xs_ini_value "$demo/prog/tavro.ini" sources)" = 'd:\zips' ] || fail "sources not set"
[ "$(xs_ini_value "$demo/prog/tavro.ini" dests)" = 'd:\class' ] || fail "dests not set"
big=$(stat -c %s "$demo/d/zips/bigkit.zip")
pk=$(stat -c %s "$demo/prog/pkunzip.exe")
[ $((big + pk)) -gt "$demo_capacity" ] || fail "the big kit fits on one diskette"
grep -qx "a=$demo/floppy,$demo_capacity" "$demo/config/tavro/platform.ini" || fail "drive A: is not the demo's diskette"
grep -qx "Shutdown=\"$demo/shutdown.sh\"" "$demo/config/tavro/platform.ini" || fail "Shutdown is not the demo's log"
"$demo/shutdown.sh" && grep -q 'shutdown requested' "$demo/shutdown.log" || fail "the demo's Shutdown writes no line"

# The operator's changes, then a rerun with a newer build.
printf '[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=d:\\mine\r\n' > "$demo/prog/tavro.ini"
printf 'mine\n' > "$demo/d/zips/course2.zip"
rm -rf "$demo/d/class"
echo "Shutdown=/bin/true" >> "$demo/config/tavro/platform.ini"
ini=$(cat "$demo/prog/tavro.ini") platform=$(cat "$demo/config/tavro/platform.ini")
touch -d '2000-01-01' "$demo/prog/pkzip.exe"
demo_prepare "$demo" "$bin" || fail "second prepare"
[ "$(cat "$demo/prog/tavro.ini")" = "$ini" ] || fail "the rerun changed tavro.ini"
[ "$(cat "$demo/config/tavro/platform.ini")" = "$platform" ] || fail "the rerun changed platform.ini"
[ "$(cat "$demo/d/zips/course2.zip")" = mine ] || fail "the rerun replaced an archive"
[ -e "$demo/d/class" ] && fail "the rerun made the removed destination again"
[ "$(stat -c %Y "$demo/prog/pkzip.exe")" -gt 946684800 ] || fail "the rerun kept an old program"
echo "passed"
