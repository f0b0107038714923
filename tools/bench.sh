#!/usr/bin/env bash
# tools/bench.sh: builds the optimised tree and runs every benchmark, printing its figures.
# Windows benchmarks (bench/*_win_bench.cpp) run under Wine against localcloud, with curl's
# figure on the same URL for reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" bench
for src in "$root"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  [[ $name == *_win_bench ]] && continue
  echo "== $name"
  "$root/build/bench/$name" --benchmark_min_time=1
done

win_benches=()
for src in "$root"/bench/*_win_bench.cpp; do
  [[ -e $src ]] && win_benches+=("$(basename "$src" .cpp)")
done
((${#win_benches[@]})) || exit 0
"$root/tools/build.sh" win
cmake --build "$root/build/win" --target "${win_benches[@]}"
# Use a running Wine session, or bring one up for these and take it down again.
started=0
if ! "$root/tools/wine-session" status >/dev/null 2>&1; then
  "$root/tools/wine-session" start
  started=1
  trap '"$root/tools/wine-session" stop' EXIT
fi
for name in "${win_benches[@]}"; do
  echo "== $name"
  TOVIX_WINE_TIMEOUT=600 "$root/tools/with-localcloud" --no-tls -- bash -c '
    "$1/tools/winerun" "$1/build/win/$2.exe"
    speed=$(curl -s -o /dev/null -w "%{speed_download}" "$TOVIX_LOCALCLOUD_URL/_test/bytes?size=268435456")
    awk -v s="$speed" "BEGIN { printf \"curl on the same 256 MiB URL: %.1f MB/s\n\", s / 1e6 }"
  ' bench "$root" "$name"
done

echo "== idle cost"
"$root/tools/bench_idle.sh" "${IDLE_SECONDS:-60}"
