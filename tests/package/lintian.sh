#!/usr/bin/env bash
# lintian on the package: no error (the one override, dir-or-file-in-opt,
# is in the package with its reason) and no warning either.
set -u
deb=$(ls "$1"/tavro_*.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || { echo "FAIL: no tavro_*.deb in $1" >&2; exit 1; }
out=$(lintian --fail-on error,warning "$deb" 2>&1)
rc=$?
printf '%s\n' "$out" | grep -v 'root privileges'
[ $rc -eq 0 ] || { echo "FAIL: lintian reported errors or warnings" >&2; exit 1; }
echo "passed"
