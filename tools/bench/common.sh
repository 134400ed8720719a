# Sourced by the benchmarks: timing, ratios and the shared mixed tree.
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Seconds one command takes, its output dropped. Each starts after a sync, so that no tool pays for
# writing back what the one before it left dirty.
t() { local s e; sync; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; e=$(date +%s.%N); echo "$e - $s" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# mixed_tree DIR MB SMALL: see mixed_tree.py.
mixed_tree() { python3 "$bench_dir/mixed_tree.py" "$@"; }
