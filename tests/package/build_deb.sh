#!/usr/bin/env bash
# Builds the Debian package afresh into a folder: build_deb.sh CPACKCONFIG OUTDIR
set -u
rm -rf "$2" && mkdir -p "$2" || exit 1
cpack -G DEB --config "$1" -B "$2" || exit 1
ls "$2"/tavro_*.deb
