#!/usr/bin/env bash
# tools/bench.sh: builds the optimised tree and runs every benchmark, printing its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" bench
for src in "$root"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  "$root/build/bench/$name" --benchmark_min_time=1
done
