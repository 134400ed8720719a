# Sourced by the benchmarks: timing, ratios and the shared mixed tree.
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Seconds one command takes, its output dropped. Each starts after a sync, so that no tool pays for
# writing back what the one before it left dirty.
t() { local s e; sync; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; e=$(date +%s.%N); echo "$e - $s" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# "seconds peak-kilobytes" of one command, its output dropped, after a sync as above.
tv() { sync; { /usr/bin/time -f "%e %M" -o /dev/fd/3 "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; } 3>&1; }

# fair ROUNDS NAME OUT FUNCTION [NAME OUT FUNCTION ...]: runs each FUNCTION OUT (an exported shell
# function that writes OUT, a folder or an archive) ROUNDS times, the functions taking turns, and
# prints "NAME seconds peak-kilobytes" of each one's median run. Before every run the OUT that the
# same function's previous run wrote is deleted, after the sync that writes back the run before:
# on this machine (a VM) writes into pages that a deletion just freed cost a fraction of writes
# into pages not touched for a while, so each tool starts from the same state as the others.
fair() {
  local rounds=$1 i r run
  shift
  local -a names=() outs=() fns=() runs=()
  while (($#)); do
    names+=("$1") outs+=("$2") fns+=("$3")
    shift 3
  done
  for ((r = 0; r < rounds; r++)); do
    for i in "${!fns[@]}"; do
      sync
      rm -rf "${outs[i]}"
      run=$(tv bash -c "${fns[i]} \"\$1\"" _ "${outs[i]}") || exit 1
      runs[i]+="$run"$'\n'
    done
  done
  for i in "${!fns[@]}"; do
    echo "${names[i]} $(printf '%s' "${runs[i]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")"
  done
}

# Python that can import the shared text generator (mixed_tree.py), leaving no bytecode in the tree.
bench_python() { PYTHONPATH="$bench_dir" PYTHONDONTWRITEBYTECODE=1 python3 "$@"; }

# mixed_tree DIR MB SMALL: see mixed_tree.py.
mixed_tree() { bench_python "$bench_dir/mixed_tree.py" "$@"; }
