#!/usr/bin/env bash
# Builds the 32-bit Windows demo (Win32 + Direct3D 9) with mingw-w64 into
# build-win32/, with build-win32/bin/shader-demo.exe next to the files it
# reads. The shaders are compiled and assembled by a host build of the tools
# in build-win32-tools/. Also installs Wine, for running it on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  # ensure_packages updates the lists only when something is missing, which
  # wine32:i386 then is.
fi
ensure_packages "${RUN_PACKAGES[@]}" "${WIN32_BUILD_PACKAGES[@]}" "${WIN32_RUN_PACKAGES[@]}"

configure_and_build build-win32-tools -DSHADEKIT_BUILD_TESTS=OFF -- --target shader-assembler shader-compiler
configure_and_build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DSHADEKIT_BUILD_TESTS=OFF -DSHADEKIT_HOST_TOOLS_DIR="$PWD/build-win32-tools/bin"

# Installed as on Linux: header, libraries, the CMake package and the
# pkg-config file for a mingw-w64 toolchain, the programs and the demo's files.
cmake --install build-win32 --prefix "$PWD/build-win32/install" >/dev/null
# The Windows programs with the files they read, in one folder ready to zip.
programs=build-win32/shadekit-windows
rm -rf "$programs"
mkdir -p "$programs"
cp build-win32/install/bin/*.exe build-win32/install/share/shadekit/demo/* "$programs/"
echo "Windows programs: $programs/ ($(cd "$programs" && echo *))"
