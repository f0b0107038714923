#!/usr/bin/env bash
# tools/build.sh [host|win|bench]...: configures and builds the named trees (default: host win).
#   build/host   platform-free code and tests, clang with ASan/UBSan, fuzz targets
#   build/win    mingw-w64: the programs (placed in build/bin) and the Windows test programs
#   build/bench  platform-free code, optimised, with the benchmarks
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
trees=("$@")
((${#trees[@]})) || trees=(host win)

for tree in "${trees[@]}"; do
  case $tree in
    host)
      args=(-DTOVIX_SANITIZE=ON -DTOVIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    win)
      args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    bench)
      args=(-DTOVIX_SANITIZE=OFF -DTOVIX_TESTS=OFF -DTOVIX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "build.sh: unknown tree '$tree'" >&2; exit 2 ;;
  esac
  echo "== build/$tree"
  cmake -S "$root" -B "build/$tree" -G Ninja -Wno-dev "${args[@]}" >/dev/null
  cmake --build "build/$tree" -j "$jobs"
done
