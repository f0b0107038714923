#!/usr/bin/env bash
# bench_idle.sh [SECONDS]: the hub's idle cost under Wine. Starts the hub (window shown, not
# signed in) and an empty Win32 window side by side, lets them settle, then measures each
# process's CPU time over SECONDS (default 60) and its private memory, and prints both with
# the hub's excess over the empty window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/tools/build.sh" win >/dev/null
started_session=0
if ! "$root/tools/wine-session" status >/dev/null 2>&1; then
  "$root/tools/wine-session" start >/dev/null
  started_session=1
fi
# shellcheck disable=SC1091
. "$root/build/wine-session.env"
export DISPLAY WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all
data=$(mktemp -d)
cleanup() {
  timeout 10 wine "$root/build/win/post_message.exe" TovixCloudNativeMainWndV400 0x111 2108 >/dev/null 2>&1 || true
  kill "${hub:-0}" "${empty:-0}" 2>/dev/null || true
  rm -rf "$data"
  if ((started_session)); then "$root/tools/wine-session" stop; fi
}
trap cleanup EXIT

TOVIX_HUB_DATA_DIR="Z:${data//\//\\}" wine "$root/build/bin/TovixCloud.exe" >/dev/null 2>&1 &
hub=$!
wine "$root/build/win/empty_window.exe" >/dev/null 2>&1 &
empty=$!
sleep 10  # start-up settles: the start-up timer has fired and the first paints are done

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' "/proc/$1/smaps_rollup"; }
hz=$(getconf CLK_TCK)
h0=$(ticks $hub); e0=$(ticks $empty)
sleep "$seconds"
h1=$(ticks $hub); e1=$(ticks $empty)
hub_mem=$(private_kib $hub); empty_mem=$(private_kib $empty)
python3 - "$seconds" "$hz" "$h0" "$h1" "$e0" "$e1" "$hub_mem" "$empty_mem" <<'PY'
import sys
seconds, hz = float(sys.argv[1]), float(sys.argv[2])
h0, h1, e0, e1, hub_mem, empty_mem = map(float, sys.argv[3:9])
hub_cpu = (h1 - h0) / hz / seconds * 100
empty_cpu = (e1 - e0) / hz / seconds * 100
print(f"idle over {seconds:.0f} s under Wine:")
print(f"  hub          CPU {hub_cpu:.2f} % of one core, private memory {hub_mem / 1024:.1f} MiB")
print(f"  empty window CPU {empty_cpu:.2f} % of one core, private memory {empty_mem / 1024:.1f} MiB")
print(f"  hub above the empty window: CPU {hub_cpu - empty_cpu:+.2f} %, memory {(hub_mem - empty_mem) / 1024:+.1f} MiB"
      " (goal: under 1 % and under 12 MiB)")
PY
