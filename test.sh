#!/usr/bin/env bash
# Builds everything and runs every test through ctest; the tests that need a
# display start private Xvfb servers of their own. Then the sanitizer build of
# every test and each fuzzer over its saved inputs (no timed fuzzing: that is
# scripts/fuzz.sh SECONDS).
#
#   ./test.sh           # the full run, as CI runs it
#   ./test.sh --quick   # the unit and null-driver tests alone (ctest label
#                       # quick): no display, no Windows build, no sanitizers
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
if [ "${1:-}" = --quick ]; then
  ensure_packages "${RUN_PACKAGES[@]}" libgtest-dev
  configure_and_build build -DSHADEKIT_BUILD_TESTS=ON -- \
    --target unit_tests library_tests trace_tests demo_call_tests
  exec ctest --test-dir build --output-on-failure -j "${TEST_JOBS:-4}" -L quick
fi
[ $# -eq 0 ] || { echo "usage: $0 [--quick]" >&2; exit 2; }
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The Windows build first: the wine-labelled tests run it under Wine.
scripts/build-win32.sh
configure_and_build build -DSHADEKIT_BUILD_TESTS=ON

ctest --test-dir build --output-on-failure -j "${TEST_JOBS:-4}"
# The same tests under ASan, UBSan and LeakSanitizer, then the fuzz inputs.
scripts/sanitize.sh
scripts/fuzz.sh --replay
