#!/usr/bin/env python3
"""Builds a course-kit-like tree: about 3,000 files of mixed sizes (~200 MB):
text, sparse binary and incompressible data in nested folders. The same seed
gives the same tree."""
import os
import random
import sys

def main():
    if len(sys.argv) < 2:
        print("usage: make_kit.py FOLDER [FILES] [MEGABYTES]", file=sys.stderr)
        return 2
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    total = int(sys.argv[3]) * 1_000_000 if len(sys.argv) > 3 else 200_000_000
    rnd = random.Random(1997)
    words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 10)))
             for _ in range(5000)]
    text = ' '.join(rnd.choice(words) + ('\n' if rnd.random() < 0.08 else '') for _ in range(900_000)).encode()
    noise = rnd.randbytes(8_000_000)
    # Sizes: mostly small, a few large; scaled to the total.
    sizes = [int(rnd.lognormvariate(9.5, 2.0)) + 1 for _ in range(files)]
    scale = total / sum(sizes)
    sizes = [max(1, int(s * scale)) for s in sizes]
    folders = ['.']
    for i in range(120):
        parent = rnd.choice(folders)
        folders.append(os.path.join(parent, 'unit%02d' % i if rnd.random() < 0.5 else 'part%02d' % i))
    for i, size in enumerate(sizes):
        kind = rnd.random()
        folder = os.path.join(root, rnd.choice(folders))
        os.makedirs(folder, exist_ok=True)
        if kind < 0.55:
            name, pool = 'notes%04d.txt' % i, text
        elif kind < 0.85:
            name, pool = 'data%04d.bin' % i, None
        else:
            name, pool = 'media%04d.jpg' % i, noise
        with open(os.path.join(folder, name), 'wb') as f:
            left = size
            while left > 0:
                n = min(left, 1 << 20)
                if pool is None:
                    # Binary records: repeated structure with varying fields.
                    rec = bytearray()
                    while len(rec) < n:
                        rec += rnd.randint(0, 5000).to_bytes(4, 'little') + b'\0' * 12 + rnd.choice(words).encode().ljust(16, b'\0')
                    f.write(bytes(rec[:n]))
                else:
                    start = rnd.randrange(0, len(pool) - n) if len(pool) > n else 0
                    f.write(pool[start:start + n])
                left -= n
    return 0

if __name__ == '__main__':
    sys.exit(main())
