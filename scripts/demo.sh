# The demo: a program folder of its own with a source folder of archives, a
# destination, a diskette drive and a shutdown that only writes a line to a
# log. Sourced by scripts/run and by the end-to-end test of the walk.

demo_capacity=1457664   # a 1.44 MB diskette

# Makes the demo in DIR from the programs in BIN. What exists already stays
# as it is (the operator's settings and files); only the programs are
# refreshed, as copies (the program folder is the executable's own folder),
# stripped as installed programs are: pkunzip.exe goes on every diskette.
demo_prepare() {
  local dir=$1 bin=$2 p fresh=
  [ -e "$dir/prog" ] || fresh=1
  mkdir -p "$dir/prog" "$dir/floppy" "$dir/c" "$dir/d/zips" "$dir/config/tavro" "$dir/data" || return 1
  # Tavro runs only from a program folder that no one else may change.
  chmod go-w "$dir" "$dir/prog" || return 1
  for p in tavro pkunzip.exe pkzip.exe; do
    strip -o "$dir/prog/$p.new" "$bin/$p" && chmod 0755 "$dir/prog/$p.new" && mv -f "$dir/prog/$p.new" "$dir/prog/$p" ||
      return 1
  done

  # The archives and the last class's leftovers come with a new demo only:
  # what the operator removes later stays removed.
  if [ -n "$fresh" ]; then
    demo_archive "$dir/d/zips/course1.zip" course1 4 || return 1
    demo_archive "$dir/d/zips/course2.zip" course2 2 || return 1
    # Larger than the diskette whatever the compression: Make A: disk spans it.
    demo_archive "$dir/d/zips/bigkit.zip" bigkit 3 $((demo_capacity * 2)) || return 1
    mkdir -p "$dir/d/class" && echo "left from the last class" > "$dir/d/class/old-notes.txt" || return 1
  fi
  if [ ! -e "$dir/shutdown.sh" ]; then
    printf '#!/bin/sh\n# What Shutdown runs in the demo: a line in the log instead of a power-off.\necho "$(date "+%%F %%T") shutdown requested" >> "%s/shutdown.log"\n' \
      "$dir" > "$dir/shutdown.sh" && chmod 755 "$dir/shutdown.sh" || return 1
  fi
  if [ ! -e "$dir/config/tavro/platform.ini" ]; then
    printf '[Drives]\na=%s/floppy,%s\nc=%s/c\nd=%s/d\nz=/\n[System]\nNT=1\nShutdown="%s/shutdown.sh"\n' \
      "$dir" "$demo_capacity" "$dir" "$dir" "$dir" > "$dir/config/tavro/platform.ini" || return 1
  fi
  if [ ! -e "$dir/prog/tavro.ini" ]; then
    printf '[Lindqor - 1997]\r\nsources=d:\\zips\r\ndests=d:\\class\r\ncreates=\r\ndeletes=d:\\class\r\n' \
      > "$dir/prog/tavro.ini" || return 1
  fi
}

# demo_archive FILE NAME LESSONS [RANDOM_BYTES]: a course of a few text
# lessons in folders, and optionally a stored file of random bytes.
demo_archive() {
  python3 - "$@" <<'PY'
import os, sys, zipfile
path, name, lessons = sys.argv[1], sys.argv[2], int(sys.argv[3])
extra = int(sys.argv[4]) if len(sys.argv) > 4 else 0
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", f"{name}: start with lesson 1.\r\n")
    for i in range(1, lessons + 1):
        z.writestr(f"lessons/lesson {i}.txt", f"{name}, lesson {i}\r\n" * 50)
    if extra:
        z.writestr(zipfile.ZipInfo("media/video.bin"), os.urandom(extra), zipfile.ZIP_STORED)
PY
}

# The demo's own configuration and data folders, so that nothing of the
# operator's real ones is read or written (c:\ribbo stays in the demo too).
demo_env() {
  export XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data"
}
