#!/usr/bin/env bash
# Times ZIP creation and extraction through qlb-invoke against 7zz, zip and unzip on one
# generated tree (a few hundred MB of mixed data plus thousands of small files) and
# prints the ratios (ours / theirs; below 1 is faster) and the archive sizes, for levels 1, 6
# and 9, AES-256 creation and extraction, and pigz -p8 and single-core libdeflate when they are
# installed; then
# times extraction of Deflate64 and PPMd archives of the text files against 7zz x.
# The extraction rows take turns three times, each tool into a folder whose previous output was
# just deleted (see `fair` in common.sh), and give each one's median run.
# With --one-file MB it instead times the creation at level 6 of one file of that size (three
# quarters text, a quarter noise, in 8 MiB stretches), ours against 7zz -mx=5 and pigz -p8 -6,
# with each one's peak memory, then the extraction of our archive of it, ours against 7zz x,
# taking turns as above.
# With --many-files [N] it instead makes N small text files (0 to 4 KB, in 100 folders; default
# 100,000) and times creation at level 6 (ours against 7zz -mx=5) and extraction of 7zz's archive
# (ours against 7zz x and unzip), with peak memory, taking turns as above.
# Usage: tools/bench/zip.sh [size-in-MB, default 300]
#        tools/bench/zip.sh --one-file MB
#        tools/bench/zip.sh --many-files [N]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/common.sh"
invoke="$root/build/linux/tools/qlb-invoke/qlb-invoke"
[[ -x $invoke ]] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
work="$(mktemp -d /tmp/qlb-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

if [[ ${1:-} == --one-file ]]; then
  mb="${2:?--one-file needs a size in MB}"
  echo "generating one file of ${mb} MB in $work"
  bench_python - "$work/one.bin" "$mb" <<'PY'
import os, random, sys
from mixed_tree import words
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
pool = bytearray()
while len(pool) < (16 << 20):
    pool += words(rng, 10000)
with open(path, "wb") as f:
    for _ in range(max(1, mb // 8)):
        at = rng.randrange(0, len(pool) - (6 << 20))
        f.write(pool[at:at + (6 << 20)])
        f.write(os.urandom(2 << 20))
PY
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  read -r ours_s ours_kb < <(tv "$invoke" create_archive "{\"sources\":[\"$work/one.bin\"],\"output\":\"$work/ours.zip\",\"level\":6}")
  read -r sz_s sz_kb < <(cd "$work" && tv 7zz a -tzip -mx=5 "$work/7z.zip" one.bin)
  printf '%-26s %8s s %8s KB peak\n' "one file: ours (level 6)" "$ours_s" "$ours_kb" "one file: 7zz -mx=5" "$sz_s" "$sz_kb"
  echo "ratio one file ours/7zz:  $(echo "scale=2; $ours_s / $sz_s" | bc)"
  if command -v pigz >/dev/null; then
    read -r pz_s pz_kb < <(tv sh -c "pigz -p8 -6 -c '$work/one.bin' > '$work/one.gz'")
    printf '%-26s %8s s %8s KB peak\n' "one file: pigz -p8 -6" "$pz_s" "$pz_kb"
    echo "ratio one file ours/pigz: $(echo "scale=2; $ours_s / $pz_s" | bc)"
  fi
  export work invoke
  x1_ours() { "$invoke" extract_archive "{\"path\":\"$work/ours.zip\",\"outputDir\":\"$1\",\"indices\":[],\"overwrite\":true}"; }
  x1_7zz() { 7zz x -y -o"$1" "$work/ours.zip"; }
  export -f x1_ours x1_7zz
  extracted=$(fair 3 "one file: extract ours" "$work/x-ours" x1_ours "one file: extract 7zz x" "$work/x-7zz" x1_7zz)
  printf '%s\n' "$extracted" | awk '{kb = $NF; s = $(NF - 1); NF -= 2; printf "%-26s %8s s %8s KB peak\n", $0, s, kb}'
  field() { printf '%s\n' "$1" | sed -n "${2}p" | awk '{print $(NF - 1)}'; }
  echo "ratio extract ours/7zz:   $(ratio "$(field "$extracted" 1)" "$(field "$extracted" 2)")"
  cmp -s "$work/one.bin" "$work/x-ours/one.bin" && cmp -s "$work/one.bin" "$work/x-7zz/one.bin" &&
    echo "checked: ours and 7zz extracted the file as it was"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  ls -l "$work"/ours.zip "$work"/7z.zip "$work"/one.gz 2>/dev/null | awk '{printf "size %-12s %s\n", $5, $NF}'
  exit 0
fi
if [[ ${1:-} == --many-files ]]; then
  n="${2:-100000}"
  echo "generating $n small files in $work/many"
  bench_python - "$work/many" "$n" <<'PY'
import os, random, sys
from mixed_tree import words
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(13)
for d in range(min(n, 100)):
    os.makedirs(f"{root}/d{d}")
for i in range(n):
    size = rng.randint(0, 4096)
    with open(f"{root}/d{i % 100}/f{i}.txt", "wb") as f:
        f.write(words(rng, size // 5 + 1)[:size])
PY
  export work invoke
  c_ours() { "$invoke" create_archive "{\"sources\":[\"$work/many\"],\"output\":\"$1\",\"level\":6}"; }
  c_7zz() { cd "$work" && 7zz a -tzip -mx=5 "$1" many; }
  x_ours() { "$invoke" extract_archive "{\"path\":\"$work/7z.zip\",\"outputDir\":\"$1\",\"indices\":[],\"overwrite\":true}"; }
  x_7zz() { 7zz x -y -o"$1" "$work/7z.zip"; }
  x_unzip() { unzip -q -o "$work/7z.zip" -d "$1"; }
  export -f c_ours c_7zz x_ours x_7zz x_unzip
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  created=$(fair 3 "create: ours (level 6)" "$work/ours.zip" c_ours "create: 7zz -tzip -mx=5" "$work/7z.zip" c_7zz)
  extracted=$(fair 3 "extract: ours" "$work/x-ours" x_ours "extract: 7zz x" "$work/x-7zz" x_7zz \
    "extract: unzip" "$work/x-unzip" x_unzip)
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  # Rows "name seconds kilobytes"; the name is everything before the last two fields.
  printf '%s\n%s\n' "$created" "$extracted" | awk '{kb = $NF; s = $(NF - 1); NF -= 2; printf "%-26s %8s s %8s KB peak\n", $0, s, kb}'
  field() { printf '%s\n' "$1" | sed -n "${2}p" | awk '{print $(NF - 1)}'; }
  echo "ratio create ours/7zz:    $(ratio "$(field "$created" 1)" "$(field "$created" 2)")"
  echo "ratio extract ours/7zz:   $(ratio "$(field "$extracted" 1)" "$(field "$extracted" 2)")"
  echo "ratio extract ours/unzip: $(ratio "$(field "$extracted" 1)" "$(field "$extracted" 3)")"
  ls -l "$work"/ours.zip "$work"/7z.zip | awk '{printf "size %-12s %s\n", $5, $NF}'
  unzip -tqq "$work/ours.zip" && diff -rq "$work/x-ours" "$work/x-7zz" && echo "checked: ours.zip tests whole; ours and 7zz extracted the same files"
  exit 0
fi
mb="${1:-300}"

echo "generating ${mb} MB of data in $work/tree"
mixed_tree "$work/tree" "$mb" 4000

ours_c=$(t "$invoke" create_archive "{\"sources\":[\"$work/tree\"],\"output\":\"$work/ours.zip\",\"level\":6}")
ours_c1=$(t "$invoke" create_archive "{\"sources\":[\"$work/tree\"],\"output\":\"$work/ours1.zip\",\"level\":1}")
ours_c9=$(t "$invoke" create_archive "{\"sources\":[\"$work/tree\"],\"output\":\"$work/ours9.zip\",\"level\":9}")
ours_aes=$(t "$invoke" create_archive "{\"sources\":[\"$work/tree\"],\"output\":\"$work/ours-aes.zip\",\"level\":6,\"password\":\"bench\"}")
sz_c1=$(cd "$work" && t 7zz a -tzip -mx=1 "$work/7z1.zip" tree)
sz_c9=$(cd "$work" && t 7zz a -tzip -mx=9 "$work/7z9.zip" tree)
sz_aes=$(cd "$work" && t 7zz a -tzip -mx=5 -mem=AES256 -pbench "$work/7z-aes.zip" tree)
sz_c=$(cd "$work" && t 7zz a -tzip -mx=5 "$work/7z.zip" tree)
zip_c=$(cd "$work" && t zip -q -r -6 "$work/info.zip" tree)
export work invoke
x_ours() { "$invoke" extract_archive "{\"path\":\"$work/7z.zip\",\"outputDir\":\"$1\",\"indices\":[],\"overwrite\":true}"; }
x_7zz() { 7zz x -y -o"$1" "$work/7z.zip"; }
x_unzip() { unzip -q -o "$work/7z.zip" -d "$1"; }
xaes_ours() {
  "$invoke" extract_archive "{\"path\":\"$work/ours-aes.zip\",\"outputDir\":\"$1\",\"indices\":[],\"overwrite\":true,\"password\":\"bench\"}"
}
xaes_7zz() { 7zz x -y -pbench -o"$1" "$work/ours-aes.zip"; }
export -f x_ours x_7zz x_unzip xaes_ours xaes_7zz
echo "extraction load before: $(cut -d' ' -f1-3 /proc/loadavg)"
plain=$(fair 3 ours "$work/x-ours" x_ours 7zz "$work/x-7z" x_7zz unzip "$work/x-unzip" x_unzip)
aes=$(fair 3 ours "$work/x-ours-aes" xaes_ours 7zz "$work/x-7z-aes" xaes_7zz)
echo "extraction load after: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r ours_x sz_x unzip_x <<<"$(awk '{printf "%s ", $2}' <<<"$plain")"
read -r ours_xaes sz_xaes <<<"$(awk '{printf "%s ", $2}' <<<"$aes")"
diff -rq "$work/x-ours" "$work/x-7z" >/dev/null && diff -rq "$work/x-ours-aes" "$work/x-7z-aes" >/dev/null ||
  { echo "ours and 7zz extracted different files" >&2; exit 1; }

printf '%-34s %8s s\n' "create: ours (level 6)" "$ours_c" "create: 7zz -tzip -mx=5" "$sz_c" "create: zip -6" "$zip_c"
printf '%-34s %8s s\n' "extract: ours (median of 3)" "$ours_x" "extract: 7zz x (median of 3)" "$sz_x" \
  "extract: unzip (median of 3)" "$unzip_x"
echo "ratio create ours/7zz:   $(ratio "$ours_c" "$sz_c")"
printf '%-34s %8s s\n' "create: ours (level 1)" "$ours_c1" "create: 7zz -mx=1" "$sz_c1" \
  "create: ours (level 9)" "$ours_c9" "create: 7zz -mx=9" "$sz_c9" "create: ours AES-256" "$ours_aes" \
  "create: 7zz AES-256 -mx=5" "$sz_aes" "extract AES: ours (median of 3)" "$ours_xaes" \
  "extract AES: 7zz x (median of 3)" "$sz_xaes"
echo "ratio create level 1 ours/7zz -mx=1: $(ratio "$ours_c1" "$sz_c1")"
echo "ratio create level 9 ours/7zz -mx=9: $(ratio "$ours_c9" "$sz_c9")"
echo "ratio create AES ours/7zz:           $(ratio "$ours_aes" "$sz_aes")"
echo "ratio extract AES ours/7zz:          $(ratio "$ours_xaes" "$sz_xaes")"
# The limits for Deflate on this machine, when installed: pigz on 8 threads, and libdeflate on one.
if command -v pigz >/dev/null; then
  pigz_c=$(cd "$work" && t sh -c "tar cf - tree | pigz -p8 -6 > '$work/tree.tar.gz'")
  echo "ratio create ours/pigz -p8 -6:       $(ratio "$ours_c" "$pigz_c")"
fi
if command -v libdeflate-gzip >/dev/null; then
  tar cf "$work/tree.tar" -C "$work" tree
  ld_c=$(t libdeflate-gzip -6 -k -f "$work/tree.tar")
  echo "ratio create ours/libdeflate-gzip -6 (1 core): $(ratio "$ours_c" "$ld_c")"
fi
echo "ratio create ours/zip:   $(ratio "$ours_c" "$zip_c")"
echo "ratio extract ours/7zz:  $(ratio "$ours_x" "$sz_x")"
echo "ratio extract ours/unzip: $(ratio "$ours_x" "$unzip_x")"
ls -l "$work"/ours.zip "$work"/7z.zip "$work"/info.zip "$work"/ours1.zip "$work"/ours9.zip | awk '{printf "size %-12s %s\n", $5, $NF}'

# The methods decoded by our own codecs, on the compressible part of the tree: Deflate64
# (64 KiB window) and PPMd. Only extraction is ours; 7zz makes the archives.
for m in Deflate64 PPMd; do
  rm -f "$work/$m.zip"
  (cd "$work" && 7zz a -bd -bso0 -tzip -mm=$m "$work/$m.zip" tree/big/text*.txt)
  if ours_m=$(t "$invoke" extract_archive "{\"path\":\"$work/$m.zip\",\"outputDir\":\"$work/x-ours-$m\",\"indices\":[],\"overwrite\":true}") &&
     cmp -s "$work/tree/big/text0.txt" "$work/x-ours-$m/tree/big/text0.txt"; then
    sz_m=$(t 7zz x -y -o"$work/x-7z-$m" "$work/$m.zip")
    printf '%-34s %8s s\n' "extract $m: ours" "$ours_m" "extract $m: 7zz x" "$sz_m"
    echo "ratio extract $m ours/7zz: $(ratio "$ours_m" "$sz_m")"
  else
    echo "extract $m: ours failed"
  fi
done
