#!/usr/bin/env bash
# Builds the 32-bit Windows demo (Win32 + Direct3D 9) with mingw-w64 into
# build-win32/, with build-win32/bin/shader-demo.exe next to the files it
# reads. The shaders are assembled by a host build of the tools in
# build-win32-tools/. Also installs Wine, for running it on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# The cross compiler, the Windows headers and import libraries (stb comes
# with the run packages: its headers serve both builds).
WIN32_BUILD_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev)
# 32-bit Wine with Mesa's 32-bit OpenGL under it, the font its GDI finds by
# name, and the virtual display and input of the tests.
WIN32_RUN_PACKAGES=(wine wine32:i386 libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 fonts-ipafont-gothic
  xvfb xauth xdotool)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  # ensure_packages updates the lists only when something is missing, which
  # wine32:i386 then is.
fi
ensure_packages "${RUN_PACKAGES[@]}" "${WIN32_BUILD_PACKAGES[@]}" "${WIN32_RUN_PACKAGES[@]}"

build_type="${BUILD_TYPE:-RelWithDebInfo}"

cmake -S . -B build-win32-tools -DCMAKE_BUILD_TYPE="$build_type" -DSHADEKIT_BUILD_TESTS=OFF >/dev/null
cmake --build build-win32-tools -j "$(nproc)" --target shader-assembler

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE="$build_type" -DSHADEKIT_BUILD_TESTS=OFF \
  -DSHADEKIT_HOST_TOOLS_DIR="$PWD/build-win32-tools/bin" >/dev/null
cmake --build build-win32 -j "$(nproc)"

# Installed as on Linux: header, libraries, the CMake package and the
# pkg-config file for a mingw-w64 toolchain, the programs and the demo's files.
cmake --install build-win32 --prefix "$PWD/build-win32/install" >/dev/null
# The Windows programs with the files they read, in one folder ready to zip.
programs=build-win32/shadekit-windows
rm -rf "$programs"
mkdir -p "$programs"
cp build-win32/install/bin/*.exe build-win32/install/share/shadekit/demo/* "$programs/"
echo "Windows programs: $programs/ ($(cd "$programs" && echo *))"
