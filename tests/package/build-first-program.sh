#!/usr/bin/env bash
# Builds examples/first_program.cpp the way another project would, by one of
# the routes a user has, into WORK_DIR, and prints the program's path.
#   installed      cmake --install of BUILD_DIR, then find_package(shadekit)
#   pkg-config     the same install, then examples/Makefile through pkg-config
#   subdirectory   add_subdirectory(platform) from another project
#   whole-tree     add_subdirectory of the whole tree with tests off
#   own-stb        tests/package/own-stb, a program that compiles stb_image
#                  itself, on the same install by find_package and by
#                  pkg-config; prints both programs' paths
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 ROUTE SOURCE_DIR BUILD_DIR WORK_DIR" >&2
  exit 2
fi
route=$1 source_dir=$2 build_dir=$3 work_dir=$4
rm -rf "$work_dir"
mkdir -p "$work_dir"
jobs=4

install_package() {
  cmake --install "$build_dir" --prefix "$work_dir/prefix" >/dev/null
}

case "$route" in
  installed)
    install_package
    cmake -S "$source_dir/examples" -B "$work_dir/build" -DCMAKE_PREFIX_PATH="$work_dir/prefix" >/dev/null
    cmake --build "$work_dir/build" -j "$jobs" >/dev/null
    ;;
  pkg-config)
    install_package
    mkdir -p "$work_dir/build"
    PKG_CONFIG_PATH="$work_dir/prefix/lib/pkgconfig" \
      make -s -C "$work_dir/build" -f "$source_dir/examples/Makefile" VPATH="$source_dir/examples" >/dev/null
    ;;
  subdirectory | whole-tree)
    whole=OFF
    [ "$route" = whole-tree ] && whole=ON
    cmake -S "$source_dir/tests/package/subdirectory" -B "$work_dir/build" \
      -DSHADEKIT_SOURCE_DIR="$source_dir" -DADD_WHOLE_TREE="$whole" >/dev/null
    cmake --build "$work_dir/build" -j "$jobs" --target first-program >/dev/null
    ;;
  own-stb)
    install_package
    own=$source_dir/tests/package/own-stb
    cmake -S "$own" -B "$work_dir/build" -DCMAKE_PREFIX_PATH="$work_dir/prefix" >/dev/null
    cmake --build "$work_dir/build" -j "$jobs" >/dev/null
    # As make would: the compiler and CXXFLAGS from the environment.
    # shellcheck disable=SC2046,SC2086
    ${CXX:-c++} ${CXXFLAGS:-} -std=c++20 -o "$work_dir/build/own-stb-pkg-config" "$own/main.cpp" \
      $(PKG_CONFIG_PATH="$work_dir/prefix/lib/pkgconfig" pkg-config --cflags --libs shadekit)
    echo "$work_dir/build/own-stb"
    echo "$work_dir/build/own-stb-pkg-config"
    exit 0
    ;;
  *)
    echo "unknown route: $route" >&2
    exit 2
    ;;
esac
echo "$work_dir/build/first-program"
