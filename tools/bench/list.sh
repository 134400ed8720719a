#!/usr/bin/env bash
# Times listing (open_archive through qlb-invoke) against `7zz l` and `unzip -l` on two ZIPs
# packed by 7zz: 100,000 small files, and 4,050 entries (40 folders, 4,000 small files and 10
# of 1 MB). Each command runs once to warm the page cache, then `runs` times; the fastest run
# counts. Prints the seconds, the ratios (ours / theirs; below 1 is faster) and each command's
# peak memory (maximum resident set size from /usr/bin/time -v).
# Usage: tools/bench/list.sh [runs, default 5]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/common.sh"
invoke="$root/build/linux/tools/qlb-invoke/qlb-invoke"
[[ -x $invoke ]] || { echo "build first: cmake --build --preset linux --target qlb-invoke" >&2; exit 1; }
runs="${1:-5}"
work="$(mktemp -d /tmp/qlb-list-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "generating the trees in $work"
bench_python - "$work" <<'PY'
import os, random, sys
from mixed_tree import words
root = sys.argv[1]
rng = random.Random(7)
def text(n):
    return words(rng, n // 6)[:n]
for i in range(100000):                                # 100,000 small files in 100 folders
    d = f"{root}/many/d{i % 100}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i}.txt", "wb") as f: f.write(text(rng.randint(0, 2000)))
for i in range(4000):                                  # 4,000 small files in 40 folders
    d = f"{root}/mixed/d{i % 40}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i}.txt", "wb") as f: f.write(text(rng.randint(0, 20000)))
for i in range(10):                                    # and 10 files of 1 MB
    with open(f"{root}/mixed/big{i}.bin", "wb") as f: f.write(os.urandom(1 << 20))
PY
(cd "$work/many" && 7zz a -tzip -mx=1 -bd -bso0 "$work/many.zip" .)
(cd "$work/mixed" && 7zz a -tzip -mx=1 -bd -bso0 "$work/mixed.zip" .)

# Fastest of `runs` timed runs (after one untimed run), in seconds.
best() {
  "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  local b="" s e d
  for ((k = 0; k < runs; k++)); do
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [[ -z $b ]] || (($(echo "$d < $b" | bc))); then b=$d; fi
  done
  printf '%.4f' "$b"
}
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {printf "%.1f MiB", $2 / 1024}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in many mixed; do
  zip="$work/$name.zip"
  args="{\"path\":\"$zip\"}"
  listed=$("$invoke" open_archive "$args" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["entries"]))')
  counted=$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' "$zip")
  [[ $listed == "$counted" ]] || { echo "$name.zip: we list $listed entries, zipfile $counted" >&2; exit 1; }
  ours=$(best "$invoke" open_archive "$args")
  sz=$(best 7zz l "$zip")
  uz=$(best unzip -l "$zip")
  echo "list $name.zip ($listed entries, $(du -m "$zip" | cut -f1) MB):"
  printf '  %-12s %8s s  peak %s\n' "ours" "$ours" "$(peak "$invoke" open_archive "$args")" \
    "7zz l" "$sz" "$(peak 7zz l "$zip")" "unzip -l" "$uz" "$(peak unzip -l "$zip")"
  echo "  ratio ours/7zz l: $(ratio "$ours" "$sz")   ours/unzip -l: $(ratio "$ours" "$uz")"
done
