#!/usr/bin/env bash
# Times 7z extraction through qlb-invoke against `7zz x -mmt=1` and `7zz x` on archives
# that 7zz makes in the same run: a mixed tree (compressible text, noise, small files) as
# LZMA2 -mx=5 solid and non-solid, and many small files in one solid block (N and 4N
# files, to see that the time grows linearly). Prints each time and the ratios
# (ours / theirs; below 1 is faster). The machine may be shared: compare within one run.
# Usage: tools/bench/7z.sh [size-in-MB, default 200] [small files, default 10000]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/common.sh"
invoke="$root/build/linux/tools/qlb-invoke/qlb-invoke"
[[ -x $invoke ]] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
mb="${1:-200}"
small="${2:-10000}"
work="$(mktemp -d /tmp/qlb-bench7z.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "generating ${mb} MB of mixed data and ${small} + $((4 * small)) small files in $work"
mixed_tree "$work/tree" "$mb" 2000
bench_python - "$work" "$small" <<'PY'
import os, random, sys
from mixed_tree import text, vocabulary
root, small = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
seven = vocabulary(b"seven ")
for name, count in (("many", small), ("many4", 4 * small)):
    for i in range(count):
        d = f"{root}/{name}/d{i % 100}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/f{i}.txt", "wb") as f: f.write(text(rng, rng.randint(50, 1500), seven))
PY

(cd "$work" && 7zz a -bd -bso0 -m0=LZMA2 -mx=5 -ms=on solid.7z tree &&
  7zz a -bd -bso0 -m0=LZMA2 -mx=5 -ms=off nonsolid.7z tree &&
  7zz a -bd -bso0 -mx=5 -ms=on many.7z many && 7zz a -bd -bso0 -mx=5 -ms=on many4.7z many4)

for a in solid nonsolid many many4; do
  ours=$(t "$invoke" extract_archive "{\"path\":\"$work/$a.7z\",\"outputDir\":\"$work/x-ours-$a\",\"indices\":[],\"overwrite\":true}")
  one=$(t 7zz x -y -mmt=1 -o"$work/x-7z1-$a" "$work/$a.7z")
  all=$(t 7zz x -y -o"$work/x-7z-$a" "$work/$a.7z")
  diff -r -q "$work/x-ours-$a" "$work/x-7z1-$a" >/dev/null || { echo "$a: ours differs from 7zz x" >&2; exit 1; }
  printf '%-10s ours %7ss   7zz x -mmt=1 %7ss   7zz x %7ss   ratio ours/-mmt=1 %s   ours/7zz x %s\n' \
    "$a" "$ours" "$one" "$all" "$(ratio "$ours" "$one")" "$(ratio "$ours" "$all")"
  rm -rf "$work/x-ours-$a" "$work/x-7z1-$a" "$work/x-7z-$a"
done
ls -l "$work"/*.7z | awk '{printf "size %-12s %s\n", $5, $NF}'
