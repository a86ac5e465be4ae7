#!/usr/bin/env bash
# The server stopped in the middle of a fresh unzip (see cut_share.sh).
cut=server
. "$(dirname "$0")/cut_share.sh"
