#!/usr/bin/env bash
# Times extraction of the largest RAR sample archives (every version, plain, solid,
# encrypted) through qlb-invoke against bsdtar -xf, unrar-free and 7zz x, each run
# N times in a row (the samples are small), and prints seconds per run. A tool that
# fails, or whose files differ from ours, is shown as "-".
# Usage: tools/bench/rar.sh [runs, default 40]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
invoke="$root/build/linux/tools/qlb-invoke/qlb-invoke"
[[ -x $invoke ]] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
fixtures="${QLB_FIXTURES:-$root/tests/fixtures}/rar"
runs="${1:-40}"
work="$(mktemp -d /tmp/qlb-rar-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# file and password (- for none)
samples=(
  "v5/sharpcompress_Rar5.plain.rar -" "v5/sharpcompress_Rar5.solid.rar -" "v5/sharpcompress_Rar5.encrypted_filesAndHeader.rar test"
  "v5/multi/Rar5.multi.part01.rar -"
  "v2.9/sharpcompress_Rar.plain.rar -" "v2.9/sharpcompress_Rar4.plain.rar -" "v2.9/sharpcompress_Rar.solid.rar -"
  "v2.9/sharpcompress_Rar.encrypted_filesAndHeader.rar test" "v2.0/sharpcompress_Rar2.plain.rar -"
  "v2.0/multi/Rar2.multi.rar -" "v1.5/sharpcompress_Rar15.plain.rar -"
)

# One extraction by a tool into $2; its exit status.
extract() {
  local tool=$1 out=$2 file=$3 pw=$4
  rm -rf "$out" && mkdir -p "$out"
  case $tool in
    ours)
      local args="{\"path\":\"$file\",\"outputDir\":\"$out\",\"indices\":[],\"overwrite\":true"
      [[ $pw != - ]] && args+=",\"password\":\"$pw\""
      "$invoke" extract_archive "$args}" >/dev/null 2>&1 ;;
    bsdtar) (cd "$out" && if [[ $pw == - ]]; then bsdtar -xf "$file"; else bsdtar -xf "$file" --passphrase "$pw"; fi >/dev/null 2>&1) ;;
    unrar-free) (cd "$out" && if [[ $pw == - ]]; then unrar-free -x "$file"; else unrar-free -x -p "$pw" "$file"; fi >/dev/null 2>&1 </dev/null) ;;
    7zz) 7zz x -y -bso0 -bse0 -p"${pw/#-/}" -o"$out" "$file" >/dev/null 2>&1 </dev/null ;;
  esac
}

printf '%-55s %10s %10s %10s %10s\n' "archive (ms per extraction)" ours bsdtar unrar-free 7zz
for sample in "${samples[@]}"; do
  read -r rel pw <<<"$sample"
  file="$fixtures/$rel"
  line=$(printf '%-55s' "$rel")
  extract ours "$work/ref" "$file" "$pw" || { printf '%s %10s\n' "$line" "failed"; continue; }
  for tool in ours bsdtar unrar-free 7zz; do
    if ! extract "$tool" "$work/$tool" "$file" "$pw" || ! diff -r -q "$work/ref" "$work/$tool" >/dev/null 2>&1; then
      line+=$(printf ' %10s' "-")
      continue
    fi
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do extract "$tool" "$work/$tool" "$file" "$pw"; done
    end=$(date +%s%N)
    line+=$(printf ' %10.1f' "$(echo "($end - $start) / $runs / 1000000" | bc -l)")
  done
  echo "$line"
done
