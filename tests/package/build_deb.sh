#!/usr/bin/env bash
# Builds the Debian package afresh into a folder: build_deb.sh CPACKCONFIG OUTDIR
# CPack stages in a folder of this run's own and the package is renamed into
# OUTDIR whole, so two test runs on one build tree never mix their staging and
# a reader sees the old package or the new one, never half of one.
set -u
out=$2
mkdir -p "$out" || exit 1
stage=$(mktemp -d "$out.stage-XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
cpack -G DEB --config "$1" -B "$stage" || exit 1
deb=$(ls "$stage"/tavro_*.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || { echo "FAIL: cpack made no tavro_*.deb" >&2; exit 1; }
mv -f "$deb" "$out/" || exit 1
for old in "$out"/tavro_*.deb; do
  [ "$old" = "$out/$(basename "$deb")" ] || rm -f "$old"
done
ls "$out"/tavro_*.deb
