#!/usr/bin/env bash
# The package's Depends names every package that holds a face the window is
# drawn with: each face the layout's fonts resolve to (the faces helper), its
# file as fontconfig finds it, and the package that file belongs to.
# Args: the folder holding the package, the faces helper.
set -u
deb=$(ls "$1"/tavro_*.deb 2>/dev/null | head -n 1) faces=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no tavro_*.deb in $1"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
list=$(QT_QPA_PLATFORM=offscreen "$faces") || fail "the faces helper"
[ -n "$list" ] || fail "no face resolved"
while IFS= read -r face; do
  file=$(fc-match -f '%{file}' "$face")
  family=${face%%:style=*} style=${face#*:style=}
  fc-match -f '%{family}\n' "$face" | tr ',' '\n' | grep -qxF "$family" &&
    fc-match -f '%{style}\n' "$face" | tr ',' '\n' | grep -qxF "$style" || fail "fontconfig finds no $face"
  pkg=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$pkg" ] || fail "no package holds $file ($face)"
  printf '%s\n' "$depends" | grep -qx "$pkg" || fail "$face is in $pkg, which the package does not depend on"
  echo "$face: $pkg"
done <<<"$list"
echo "passed"
