#!/usr/bin/env python3
"""Every table of docs/design.md with a `file` and a `function` column names
files that exist and functions they hold: the file's text has the name (as
written, qualified or not) followed by '('. A cell may name several
functions, each in backticks. The unzip job's steps must be such a table.

Usage: steps.py DESIGN.md TOP. Exit status 0, 1 with each fault on a line,
2 when the document cannot be read.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
from verdict import verdict  # noqa: E402

JOB_HEADING = "## The unzip job, step by step"
TICKED = re.compile(r"`([^`]+)`")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def tables(lines):
    """(heading, header cells, [(line number, cells)]) for each table."""
    heading, i = "", 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            heading = line.strip()
        if line.lstrip().startswith("|") and i + 1 < len(lines) and re.match(r"^\s*\|[\s:|-]+\|\s*$", lines[i + 1]):
            header = [c.lower() for c in cells(line)]
            rows, j = [], i + 2
            while j < len(lines) and lines[j].lstrip().startswith("|"):
                rows.append((j + 1, cells(lines[j])))
                j += 1
            yield heading, header, rows
            i = j
            continue
        i += 1


def holds(text, function):
    return re.search(r"(?<![\w:~])" + re.escape(function) + r"\s*\(", text) is not None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    design, top = sys.argv[1], sys.argv[2]
    try:
        with open(design, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        print(f"cannot read {design}: {e}", file=sys.stderr)
        return 2

    faults, checked, job_rows = [], 0, 0
    for heading, header, rows in tables(lines):
        if "file" not in header or "function" not in header:
            continue
        fi, fn = header.index("file"), header.index("function")
        for number, row in rows:
            where = f"{os.path.basename(design)}:{number}"
            if len(row) != len(header):
                faults.append(f"{where}: the row has {len(row)} cells, its table {len(header)}")
                continue
            files = TICKED.findall(row[fi])
            functions = TICKED.findall(row[fn])
            if len(files) != 1 or not functions:
                faults.append(f"{where}: a step names one file and at least one function, each in backticks")
                continue
            path = os.path.join(top, files[0])
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                faults.append(f"{where}: {files[0]} is no file of the tree")
                continue
            for function in functions:
                if not holds(text, function):
                    faults.append(f"{where}: {files[0]} holds no {function}(")
                checked += 1
            if heading == JOB_HEADING:
                job_rows += 1
    if job_rows == 0:
        faults.append(f"no table under \"{JOB_HEADING}\" with a file and a function column")

    return verdict(faults, f"{checked} functions named in the design are where it says")


if __name__ == "__main__":
    sys.exit(main())
