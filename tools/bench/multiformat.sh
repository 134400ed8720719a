#!/usr/bin/env bash
# Times extraction of the multi-format kinds through qlb-invoke against the peers, all in one
# run on one generated tree (compressible text, noise and small files): tar.gz, tar.xz, tar.zst
# and tar.bz2 against `bsdtar -xf`, 7z LZMA2 solid and non-solid against `7zz x`, and the
# largest RAR sample (run N times in a row) against `bsdtar -xf` (Debian's 7zz reads no RAR). Checks that our
# files are the peer's, prints each time and the ratio (ours / theirs; below 1 is faster).
# The machine may be shared: compare within one run.
# Usage: tools/bench/multiformat.sh [size-in-MB, default 200] [RAR runs, default 20]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/common.sh"
invoke="${QLB_INVOKE:-$root/build/linux/tools/qlb-invoke/qlb-invoke}"
[[ -x $invoke ]] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
mb="${1:-200}"
runs="${2:-20}"
rar="${QLB_FIXTURES:-$root/tests/fixtures}/rar/v5/sharpcompress_Rar5.solid.rar"
work="$(mktemp -d /tmp/qlb-bench-mf.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "generating ${mb} MB of mixed data in $work/tree (load: $(cut -d' ' -f1-3 /proc/loadavg))"
mixed_tree "$work/tree" "$mb" 2000

ours() { "$invoke" extract_archive "{\"path\":\"$1\",\"outputDir\":\"$2\",\"indices\":[],\"overwrite\":true}"; }
bsd() { mkdir -p "$2" && bsdtar -xf "$1" -C "$2"; }
sz() { 7zz x -y -bso0 -bse0 -o"$2" "$1"; }
# Runs "$1" on archive $3 into a fresh folder $4 $2 times in a row.
repeat() { local tool=$1 n=$2 file=$3 out=$4; for ((i = 0; i < n; i++)); do rm -rf "$out"; "$tool" "$file" "$out"; done; }

(cd "$work" && tar cf tree.tar tree && gzip -6 -k tree.tar && xz -6 -k -T1 tree.tar && zstd -q -3 -k tree.tar &&
  bzip2 -6 -k tree.tar && 7zz a -bd -bso0 -m0=LZMA2 -mx=5 -ms=on solid.7z tree &&
  7zz a -bd -bso0 -m0=LZMA2 -mx=5 -ms=off nonsolid.7z tree)

row() {  # name archive peer-function peer-label runs
  local name=$1 file=$2 peer=$3 label=$4 n=$5 a b
  a=$(t repeat ours "$n" "$file" "$work/x-ours")
  b=$(t repeat "$peer" "$n" "$file" "$work/x-peer")
  diff -r -q "$work/x-ours" "$work/x-peer" >/dev/null || { echo "$name: ours differs from $label" >&2; exit 1; }
  printf '%-22s ours %8ss   %-10s %8ss   ratio %s\n' "$name" "$a" "$label" "$b" "$(ratio "$a" "$b")"
  rm -rf "$work/x-ours" "$work/x-peer"
}
row tar.gz "$work/tree.tar.gz" bsd "bsdtar -xf" 1
row tar.xz "$work/tree.tar.xz" bsd "bsdtar -xf" 1
row tar.zst "$work/tree.tar.zst" bsd "bsdtar -xf" 1
row tar.bz2 "$work/tree.tar.bz2" bsd "bsdtar -xf" 1
row "7z solid" "$work/solid.7z" sz "7zz x" 1
row "7z non-solid" "$work/nonsolid.7z" sz "7zz x" 1
if [[ -f $rar ]]; then
  row "rar5 solid x$runs" "$rar" bsd "bsdtar -xf" "$runs"
fi
ls -l "$work"/tree.tar.* "$work"/*.7z | awk '{printf "size %-12s %s\n", $5, $NF}'
