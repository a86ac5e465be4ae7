#!/usr/bin/env bash
# pkzip -p -r against Info-ZIP zip -r -q on the course kit (c): wall time and
# archive size, best of three runs each, in one run side by side.
#   bench/zip_pkzip.sh [KIT_FOLDER]
# Without a folder the kit (about 3,000 files, 200 MB) is built in a
# temporary folder first. Called by bench/zip, or on its own.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
bin=${TAVRO_BIN:-$top/build/bin}
pkzip=$bin/pkzip.exe
[ -x "$pkzip" ] || { echo "zip_pkzip: build pkzip.exe first ($pkzip)" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip_pkzip: Info-ZIP zip is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-bench-pkzip.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tools read the platform's drive table; keep it and everything else out of $HOME.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tavro" "$XDG_DATA_HOME"
printf '[Drives]\nz=/\n' > "$XDG_CONFIG_HOME/tavro/platform.ini"

kit=${1:-}
if [ -z "$kit" ]; then
  kit=$work/kit
  python3 "$here/make_kit.py" "$kit" || exit 1
fi
files=$(find "$kit" -type f | wc -l)
bytes=$(du -sb "$kit" | cut -f1)

now() { date +%s.%N; }
best() {  # best wall time of three runs of "$@"
  local b="" s e t
  for _ in 1 2 3; do
    rm -f "$work/out.zip"
    s=$(now)
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "failed: $*" >&2; return 1; }
    e=$(now)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

t_zip=$(cd "$kit" && best zip -r -q "$work/out.zip" .) || exit 1
s_zip=$(stat -c %s "$work/out.zip")
t_pkzip=$(best "$pkzip" -p -r "$work/out.zip" "$kit/*.*") || exit 1
s_pkzip=$(stat -c %s "$work/out.zip")
unzip -tqq "$work/out.zip" || { echo "zip_pkzip: pkzip's archive does not test clean" >&2; exit 1; }
mv "$work/out.zip" "$work/all-threads.zip"
# The same with eight compressing threads, for the figure on an 8-core machine.
t_pkzip8=$(best "$pkzip" -j8 -p -r "$work/out.zip" "$kit/*.*") || exit 1
same="(same bytes)"
cmp -s "$work/out.zip" "$work/all-threads.zip" || same="(BYTES DIFFER)"
# Peak resident memory of one run.
peak=$(python3 - "$pkzip" -p -r "$work/out.zip" "$kit/*.*" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
PY
) || exit 1

printf '(c) course kit: %d files, %d bytes; %d cores\n' "$files" "$bytes" "$(nproc)"
printf '%-16s %10s %14s\n' tool "wall s" "archive bytes"
printf '%-16s %10.3f %14d\n' "zip -r -q" "$t_zip" "$s_zip"
printf '%-16s %10.3f %14d\n' "pkzip -p -r" "$t_pkzip" "$s_pkzip"
printf '%-16s %10.3f %14s\n' "pkzip, 8 threads" "$t_pkzip8" "$same"
awk -v tz="$t_zip" -v tp="$t_pkzip" -v sz="$s_zip" -v sp="$s_pkzip" 'BEGIN {
  printf "pkzip vs zip: %.2fx faster (target 3x on 8+ cores), size ratio %.4f (target <= 1.02)\n", tz / tp, sp / sz }'
awk -v tz="$t_zip" -v tp="$t_pkzip8" -v m="$peak" 'BEGIN {
  printf "with 8 threads: %.2fx faster; peak resident memory %d MB\n", tz / tp, m }'
