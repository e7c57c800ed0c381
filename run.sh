#!/usr/bin/env bash
# Builds the demo and runs it in build/bin, where it finds its shaders and model.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${RUN_PACKAGES[@]}"
build_project -DPLATFORM_BUILD_TESTS=OFF
cd build/bin
exec ./shader-demo
