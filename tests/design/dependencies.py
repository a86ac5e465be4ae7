#!/usr/bin/env python3
"""Holds the libraries to what docs/design.md says they may use.

A library uses what it links (the build's target graph) and what its own
sources include: another folder's header, a Qt module's header, or the
header of a system library named below. Every use must be on the library's
line of the design's `uses` block, and no library of the `windowless` block
may reach the window layer it names, through any chain of uses.

Exit status 0 when the tree keeps to the design, 1 when it does not (each
breach on a line of its own), 2 when the input cannot be read.
"""
import argparse
import os
import re
import sys
from collections import deque

sys.dont_write_bytecode = True  # nothing is written into the source tree
from verdict import verdict  # noqa: E402

# Headers of the system libraries the build links, by the name the build
# gives the library.
SYSTEM_HEADERS = [
    ("zip.h", "PkgConfig::LIBZIP"),
    ("zipconf.h", "PkgConfig::LIBZIP"),
    ("zlib.h", "ZLIB::ZLIB"),
    ("libdeflate.h", "PkgConfig::LIBDEFLATE"),
    ("systemd/", "PkgConfig::LIBSYSTEMD"),
]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*(([<"])([^>"]+)[>"])')


class Unreadable(Exception):
    pass


def fenced_blocks(text, info):
    """The lines of every fenced block whose info string is `info`."""
    blocks, current = [], None
    for line in text.splitlines():
        stripped = line.strip()
        if current is None:
            if stripped == "```" + info:
                current = []
        elif stripped.startswith("```"):
            blocks.append(current)
            current = None
        else:
            current.append(line)
    if current is not None:
        raise Unreadable(f"the ```{info} block is not closed")
    return blocks


def meaningful(lines):
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if line:
            yield line


def read_design(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    uses = fenced_blocks(text, "uses")
    windowless = fenced_blocks(text, "windowless")
    if len(uses) != 1 or len(windowless) != 1:
        raise Unreadable(f"{path} must hold one ```uses block and one ```windowless block")
    allowed = {}
    for line in meaningful(uses[0]):
        library, *may = line.split()
        if library in allowed:
            raise Unreadable(f"{library} has two lines in the uses block")
        allowed[library] = set(may)
    rule = {}
    for line in meaningful(windowless[0]):
        key, sep, names = line.partition(":")
        if not sep or key.strip() not in ("window", "free"):
            raise Unreadable(f"the windowless block has a line that is neither window: nor free: ({line})")
        rule[key.strip()] = names.split()
    if not rule.get("window") or not rule.get("free"):
        raise Unreadable("the windowless block names no window layer or no library free of it")
    return allowed, rule["window"], rule["free"]


def read_targets(path):
    """folder -> [(target, [linked names])], and target -> folder."""
    folders, owner = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            folder, target, links = line.split("\t")
            linked = [l for l in links.split(";") if l]
            folders.setdefault(folder, []).append((target, linked))
            owner[target] = folder
    if not folders:
        raise Unreadable(f"{path} lists no target")
    return folders, owner


def linked_name(name, owner):
    m = re.fullmatch(r"\$<LINK_ONLY:(.*)>", name)
    if m:
        name = m.group(1)
    return owner.get(name, name)


def folder_of(rel, folders):
    """The library folder a source file (path below src/) belongs to."""
    best = None
    for folder in folders:
        if rel.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def qt_module(header, qt_headers):
    first, _, rest = header.partition("/")
    if rest and first.startswith("Qt"):
        return "Qt6::" + first[2:]
    if not qt_headers or not header.startswith("Q"):
        return None
    for module in sorted(os.listdir(qt_headers)):
        if module.startswith("Qt") and os.path.isfile(os.path.join(qt_headers, module, header)):
            return "Qt6::" + module[2:]
    return None


def included(header, angled, here, src, folders, qt_headers):
    """What an include uses: a library folder, Qt6::X, a system library, or None."""
    if not angled:
        for base in (os.path.dirname(here), src):
            path = os.path.normpath(os.path.join(base, header))
            if os.path.isfile(path) and path.startswith(src + os.sep):
                return folder_of(os.path.relpath(path, src), folders)
        return None
    module = qt_module(header, qt_headers)
    if module:
        return module
    for prefix, library in SYSTEM_HEADERS:
        if header == prefix or (prefix.endswith("/") and header.startswith(prefix)):
            return library
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--design", required=True)
    ap.add_argument("--targets", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--qt-headers", default="")
    # The check's own tests: one use that is not in the tree.
    ap.add_argument("--pretend-include", nargs=2, metavar=("FOLDER", "HEADER"))
    ap.add_argument("--pretend-link", nargs=2, metavar=("FOLDER", "TARGET"))
    args = ap.parse_args()
    src = os.path.abspath(args.src)

    try:
        allowed, window, free = read_design(args.design)
        folders, owner = read_targets(args.targets)
    except (OSError, ValueError, Unreadable) as e:
        print(f"cannot check: {e}", file=sys.stderr)
        return 2

    breaches = []
    # uses[folder] = {what it uses: how (the first place that shows it)}
    uses = {folder: {} for folder in folders}

    def use(folder, what, how):
        if what and what != folder:
            uses[folder].setdefault(what, how)

    for folder, targets in sorted(folders.items()):
        for target, linked in targets:
            for name in linked:
                use(folder, linked_name(name, owner), f"{target} links {name}")
    if args.pretend_link:
        folder, target = args.pretend_link
        use(folder, linked_name(target, owner), f"(pretended) links {target}")

    sources = 0
    for top, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(top, name)
            rel = os.path.relpath(path, src)
            folder = folder_of(rel, folders)
            if folder is None:
                breaches.append(f"src/{rel} belongs to no library or program of the build")
                continue
            sources += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        what = included(m.group(3), m.group(2) == "<", path, src, folders, args.qt_headers)
                        use(folder, what, f"src/{rel}:{number} includes {m.group(1)}")
    if args.pretend_include:
        folder, header = args.pretend_include
        angled = header.startswith("<")
        what = included(header.strip('<>"'), angled, os.path.join(src, folder, "x"), src, folders, args.qt_headers)
        use(folder, what, f"(pretended) includes {header}")
    if sources == 0:
        print(f"cannot check: no source file found under {src}", file=sys.stderr)
        return 2

    known = set(folders)
    for folder in sorted(known - set(allowed)):
        breaches.append(f"{folder} has no line in the uses block of the design")
    for library, may in sorted(allowed.items()):
        if library not in known:
            breaches.append(f"the uses block names {library}, which is no folder of the build")
        for name in sorted(may):
            if "::" not in name and name not in known:
                breaches.append(f"the uses block lets {library} use {name}, which is no folder of the build")
    for name in window + free:
        if "::" not in name and name not in known:
            breaches.append(f"the windowless block names {name}, which is no folder of the build")

    for folder in sorted(uses):
        for what, how in sorted(uses[folder].items()):
            if what not in allowed.get(folder, set()):
                breaches.append(f"{folder} may not use {what}: {how}")

    def reach(start, edges):
        """The first path from start to the window layer over edges, or None."""
        seen, queue = {start: None}, deque([start])
        while queue:
            here = queue.popleft()
            if here in window and here != start:
                path = [here]
                while seen[path[-1]] is not None:
                    path.append(seen[path[-1]])
                return list(reversed(path))
            for there in sorted(edges.get(here, ())):
                if there not in seen:
                    seen[there] = here
                    queue.append(there)
        return None

    for library in free:
        path = reach(library, uses)
        if path:
            last = uses[path[-2]][path[-1]]
            breaches.append(f"{library} reaches the window layer: {' -> '.join(path)} ({last})")
        path = reach(library, allowed)
        if path:
            breaches.append(f"the design lets {library} reach the window layer: {' -> '.join(path)}")

    return verdict(breaches, f"{len(folders)} libraries and programs, {sources} source files: "
                             "every use is one the design allows")


if __name__ == "__main__":
    sys.exit(main())
