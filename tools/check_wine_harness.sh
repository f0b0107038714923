#!/usr/bin/env bash
# check_wine_harness.sh PROBE_EXE XML: a crashed program must fail at once, a hung one must be
# stopped by the time limit, and exit codes must come through.
set -uo pipefail
probe=$1 xml=$2
tools=$(cd "$(dirname "$0")" && pwd)
cases=()
check() {  # name expected-rc-test command...
  local name=$1 want=$2
  shift 2
  local start=$SECONDS rc
  "$@" >/dev/null 2>&1
  rc=$?
  if eval "[[ $rc $want ]]"; then
    cases+=("$name|passed|rc=$rc after $((SECONDS - start)) s")
  else
    cases+=("$name|failed|rc=$rc, wanted $want")
    echo "wine harness: $name: rc=$rc, wanted $want"
  fi
}
check exit_code "-eq 7" "$tools/winerun" "$probe" exit 7
check crash_fails "-ne 0" env TOVIX_WINE_TIMEOUT=30 "$tools/winerun" "$probe" crash
check hang_times_out "-eq 124" env TOVIX_WINE_TIMEOUT=3 "$tools/winerun" "$probe" hang
python3 - "$tools" "$xml" "${cases[@]}" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import junit
cases = [tuple(c.split("|", 2)) for c in sys.argv[3:]]
junit.write(sys.argv[2], "wine_harness", cases)
sys.exit(1 if any(s == "failed" for _, s, _ in cases) else 0)
PY
