#!/usr/bin/env bash
# Builds the benchmarks in release mode into build-bench/ (never touching the
# test build in build/) and prints one table: each figure beside a baseline
# measured in the same run. The scene programs run on a private virtual X
# display unless BENCH_DISPLAY names one to use. Arguments go on to
# shadekit-bench, e.g. Google Benchmark's --benchmark_min_time.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

mkdir -p build-bench
BUILD_TYPE=Release configure_and_build build-bench -DSHADEKIT_BUILD_TESTS=OFF \
  -DSHADEKIT_BUILD_BENCHMARKS=ON -- --target shadekit-bench >build-bench/build.log 2>&1 ||
  { cat build-bench/build.log >&2; exit 1; }

if [ -n "${BENCH_DISPLAY:-}" ]; then
  export DISPLAY="$BENCH_DISPLAY"
else
  start_private_display
fi

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
  "$(LIBGL_DEBUG=quiet glxinfo -B 2>/dev/null | sed -n 's/^ *Device: //p' | head -1)"
# Not exec: the trap has to stop Xvfb afterwards.
build-bench/bin/shadekit-bench "$@"
