#!/bin/sh
# The Wine prefix the Wine tests share, made anew for each test run:
#   wine-prefix.sh create DIR | remove DIR
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No prompts to install Mono or Gecko, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No display: the prefix must not depend on one, and each test brings its own.
unset DISPLAY WAYLAND_DISPLAY
if [ -d "$prefix" ]; then
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$prefix"
fi
if [ "$action" = create ]; then
  wineboot -i
  wineserver -w
  test -f "$prefix/system.reg"
fi
