#!/usr/bin/env bash
# Runs the demo's scene for FRAMES unpaced frames (default 100000) through
# the soak program, which fails when a frame after the first 1000 calls
# operator new or resident memory grows by more than 1 MiB. It prints the
# count and the memory at frame 1000 and at the end.
#
#   scripts/soak.sh [FRAMES]
#   SOAK_SANITIZE=1 scripts/soak.sh 20000   # in the sanitizer build, with
#                                           # LeakSanitizer at exit
#
# It draws on DISPLAY when that is set, else on a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

frames=${1:-100000}
[[ "$frames" =~ ^[0-9]+$ && "$frames" -gt 1000 ]] || { echo "usage: $0 [FRAMES > 1000]" >&2; exit 2; }
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

[ -n "${DISPLAY:-}" ] || start_private_display
# Not exec: the display has to be stopped afterwards.
if [ -n "${SOAK_SANITIZE:-}" ]; then
  scripts/sanitize.sh --run build-asan/bin/soak "$frames"
else
  configure_and_build build -DSHADEKIT_BUILD_TESTS=ON -- --target soak
  build/bin/soak "$frames"
fi
