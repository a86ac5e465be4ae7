#!/usr/bin/env bash
# The link dropping every packet in the middle of a fresh unzip (see cut_share.sh).
cut=link
. "$(dirname "$0")/cut_share.sh"
