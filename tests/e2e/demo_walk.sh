#!/usr/bin/env bash
# The demo's walk of scripts/run, on a demo made afresh in a temporary folder.
# Args: the build's program folder, the tavro-xwin helper, a temporary folder.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/support/xsession.sh"
xs_own_network "$0" "$@"
bin=$1 xwin=$2 tmp=$3
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/walk-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# A folder with a blank, as a user's may be.
bash "$top/scripts/walk.sh" "$work/the demo" "$bin" "$xwin" "$work/screenshots" || exit 1
# A screenshot of each step, each a PNG of the whole screen.
n=0
for png in "$work/screenshots"/*.png; do
  [ "$(xs_png_size "$png")" = 1024x768 ] || { echo "FAIL: $png is no screenshot" >&2; exit 1; }
  n=$((n + 1))
done
[ $n -ge 6 ] || { echo "FAIL: only $n screenshots" >&2; exit 1; }
echo "passed"
