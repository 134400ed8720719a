#!/usr/bin/env bash
# Times ZIP creation and extraction through qlb-invoke against 7zz, zip and unzip on one
# generated tree (a few hundred MB of mixed data plus thousands of small files) and
# prints the ratios (ours / theirs; below 1 is faster) and the archive sizes, for levels 1, 6
# and 9, AES-256 creation and extraction, and pigz -p8 and single-core libdeflate when they are
# installed; then
# times extraction of Deflate64 and PPMd archives of the text files against 7zz x.
# With --one-file MB it instead times the creation at level 6 of one file of that size (three
# quarters text, a quarter noise, in 8 MiB stretches), ours against 7zz -mx=5 and pigz -p8 -6,
# with each one's peak memory.
# Usage: tools/bench/zip.sh [size-in-MB, default 300]
#        tools/bench/zip.sh --one-file MB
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
  python3 - "$work/one.bin" "$mb" <<'PY'
import os, random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
words = [b"archive ", b"entry ", b"\xec\x95\x95\xec\xb6\x95 ", b"folder ", b"data\n", b"zip ", b"0123456789 "]
pool = bytearray()
while len(pool) < (16 << 20):
    pool += b"".join(rng.choice(words) for _ in range(10000))
with open(path, "wb") as f:
    for _ in range(max(1, mb // 8)):
        at = rng.randrange(0, len(pool) - (6 << 20))
        f.write(pool[at:at + (6 << 20)])
        f.write(os.urandom(2 << 20))
PY
  # Wall seconds and peak resident kilobytes of one command, after a sync as below.
  tv() { sync; /usr/bin/time -f "%e %M" -o "$work/tv" "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }; cat "$work/tv"; }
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
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  ls -l "$work"/ours.zip "$work"/7z.zip "$work"/one.gz 2>/dev/null | awk '{printf "size %-12s %s\n", $5, $NF}'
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
ours_xaes=$(t "$invoke" extract_archive "{\"path\":\"$work/ours-aes.zip\",\"outputDir\":\"$work/x-ours-aes\",\"indices\":[],\"overwrite\":true,\"password\":\"bench\"}")
sz_xaes=$(t 7zz x -y -pbench -o"$work/x-7z-aes" "$work/ours-aes.zip")
sz_c=$(cd "$work" && t 7zz a -tzip -mx=5 "$work/7z.zip" tree)
zip_c=$(cd "$work" && t zip -q -r -6 "$work/info.zip" tree)
ours_x=$(t "$invoke" extract_archive "{\"path\":\"$work/7z.zip\",\"outputDir\":\"$work/x-ours\",\"indices\":[],\"overwrite\":true}")
sz_x=$(t 7zz x -y -o"$work/x-7z" "$work/7z.zip")
unzip_x=$(t unzip -q -o "$work/7z.zip" -d "$work/x-unzip")

printf '%-34s %8s s\n' "create: ours (level 6)" "$ours_c" "create: 7zz -tzip -mx=5" "$sz_c" "create: zip -6" "$zip_c"
printf '%-34s %8s s\n' "extract: ours" "$ours_x" "extract: 7zz x" "$sz_x" "extract: unzip" "$unzip_x"
echo "ratio create ours/7zz:   $(ratio "$ours_c" "$sz_c")"
printf '%-34s %8s s\n' "create: ours (level 1)" "$ours_c1" "create: 7zz -mx=1" "$sz_c1" \
  "create: ours (level 9)" "$ours_c9" "create: 7zz -mx=9" "$sz_c9" "create: ours AES-256" "$ours_aes" \
  "create: 7zz AES-256 -mx=5" "$sz_aes" "extract AES: ours" "$ours_xaes" "extract AES: 7zz x" "$sz_xaes"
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
