#!/usr/bin/env bash
# Builds both trees and runs every test: the host tests (sanitizers, localcloud, fuzz smoke,
# the pure/Win32 split check) and the Windows tests under Wine. Ends with "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
start=$SECONDS

status=0
ran=()

run_ctest() {  # tree
  local dir=$root/build/$1
  rm -rf "$dir/test-results" "$dir/ctest-junit.xml"
  mkdir -p "$dir/test-results"
  echo "== tests in build/$1"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error \
        --output-junit "$dir/ctest-junit.xml" || status=1
  ran+=("$1=$dir")
}

if ! tools/build.sh host; then
  echo "host build failed"; status=1
  rm -f build/host/ctest-junit.xml; ran+=("host=$root/build/host")
else
  run_ctest host
fi

if ! tools/build.sh win; then
  echo "Windows build failed"; status=1
  rm -f build/win/ctest-junit.xml; ran+=("win=$root/build/win")
else
  trap 'tools/wine-session stop' EXIT
  tools/wine-session start
  run_ctest win
fi

echo "== summary ($((SECONDS - start)) s)"
python3 tools/test_summary.py "${ran[@]}" || status=1
exit $status
