# Shared by every script: the Debian packages each job needs (written here
# once), installing what is missing, configuring and building a build folder,
# and a private virtual X display.

# Debian packages the program needs to build and run.
RUN_PACKAGES=(cmake g++ make pkg-config libsdl2-dev libmojoshader-dev libfontconfig-dev
  libfreetype-dev libstb-dev nlohmann-json3-dev fonts-ipafont-gothic libgl1-mesa-dri libglx-mesa0)
# What run.sh needs on top where there is no display: a virtual X server, and
# ImageMagick's montage for the contact sheet of the frames.
HEADLESS_RUN_PACKAGES=(xvfb xauth imagemagick)
# What the tests need on top: GoogleTest, a virtual X server, input from
# xdotool, and montage for the run without a display.
TEST_PACKAGES=(libgtest-dev xvfb xauth xdotool libx11-dev imagemagick)
# The Windows build: the cross compiler, the Windows headers and import
# libraries (stb comes with the run packages: its headers serve both builds).
WIN32_BUILD_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev)
# Running it here: 32-bit Wine with Mesa's 32-bit OpenGL under it, the font
# its GDI finds by name, and the virtual display and input of the tests.
WIN32_RUN_PACKAGES=(wine wine32:i386 libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386
  fonts-ipafont-gothic xvfb xauth xdotool)
# The fuzzers: clang with libFuzzer's runtime, and llvm-symbolizer for
# readable reports.
FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)
# The benchmarks and what they measure against.
BENCH_PACKAGES=(libbenchmark-dev libassimp-dev libfast-float-dev libx11-dev libxdamage-dev xvfb
  xauth mesa-utils)
# What bench.sh needs on top for the side-by-side run against the peer engine
# (../shared/peer/compare.sh): Irrlicht, /usr/bin/time, xdpyinfo, xdotool and
# ImageMagick for the pictures.
PEER_BENCH_PACKAGES=(libirrlicht-dev time x11-utils xdotool imagemagick python3)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are not installed yet; quiet when all are there.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# configure_and_build DIR [CMAKE_ARGUMENTS...] [-- BUILD_ARGUMENTS...]
# Configures DIR from this tree (BUILD_TYPE, RelWithDebInfo unless set) and
# builds it; what follows "--" goes to the build (--target NAME). Warnings are
# errors under CI: cmake/warnings.cmake decides that from CI in the environment.
configure_and_build() {
  local dir=$1 configure=() build=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  build=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${build[@]}"
}

# Starts a private Xvfb on a free display, exports DISPLAY and stops the
# server when the script exits (its EXIT trap; a script that sets its own
# calls stop_private_display there). Returns non-zero when it does not start.
start_private_display() {
  local display_file
  display_file=$(mktemp)
  # Xvfb writes the number of the display it found free to the descriptor it is given.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  PRIVATE_DISPLAY_PID=$!
  trap stop_private_display EXIT
  for _ in $(seq 200); do
    [ -s "$display_file" ] && break
    sleep 0.05
  done
  local number
  number=$(tr -dc 0-9 <"$display_file")
  rm -f "$display_file"
  if [ -z "$number" ]; then
    echo "Xvfb did not start." >&2
    return 1
  fi
  export DISPLAY=":$number"
}

stop_private_display() {
  [ -n "${PRIVATE_DISPLAY_PID:-}" ] && kill "$PRIVATE_DISPLAY_PID" 2>/dev/null
  PRIVATE_DISPLAY_PID=
  true
}
