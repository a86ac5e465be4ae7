#!/usr/bin/env bash
# A link set to 100 Mbit/s with 2 ms each way carries that much and no more,
# and delays as set: without that no figure measured on the lab counts.
. "$(dirname "$0")/prologue.sh"
lab_up --pcs 1 --rate 100mbit --delay 2
"$lab" verify pc1 30 || fail "the link is not as set"
