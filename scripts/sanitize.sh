#!/usr/bin/env bash
# Builds every test with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer into build-asan/ (Debug, gcc) and runs them all through ctest.
# Any report fails the run: UBSan does not recover, and leaks fail the
# process that leaked. Leaks inside the system's X, GL and font libraries,
# which keep caches for the life of the process, are suppressed by
# scripts/lsan-suppressions.txt; nothing of the project's own is.
#
#   scripts/sanitize.sh                    # everything
#   scripts/sanitize.sh -R Model           # extra arguments go to ctest
#   scripts/sanitize.sh --run COMMAND...   # COMMAND instead of ctest, same set-up
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

build_dir=build-asan
sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
BUILD_TYPE=Debug configure_and_build "$build_dir" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DSHADEKIT_BUILD_TESTS=ON

# The children the tests start (the demo, the tools, the soak) inherit these.
# What the caller sets in ASAN_OPTIONS comes last and wins.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Mesa's software GL driver is loaded and unloaded again by libGLX_mesa at
# display close, leaving its own caches unreachable and their call stacks
# unnamed (no library to match a suppression against). Loaded from the start,
# it stays loaded and its caches stay reachable. It must come before the
# sanitizer runtime then, which that runtime would otherwise refuse.
dri_driver=/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so
[ -f "$dri_driver" ] || dri_driver=
if [ -n "$dri_driver" ]; then
  export LD_PRELOAD="$dri_driver${LD_PRELOAD:+:$LD_PRELOAD}"
  ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
fi
# Some tests run the demo as the user nobody, who may not be able to enter
# the checkout (a clone inside a private temporary folder): the suppressions
# go where every user can read them.
suppressions=$(mktemp /tmp/lsan-suppressions.XXXXXX)
trap 'rm -f "$suppressions"' EXIT
cp scripts/lsan-suppressions.txt "$suppressions"
chmod 644 "$suppressions"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Programs the tests build against the sanitized libraries (the package
# routes) must link the sanitizer runtime too; CMake and make both read this.
export CXXFLAGS="$sanitizers${CXXFLAGS:+ $CXXFLAGS}"
if [ "${1:-}" = "--run" ]; then
  shift
  exec "$@"
fi
# The Windows build that the wine tests run is not instrumented, and its
# 32-bit processes cannot take the preload above.
ctest --test-dir "$build_dir" --output-on-failure -j "${TEST_JOBS:-4}" -LE wine "$@"
