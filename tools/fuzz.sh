#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS]: runs each fuzz target of build/host for SECONDS (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
status=0
for src in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name for ${seconds} s"
  "$root/tools/fuzz_smoke.sh" "$root/build/host/$name" "$seconds" "$root/build/host/fuzz-corpus/$name" \
    "$root/fuzz/seeds/$name" "$root/build/host/fuzz-$name.xml" || status=1
done
exit $status
