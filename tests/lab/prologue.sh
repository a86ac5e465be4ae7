# shellcheck shell=bash
# The start of every lab test: ARGS are the build's program folder and a
# folder for temporary files. Brings nothing up; `lab_up` does, and the
# lab goes down when the test ends, however it ends.
set -u
bin=$1
tmp=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../support/lab/lab"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A machine that cannot hold a lab skips, unless the run requires one.
if ! reason=$("$lab" check); then
  [ "${TAVRO_REQUIRE_SHARE:-}" = 1 ] && fail "no lab on this machine: $reason"
  echo "SKIP: no lab on this machine: $reason"
  exit 77
fi

mkdir -p "$tmp"
TAVRO_LAB_DIR=$(mktemp -d "$tmp/lab-XXXXXX") || exit 1
export TAVRO_LAB_DIR
lab_id=

lab_up() {
  "$lab" up --bin "$bin" "$@" || fail "the lab did not come up"
  lab_id=$(cat "$TAVRO_LAB_DIR/state/id")
}

# Down, and nothing of it left: no namespace, no process, no mount, no folder.
lab_down() {
  "$lab" down || return 1
  [ -z "$lab_id" ] && return 0
  local left
  left=$(ip netns list | grep "^$lab_id-")
  [ -z "$left" ] || { echo "namespaces left: $left" >&2; return 1; }
  left=$(pgrep -af -- "$TAVRO_LAB_DIR")
  [ -z "$left" ] || { echo "processes left: $left" >&2; return 1; }
  left=$(grep -h -- "$TAVRO_LAB_DIR" /proc/self/mountinfo)
  [ -z "$left" ] || { echo "mounts left: $left" >&2; return 1; }
  [ ! -e "$TAVRO_LAB_DIR" ] || { echo "$TAVRO_LAB_DIR left" >&2; return 1; }
  lab_id=
}
trap 'st=$?; lab_down || st=1; exit $st' EXIT
