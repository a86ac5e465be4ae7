#!/usr/bin/env bash
# cmake --install into an empty folder whose name holds a blank: the three
# programs side by side in bin/, stripped, the desktop entry naming the
# installed program, the icon and a man page for each program under share/;
# then that bin/ is the program folder from which Tavro unzips and makes a
# kit on one diskette.
# Args: the build folder, the tavro-xwin helper, a folder for temporary files.
set -u
build=$1 xwin=$2 tmp=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/shared programs"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for f in bin/tavro bin/pkunzip.exe bin/pkzip.exe; do
  [ -x "$prefix/$f" ] && [ ! -L "$prefix/$f" ] || fail "$f is not an installed program"
done
for f in bin/tavro bin/pkunzip.exe bin/pkzip.exe; do
  readelf -S "$prefix/$f" | grep -q '\.symtab' && fail "$f is not stripped"
done
echo "pkunzip.exe installed: $(stat -c %s "$prefix/bin/pkunzip.exe") bytes"
[ "$(ls "$prefix/bin" | wc -l)" -eq 3 ] || fail "bin/ holds more than the three programs: $(ls "$prefix/bin")"
desktop="$prefix/share/applications/tavro.desktop"
[ "$(sed -n 's/^Exec=//p' "$desktop")" = "\"$prefix/bin/tavro\"" ] || fail "desktop entry runs $(sed -n 's/^Exec=//p' "$desktop")"
grep -qx 'Icon=tavro' "$desktop" || fail "desktop entry names no icon"
[ -s "$prefix/share/icons/hicolor/scalable/apps/tavro.svg" ] || fail "no icon"
for page in tavro pkunzip.exe pkzip.exe; do
  man -l "$prefix/share/man/man1/$page.1" 2>/dev/null | grep -q . || fail "no readable man page for $page"
done

bash "$here/../e2e/close_after_unzip.sh" "$prefix/bin" "$xwin" "$work" || fail "unzipping from the installed program folder"
bash "$here/../e2e/one_diskette_kit.sh" "$prefix/bin" "$xwin" "$work" || fail "a kit from the installed program folder"
echo "passed"
