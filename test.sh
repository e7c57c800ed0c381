#!/usr/bin/env bash
# Builds everything and runs every test through ctest; the tests that need a
# display start private Xvfb servers of their own. Then the sanitizer build of
# every test and each fuzzer over its saved inputs (no timed fuzzing: that is
# scripts/fuzz.sh SECONDS).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The Windows build first: the wine-labelled tests run it under Wine.
scripts/build-win32.sh
build_project -DSHADEKIT_BUILD_TESTS=ON

ctest --test-dir build --output-on-failure -j "${TEST_JOBS:-4}"
# The same tests under ASan, UBSan and LeakSanitizer, then the fuzz inputs.
scripts/sanitize.sh
scripts/fuzz.sh --replay
