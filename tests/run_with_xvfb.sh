#!/usr/bin/env bash
# Runs a command on a private X server that lives exactly as long as the command. Its screen is
# 1280x800 at 24 bits, or XVFB_SCREEN (WIDTHxHEIGHTxDEPTH).
set -euo pipefail

display_file=$(mktemp)
# A key repeats only after 5 s held: a test's single press (xdotool key) is one press also when
# a loaded machine holds it down past the usual 660 ms; the suites of held keys set their rate.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x800x24}" -ardelay 5000 -nolisten tcp \
  3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT

# Xvfb writes its display number once it accepts connections.
for _ in $(seq 200); do
  [ -s "$display_file" ] && break
  sleep 0.05
done
display=$(head -n 1 "$display_file")
if [ -z "$display" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
# Without WAYLAND_DISPLAY, so that the program listens to this X server, not to /dev/input.
DISPLAY=":$display" env -u WAYLAND_DISPLAY "$@"
