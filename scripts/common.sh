# Shared by run.sh and test.sh: installs what is missing, configures, builds.

# Debian packages the program needs to build and run.
RUN_PACKAGES=(cmake g++ make pkg-config libsdl2-dev libmojoshader-dev libfontconfig-dev
  libfreetype-dev libstb-dev nlohmann-json3-dev fonts-ipafont-gothic libgl1-mesa-dri libglx-mesa0)
# What run.sh needs on top where there is no display: a virtual X server, and
# ImageMagick's montage for the contact sheet of the frames.
HEADLESS_RUN_PACKAGES=(xvfb xauth imagemagick)
# What the tests need on top: GoogleTest, a virtual X server, input from
# xdotool, and montage for the run without a display.
TEST_PACKAGES=(libgtest-dev xvfb xauth xdotool libx11-dev imagemagick)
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

# Configures and builds into build/ (warnings are errors under CI: CMakeLists.txt
# decides that from CI in the environment).
build_project() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
  cmake --build build -j "$(nproc)"
}
