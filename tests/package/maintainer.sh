#!/usr/bin/env bash
# The package names the maintainer that the build was configured with
# (TAVRO_MAINTAINER). Args: the folder holding the package, that value.
set -u
deb=$(ls "$1"/tavro_*.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || { echo "FAIL: no tavro_*.deb in $1" >&2; exit 1; }
got=$(dpkg-deb -f "$deb" Maintainer)
[ "$got" = "$2" ] || { echo "FAIL: the package's maintainer is '$got', not '$2'" >&2; exit 1; }
grep -qxF "Upstream-Contact: $2" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tavro/copyright) ||
  { echo "FAIL: the copyright file names another contact" >&2; exit 1; }
echo "passed"
