# Shared by the scripts: package installation and the build.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Tavro refuses to run a program from a folder that others may write: what
# the scripts build and the tests make is the user's alone, whatever the
# login's umask.
umask 022

# The packages of the lists named (files in scripts/) that are not installed.
missing_packages() {
  local pkgs list
  for list in "$@"; do
    pkgs+=" $(grep -v '^#' "$top/scripts/$list" | grep -v '^$')"
  done
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Installs what the lists named lack: packages.txt alone by default.
ensure_packages() {
  local missing
  [ $# -gt 0 ] || set -- packages.txt
  missing=$(missing_packages "$@" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y $missing" >&2
    return 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || return 1
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing || return 1
}

build_tree() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" || return 1
  cmake --build "$dir" -j "$(nproc)" || return 1
}

# Tests run in a sandbox under the build folder: never the real home folder,
# and no display but Qt's offscreen one.
enter_test_sandbox() {
  local t="$1/test-tmp"
  mkdir -p "$t/home" "$t/config" "$t/data" "$t/run" && chmod 700 "$t/run" || return 1
  export HOME="$t/home" XDG_CONFIG_HOME="$t/config" XDG_DATA_HOME="$t/data" XDG_CACHE_HOME="$t/cache" XDG_RUNTIME_DIR="$t/run" XDG_STATE_HOME="$t/state"
  export QT_QPA_PLATFORM=offscreen
  unset DISPLAY WAYLAND_DISPLAY
}

# Each script builds in a folder of its own, so switching between them never
# reconfigures: scripts/test in build/, scripts/run and scripts/screenshot in
# build/run/ (without the tests), scripts/sanitize in build/sanitize/. The
# demo lives in build/demo/.
test_build="$top/build"
run_build="$top/build/run"
sanitize_build="$top/build/sanitize"
demo_dir="$top/build/demo"
