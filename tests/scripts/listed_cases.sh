#!/usr/bin/env bash
# Every case that a test program lists is a CTest test under the same name:
# a case whose listing CTest's discovery misreads would silently never run.
# Args: the build folder, the test environment wrapper, the test programs.
set -u
build=$1 wrapper=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
registered=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort) || fail "ctest -N"
[ -n "$registered" ] || fail "ctest -N lists no test"
status=0
for program in "$@"; do
  listed=$("$wrapper" "$program" --gtest_list_tests) || fail "$program --gtest_list_tests"
  # "Suite." lines, then "  Case" lines; either may end in "  # " and a parameter.
  names=$(printf '%s\n' "$listed" | awk '
    /^[^ ]/ { suite = $1; sub(/\.$/, "", suite); next }
    /^  /   { name = $1; print suite "." name }' | sort)
  missing=$(comm -23 <(printf '%s\n' "$names") <(printf '%s\n' "$registered"))
  if [ -n "$missing" ]; then
    echo "$(basename "$program"): listed but no CTest test:" >&2
    printf '  %s\n' $missing >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "every listed case is a CTest test"
exit $status
