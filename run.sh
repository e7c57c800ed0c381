#!/usr/bin/env bash
# Builds the demo and runs it in build/bin, where it finds its shaders and model.
# With no display it runs the demo on a private Xvfb for five seconds instead
# and leaves some of its frames and a contact sheet of them in
# build/run-without-display/.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}"
configure_and_build build -DSHADEKIT_BUILD_TESTS=OFF

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${SDL_VIDEODRIVER:-}" ]; then
  cd build/bin
  exec ./shader-demo
fi

ensure_packages "${HEADLESS_RUN_PACKAGES[@]}"
exec scripts/run-without-display.sh build/bin build/run-without-display
