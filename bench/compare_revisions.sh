#!/bin/bash
# Runs the benchmark of this tree side by side with the benchmark of another
# revision: builds that revision's benchmark into a folder of its own, then
# runs the two in turn (this, that, this, that ...) and prints, for every
# benchmark that both have, the median time of each and the median of the
# ratios pair by pair, which holds when the machine's speed drifts.
#
#   bench/compare_revisions.sh REVISION [FILTER] [ROUNDS]
#
# REVISION: a commit, branch or tag (main~3, 819a82a ...); FILTER: a regular
# expression over the benchmarks' names (default: the production solves of a
# middle frequency and of the dense matrix); ROUNDS: pairs of runs (default
# 5). EIS_BENCH_CPU=N pins both to processor N. The revision's sources and
# build go to build/revisions/<commit>/, built once; this tree's benchmark is
# build/release/bench/lu_solve_bench (configure the release preset first).
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
revision=$(git -C "$root" rev-parse --short=12 "$1^{commit}")
filter=${2:-'solve/n542/middle/production|solve/dense542/production'}
rounds=${3:-5}
folder=$root/build/revisions/$revision
jobs=${EIS_BENCH_JOBS:-3}

if [ ! -x "$folder/build/bench/lu_solve_bench" ]; then
  echo "building the benchmark of $revision in $folder" >&2
  rm -rf "$folder/source"
  mkdir -p "$folder/source"
  git -C "$root" archive "$revision" | tar -x -C "$folder/source"
  cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=Release \
    -DEIS_BUILD_TESTS=OFF >"$folder/configure.log"
  cmake --build "$folder/build" --target lu_solve_bench -j "$jobs" >"$folder/build.log"
fi
cmake --build "$root/build/release" --target lu_solve_bench -j "$jobs" >/dev/null

pin=()
if [ -n "${EIS_BENCH_CPU:-}" ]; then pin=(taskset -c "$EIS_BENCH_CPU"); fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# One run: "side name time unit" for every benchmark the filter selects.
run() {
  "${pin[@]}" "$2" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
    awk -F, -v side="$1" 'NR > 1 && $3 != "" { gsub(/"/, "", $1); print side, $1, $3, $5 }'
}
for ((round = 0; round < rounds; ++round)); do
  run this "$root/build/release/bench/lu_solve_bench" >>"$results"
  run that "$folder/build/bench/lu_solve_bench" >>"$results"
done

echo "this tree against $revision, $rounds pairs of runs, medians:"
awk '
  function median(list, count,    i, j, value) {
    for (i = 2; i <= count; ++i) {
      value = list[i]
      for (j = i - 1; j >= 1 && list[j] > value; --j) list[j + 1] = list[j]
      list[j + 1] = value
    }
    return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
  }
  {
    key = $2
    unit[key] = $4
    n = ++count[$1, key]
    times[$1, key, n] = $3
    if (!(key in seen)) { seen[key] = 1; order[++names] = key }
  }
  END {
    printf "%-50s %12s %12s %8s\n", "benchmark", "this", "that", "this/that"
    for (k = 1; k <= names; ++k) {
      key = order[k]
      pairs = count["this", key] < count["that", key] ? count["this", key] : count["that", key]
      if (pairs == 0) continue
      for (i = 1; i <= pairs; ++i) {
        a[i] = times["this", key, i]; b[i] = times["that", key, i]; r[i] = a[i] / b[i]
      }
      printf "%-50s %10.4g %s %10.4g %s %8.3f\n", key, median(a, pairs), unit[key],
             median(b, pairs), unit[key], median(r, pairs)
    }
  }' "$results"
