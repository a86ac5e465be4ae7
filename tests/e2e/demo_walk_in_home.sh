#!/usr/bin/env bash
# The demo's walk as scripts/run makes it from a checkout inside the user's
# home folder (root's is /root): the scripts copied into a sandbox HOME, the
# demo in that checkout's build/, HOME pointing at the sandbox throughout.
# Args: the build's program folder, the tavro-xwin helper, a temporary folder.
set -u
. "$(dirname "$0")/../support/xsession.sh"
xs_own_network "$0" "$@"
bin=$1 xwin=$2 tmp=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/home-walk-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
checkout=$HOME/src/tavro
mkdir -p "$checkout/tests" "$checkout/build" || exit 1
cp -r "$top/scripts" "$checkout/" && cp -r "$top/tests/support" "$checkout/tests/" || exit 1
walk=$(mktemp -d "$checkout/build/demo-walk-XXXXXX") || exit 1
cd "$HOME" || exit 1
bash "$checkout/scripts/walk.sh" "$walk/demo" "$bin" "$xwin" "$checkout/build/demo/screenshots" || exit 1
echo "passed"
