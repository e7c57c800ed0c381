#!/usr/bin/env bash
# Builds everything and runs every test through ctest, on a private virtual
# X display unless TEST_DISPLAY names one to use.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The Windows build first: the wine-labelled tests run it under Wine.
scripts/build-win32.sh
build_project -DPLATFORM_BUILD_TESTS=ON

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT
if [ -n "${TEST_DISPLAY:-}" ]; then
  export DISPLAY="$TEST_DISPLAY"
else
  # Xvfb writes the number of a free display to fd 3 once it is ready.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display_number=$(tr -dc 0-9 <"$display_file")
  rm -f "$display_file"
  [ -n "$display_number" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display_number"
fi
ctest --test-dir build --output-on-failure -j "${TEST_JOBS:-4}"
