#!/usr/bin/env bash
# Builds the benchmarks in release mode into build-bench/ (never touching the
# test build in build/) and prints one table: each figure beside a baseline
# measured in the same run. The scene programs run on a private virtual X
# display unless BENCH_DISPLAY names one to use. Arguments go on to
# shadekit-bench, e.g. Google Benchmark's --benchmark_min_time.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
# The same scene drawn by a raw SDL2 + GL program and by Irrlicht, run beside the
# demo when the shared folder holds it.
peer=../shared/peer/compare.sh
[ -x "$peer" ] || peer=
ensure_packages "${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" ${peer:+"${PEER_BENCH_PACKAGES[@]}"}

mkdir -p build-bench
BUILD_TYPE=Release configure_and_build build-bench -DSHADEKIT_BUILD_TESTS=OFF \
  -DSHADEKIT_BUILD_BENCHMARKS=ON -- --target shadekit-bench shader-demo asset-info \
  >build-bench/build.log 2>&1 ||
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

if [ -z "$peer" ]; then
  echo "(no ../shared/peer/compare.sh: the rows against the peer engine are left out)"
  exit 0
fi
# compare.sh starts its own X server, pins every program to the same cores
# (CORES, default the last four) and alternates them ROUNDS times (default 5);
# its work and pictures stay in build-bench/peer/.
echo "running $peer (ROUNDS=${ROUNDS:-5})" >&2
rm -rf build-bench/peer
peer_table=$(FRAMES=2100 PEER_WORK="$PWD/build-bench/peer" "$peer" "$PWD/build-bench/bin" 2>&1) ||
  { echo "$peer_table" >&2; exit 1; }
echo
python3 scripts/peer_table.py <<<"$peer_table"
