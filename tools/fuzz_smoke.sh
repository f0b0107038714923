#!/usr/bin/env bash
# fuzz_smoke.sh FUZZER SECONDS CORPUS SEEDS XML: a bounded libFuzzer run for the test suite.
# New inputs go to CORPUS (under build/); SEEDS (in the source tree) is only read.
set -uo pipefail
fuzzer=$1 seconds=$2 corpus=$3 seeds=$4 xml=$5
tooldir=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$corpus"
dirs=("$corpus")
[[ -d "$seeds" ]] && dirs+=("$seeds")
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$corpus/" "${dirs[@]}" 2>&1 | tail -n 25
rc=${PIPESTATUS[0]}
python3 - "$tooldir" "$xml" "$(basename "$fuzzer")" "$rc" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import junit
rc = int(sys.argv[4])
junit.write(sys.argv[2], "fuzz", [(sys.argv[3], "passed" if rc == 0 else "failed", f"libFuzzer exit {rc}")])
PY
exit "$rc"
