#!/usr/bin/env bash
# Runs the demo in BIN_DIR on a private Xvfb display for SECONDS (5 unless
# given) and leaves every 30th frame and a contact sheet of them in OUT_DIR.
# For machines with no display; run.sh calls it. Needs Xvfb and montage.
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ $# -lt 2 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR [SECONDS]" >&2
  exit 2
fi
bin_dir=$1
out_dir=$2
seconds=${3:-5}

echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running the demo" \
  "on a private virtual display for $seconds seconds."
rm -rf "$out_dir"
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

start_private_display

# Every 30th frame (half a second at 60 Hz), up to well past the run's end.
(
  cd "$bin_dir"
  SHADEKIT_CAPTURE_DIR="$out_dir" SHADEKIT_CAPTURE_FRAMES="$(seq -s, 30 30 1800)" \
    exec ./shader-demo
) &
demo_pid=$!
sleep "$seconds"
# SDL turns SIGTERM into a quit event: the demo leaves its loop as when its
# window is closed.
kill -TERM "$demo_pid" 2>/dev/null || true
status=0
wait "$demo_pid" || status=$?
[ "$status" -eq 0 ] || echo "The demo ended with status $status." >&2

frames=()
while IFS= read -r frame; do frames+=("$frame"); done < <(ls -v "$out_dir"/frame-*.png 2>/dev/null)
if [ ${#frames[@]} -eq 0 ]; then
  echo "The demo wrote no frames into $out_dir." >&2
  exit 1
fi
montage "${frames[@]}" -tile 5x -geometry 256x192+4+4 -background '#202020' -depth 8 "$out_dir/contact-sheet.png"
echo "Wrote ${#frames[@]} frames (frame-N.png, every 30th) and contact-sheet.png into $out_dir"
