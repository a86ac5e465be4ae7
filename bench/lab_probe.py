#!/usr/bin/env python3
"""The floor of a refresh on the wire: reads, through the mount, exactly the byte ranges a refresh must read
of ARCHIVE (its central directory and end records, and the local header and data of each entry NAMES
lists, one name a line), with no read-ahead. The ranges are found in LOCAL, the same archive on this
machine's disk. Prints the bytes of the ranges."""
import os
import struct
import sys
import zipfile


def ranges(local, names):
    size = os.path.getsize(local)
    with zipfile.ZipFile(local) as zf, open(local, "rb") as f:
        found = [(zf.start_dir, size)]
        for i in zf.infolist():
            if i.filename in names:
                f.seek(i.header_offset)
                n, m = struct.unpack("<HH", f.read(30)[26:30])
                found.append((i.header_offset, i.header_offset + 30 + n + m + i.compress_size))
    return found


def main():
    if len(sys.argv) != 4:
        print("usage: lab_probe.py ARCHIVE LOCAL NAMES", file=sys.stderr)
        return 2
    with open(sys.argv[3]) as f:
        names = {line.rstrip("\n") for line in f if line.strip()}
    want = ranges(sys.argv[2], names)
    fd = os.open(sys.argv[1], os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
        for a, b in sorted(want):
            at = a
            while at < b:
                got = os.pread(fd, min(b - at, 1 << 20), at)
                if not got:
                    raise SystemExit("lab_probe: %s ends at %d" % (sys.argv[1], at))
                at += len(got)
    finally:
        os.close(fd)
    print(sum(b - a for a, b in want))
    return 0


if __name__ == "__main__":
    sys.exit(main())
