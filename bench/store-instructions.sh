#!/usr/bin/env bash
# Instructions per call of every store benchmark at 1,000 and at 10,000 entries, counted with
# valgrind's callgrind, and their ratio. Each benchmark runs alone under callgrind with a fixed
# number of iterations and collection off at the start: the benchmark turns it on for its timed part
# only (bench/StoreBench.cpp, class Counted), so the store's set-up and the paused parts are not
# counted; two runs that differ by STORE_BENCH_CALLS iterations (default 50) give the count of those
# iterations alone, which divides by the store calls each one makes (its "calls" counter). What is
# counted is the whole process inside that part: the store module's code, the host services it
# calls and the benchmark's own loop. PEI_BENCH_BIN names another benchmark binary,
# STORE_BENCH_FILTER a regular expression the benchmark names must match.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${PEI_BENCH_BIN:-$here/build/bench/pei_bench}"
iterations="${STORE_BENCH_CALLS:-50}"
filter="${STORE_BENCH_FILTER:-.}"
for tool in valgrind jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh lists it)" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "no benchmark binary at $bench: build first (make bench)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The store benchmarks are those that take an entry count: NAME/1000 and NAME/10000.
names="$("$bench" --benchmark_list_tests 2>/dev/null | sed -n 's|^\(BM_[A-Za-z]*\)/1000\(/.*\)\{0,1\}$|\1|p' | grep -E -- "$filter" || true)"
[ -n "$names" ] || { echo "no store benchmark matches '$filter'" >&2; exit 1; }

# What one run of the benchmark at this entry count and iterations counted, and its calls per iteration.
count() {
  local name="$1" entries="$2" runs="$3" out="$work/$1.$2.$3"
  PEI_BENCH_ITERATIONS="$runs" valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$out.cg" "$bench" --benchmark_filter="^$name/$entries(/|\$)" --benchmark_format=json \
    >"$out.json" 2>"$out.log" || { cat "$out.log" >&2; return 1; }
  echo "$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out.cg") $(jq -r '.benchmarks[0].calls' "$out.json")"
}
# Instructions per call of one benchmark at one entry count, into $work/NAME.ENTRIES: the difference
# of a run with $iterations more iterations than another, so that what a run costs once (the
# benchmark library's start and end, the loader's first binding of each symbol) falls out.
measure() {
  local name="$1" entries="$2" few many
  few="$(count "$name" "$entries" 10)" || return 1
  many="$(count "$name" "$entries" $((10 + iterations)))" || return 1
  awk -v few="$few" -v many="$many" -v n="$iterations" 'BEGIN {
      split(few, a, " "); split(many, b, " ")
      printf "%.1f\n", (b[1] - a[1]) / (n * b[2])
    }' >"$work/$name.$entries"
}
export -f count measure
export bench iterations work

jobs="$(($(nproc 2>/dev/null || echo 2) / 2))"
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 8 ] || jobs=8
for name in $names; do printf '%s 1000\n%s 10000\n' "$name" "$name"; done |
  xargs -P "$jobs" -n 2 bash -c 'measure "$0" "$1"'

echo "Instructions per store call (callgrind; the set-up not counted):"
printf '  %-38s %12s %12s %8s\n' benchmark "1,000" "10,000" ratio
for name in $names; do
  awk -v name="$name" 'NR == FNR { low = $1; next } {
      high = $1
      # Rebase and the End-of-PEI images visit every entry: they grow with the store.
      note = name ~ /Rebase|EndOfPei/ ? "  (every entry, by nature)" : (high / low <= 1.2 ? "" : "  over 1.2")
      printf "  %-38s %12.1f %12.1f %7.2fx%s\n", name, low, high, high / low, note
    }' "$work/$name.1000" "$work/$name.10000"
done
