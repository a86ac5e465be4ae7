#!/usr/bin/env bash
# The lab comes up with two PCs, each sees the program share through a
# mount of its own, and it goes down leaving nothing; twice over.
. "$(dirname "$0")/prologue.sh"
for round in 1 2; do
  lab_up --pcs 2
  for pc in pc1 pc2; do
    prog=$("$lab" mount $pc prog)
    "$lab" exec $pc test -x "$prog/tavro" || fail "round $round: $pc does not see the programs"
    cmp -s <("$lab" exec $pc cat "$prog/pkunzip.exe") "$bin/pkunzip.exe" \
      || fail "round $round: $pc reads another pkunzip.exe than the server holds"
    # The mount is the PC's own: this machine sees the empty folder under it.
    [ -z "$(ls -A "$prog")" ] || fail "round $round: $pc's mount is seen outside the PC"
  done
  lab_down || fail "round $round: the lab left something behind"
done
echo "PASS: up and down twice"
