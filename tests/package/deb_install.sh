#!/usr/bin/env bash
# The Debian package on a throwaway copy of this system: an overlay over /
# in a private mount namespace, entered with chroot, so nothing reaches the
# real /opt, /var or /etc. There apt-get installs the package, an ordinary
# user who is a member of the group tavro starts Tavro with the menu's
# command on Xvfb, unzips and makes a kit; `tavro` is on the PATH; another
# member's link in the group's folder is not followed; then the
# package is purged, and a /var/lib/tavro (or a tavro.ini in it) that is a
# link is refused by a new install without anything changed through it.
# Args: the folder holding the package, the tavro-xwin helper, a folder for
# temporary files.
# Exit 77 (skipped) where no overlay can be made (not root, no namespaces).
set -u
deb=$(realpath "$1") xwin=$(realpath "$2") tmp=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${4:-}" != inside ]; then
  deb=$(ls "$deb"/tavro_*.deb 2>/dev/null | head -n 1)
  [ -f "$deb" ] || fail "no tavro_*.deb in $1"
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a private overlay; skipped"; exit 77; }
  mkdir -p "$tmp"
  work=$(mktemp -d "$tmp/deb-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  unshare --mount --net --propagation private true 2>/dev/null || { echo "no mount namespace; skipped"; exit 77; }
  # A network namespace of its own too: the copy's X server must not meet
  # the host's on the shared abstract socket names.
  unshare --mount --net --propagation private bash "$0" "$deb" "$xwin" "$work" inside
  exit $?
fi

# ---- inside the private mount namespace
work=$tmp
sys=$work/sys
mkdir -p "$work/upper" "$work/ovl" "$sys"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/ovl" "$sys" ||
  { echo "no overlay file system; skipped"; exit 77; }
trap 'umount -R "$sys" 2>/dev/null' EXIT
mount --rbind /dev "$sys/dev" && mount -t proc proc "$sys/proc" && mount -t tmpfs tmpfs "$sys/tmp" ||
  fail "mounting /dev, /proc, /tmp in the copy"
cp "$deb" "$sys/tmp/" && cp "$xwin" "$sys/tmp/tavro-xwin"
in_sys() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

DEBIAN_FRONTEND=noninteractive in_sys apt-get install -y -q "/tmp/$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }

in_sys getent group tavro >/dev/null || fail "group tavro not created"
[ "$(in_sys stat -c '%a %U %G' /var/lib/tavro)" = "2775 root tavro" ] || fail "/var/lib/tavro is $(in_sys stat -c '%a %U %G' /var/lib/tavro)"
[ "$(in_sys readlink /opt/tavro/bin/tavro.ini)" = /var/lib/tavro/tavro.ini ] || fail "tavro.ini is no link to /var/lib/tavro"
[ "$(in_sys readlink /opt/tavro/bin/ribbo.bat)" = /var/lib/tavro/ribbo.bat ] || fail "ribbo.bat is no link to /var/lib/tavro"
[ "$(in_sys stat -c '%a %U %G' /var/lib/tavro/ribbo.bat)" = "664 root tavro" ] ||
  fail "/var/lib/tavro/ribbo.bat is $(in_sys stat -c '%a %U %G' /var/lib/tavro/ribbo.bat)"
grep -q 'pkunzip -d -o a:\*.zip c:\\class' "$sys/var/lib/tavro/ribbo.bat" || fail "ribbo.bat is not the template"
echo "installed size: $(dpkg-deb -f "$deb" Installed-Size) KB"
exec_line=$(sed -n 's/^Exec=//p' "$sys/usr/share/applications/tavro.desktop")
[ "$exec_line" = /opt/tavro/bin/tavro ] || fail "menu command is '$exec_line'"

in_sys useradd -m -G tavro op || fail "useradd"
in_sys useradd -m guest || fail "useradd guest"
as() { local u=$1; shift; chroot "$sys" /usr/sbin/runuser -u "$u" -- /usr/bin/env -i PATH=/usr/bin:/bin HOME="/home/$u" "$@"; }
as op test -w /opt/tavro/bin && fail "the program folder is writable by a user"
[ "$(as op sh -c 'command -v tavro')" = /usr/bin/tavro ] || fail "tavro is not on the PATH"
as op tavro --version | grep -q '^tavro ' || fail "tavro --version from the PATH"
as guest sh -c 'echo x >> /opt/tavro/bin/tavro.ini' 2>/dev/null && fail "a user outside the group wrote the settings"

# The member's drives, an archive, and the shared settings written by hand.
as op sh -c 'mkdir -p ~/.config/tavro ~/d/zips ~/run && chmod 700 ~/run &&
  mkdir -p ~/floppy &&
  printf "[Drives]\na=/home/op/floppy,1457664\nd=/home/op/d\nz=/\n[System]\nJournal=0\nShutdown=/bin/false\n" > ~/.config/tavro/platform.ini' ||
  fail "preparing the user's drives"
python3 - "$sys/home/op/d/zips/course1.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("lesson1.txt", "first lesson")
PY
in_sys chown op:op /home/op/d/zips/course1.zip
as op sh -c 'printf "[Lindqor - 1997]\r\nsources=d:\\\\zips\r\ndests=d:\\\\class\r\n" > /opt/tavro/bin/tavro.ini' ||
  fail "a member of the group could not write the settings"

# Tavro with the menu's command on Xvfb, the archive selected: "unzip"
# presses Shift+Enter, which unzips and closes it; "kit" presses Make A: disk
# and closes it once the kit is on the diskette.
cp "$(dirname "$0")/../support/xsession.sh" "$sys/tmp/xsession.sh"
cat > "$sys/tmp/walk.sh" <<'WALK'
set -u
XWIN=/tmp/tavro-xwin
. /tmp/xsession.sh
export XDG_RUNTIME_DIR=$HOME/run
trap xs_stop EXIT
xs_start_xvfb /tmp/xvfb.log || exit 1
xs_start_tavro "$1" /tmp/tavro.log
win=$(xs_wait_window Tavro 20) || exit 1
xs_click "$win" 40 50
if [ "$2" = unzip ]; then
  xs_keys "$win" shift+Return
  xs_wait_tavro_exit 20 || { echo "tavro still runs"; exit 1; }
  exit "$xs_tavro_status"
fi
xs_click "$win" 454 152
kit_or_box() { [ -s ~/floppy/course1.zip ] || [ "$("$XWIN" find Tavro 2>/dev/null | wc -l)" -gt 1 ]; }
xs_until 30 kit_or_box || { echo "no kit and no error box"; exit 1; }
[ "$("$XWIN" find Tavro | wc -l)" -le 1 ] || { echo "an error box instead of the kit"; exit 1; }
"$XWIN" close Tavro
xs_wait_tavro_exit 10 || exit 1
WALK
as op bash /tmp/walk.sh "$exec_line" unzip || { cat "$sys/tmp/tavro.log"; fail "tavro from the menu's command"; }
[ "$(cat "$sys/home/op/d/class/lesson1.txt" 2>/dev/null)" = "first lesson" ] || fail "the member's unzip left no files"
grep -q 'thefile=d:\\zips\\course1.zip' "$sys/var/lib/tavro/tavro.ini" || fail "thefile not in the shared settings"
[ "$(in_sys stat -c '%G %a' /var/lib/tavro/tavro.ini)" = "tavro 664" ] ||
  fail "the shared settings became $(in_sys stat -c '%G %a' /var/lib/tavro/tavro.ini) after a write"
[ -L "$sys/opt/tavro/bin/tavro.ini" ] || fail "the write replaced the link"

# Make A: disk from the menu's command: the kit on one diskette, its
# ribbo.bat the group's.
as op bash /tmp/walk.sh "$exec_line" kit || { cat "$sys/tmp/tavro.log"; fail "Make A: disk from the menu's command"; }
cmp -s "$sys/home/op/floppy/ribbo.bat" "$sys/var/lib/tavro/ribbo.bat" || fail "a:\\ribbo.bat is not the group's"
cmp -s "$sys/home/op/floppy/pkunzip.exe" "$sys/opt/tavro/bin/pkunzip.exe" || fail "a:\\pkunzip.exe is not the program"
cmp -s "$sys/home/op/floppy/course1.zip" "$sys/home/op/d/zips/course1.zip" || fail "a:\\course1.zip is not the archive"

# Another member's link in the group's folder is never followed: the file
# of op's it names is neither read as the settings nor rewritten.
in_sys useradd -m -G tavro mal || fail "useradd mal"
as op sh -c 'printf "[Lindqor - 1997]\r\nsources=d:\\\\zips\r\ndests=d:\\\\class\r\n" > ~/own.ini' || fail "op's own settings"
cp "$sys/home/op/own.ini" "$work/own.ini"
as mal sh -c 'rm -f /var/lib/tavro/tavro.ini && ln -s /home/op/own.ini /var/lib/tavro/tavro.ini' || fail "mal's link"
as op tavro --unzip course1 >/dev/null 2>&1 && fail "op's unzip went through another member's link"
cmp -s "$sys/home/op/own.ini" "$work/own.ini" || fail "another member's link had op's file rewritten"

DEBIAN_FRONTEND=noninteractive in_sys apt-get purge -y -q tavro >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
[ -e "$sys/opt/tavro" ] && fail "/opt/tavro left after purge"
[ -e "$sys/var/lib/tavro" ] && fail "/var/lib/tavro left after purge"

# A link where the group's folder or its settings belong: the install stops
# with a clear message, and what the link names keeps its owner and mode.
refused() {
  DEBIAN_FRONTEND=noninteractive in_sys apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 &&
    fail "installed over $1"
  grep -q "tavro: $2" "$work/apt.log" || { cat "$work/apt.log"; fail "no clear message for $1"; }
  DEBIAN_FRONTEND=noninteractive in_sys dpkg --purge tavro >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge after $1"; }
}
in_sys mkdir -m 0700 /srv/elsewhere && in_sys touch /srv/secret && in_sys chmod 0600 /srv/secret
in_sys ln -s /srv/elsewhere /var/lib/tavro
refused "a linked /var/lib/tavro" "/var/lib/tavro is a symbolic link, not a folder"
[ "$(in_sys stat -c '%a %U %G' /srv/elsewhere)" = "700 root root" ] || fail "changed through the link: $(in_sys stat -c '%a %U %G' /srv/elsewhere)"
[ -L "$sys/var/lib/tavro" ] || fail "the purge removed the link in the folder's place"
in_sys rm -f /var/lib/tavro
in_sys mkdir -p /var/lib/tavro && in_sys ln -s /srv/secret /var/lib/tavro/tavro.ini
refused "a linked tavro.ini" "/var/lib/tavro/tavro.ini is a symbolic link"
[ "$(in_sys stat -c '%a %U %G' /srv/secret)" = "600 root root" ] || fail "changed through the link: $(in_sys stat -c '%a %U %G' /srv/secret)"
in_sys rm -rf /var/lib/tavro && in_sys sh -c 'echo keep > /var/lib/tavro'
refused "a file for /var/lib/tavro" "/var/lib/tavro is not a folder"
[ "$(cat "$sys/var/lib/tavro" 2>/dev/null)" = keep ] || fail "the file in the folder's place was changed"
echo "passed"
