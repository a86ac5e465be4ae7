# The start of every end-to-end script: ARGS are the build's program folder,
# the tavro-xwin helper and a folder for temporary files. Leaves a private
# world in $root (see xs_make_world) and an Xvfb display running.
set -u
bin=$1
XWIN=$2
tmp=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../support/xsession.sh"
xs_own_network "$0" "$@"
mkdir -p "$tmp"
root=$(mktemp -d "$tmp/e2e-XXXXXX")
trap 'xs_stop; rm -rf "$root"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$root/tavro.log" ] && sed 's/^/tavro: /' "$root/tavro.log" >&2
  [ -s "$root/xvfb.log" ] && sed 's/^/xvfb: /' "$root/xvfb.log" >&2
  [ -z "$xs_xvfb_pid" ] || kill -0 "$xs_xvfb_pid" 2>/dev/null || echo "xvfb: it had ended" >&2
  echo "xvfb: DISPLAY=${DISPLAY:-} own network: ${XS_OWN_NETWORK:-no}; $(grep -c 'X11-unix' /proc/net/unix) X sockets on it" >&2
  exit 1
}
xs_make_world "$root" "$bin"
xs_start_xvfb "$root/xvfb.log" || exit 1

# Client coordinates of the main window's controls.
edit1_px="385 15"       # inside the file name field, right of its text
messpan_px="108 83"     # inside the message panel, above its text
list_row() { echo "40 $((42 + 16 * $1 + 8))"; }   # first column of the archive list
close_btn="454 24"
unzip_btn="454 63"
uc_btn="454 93"
us_btn="454 122"
md_btn="454 152"
