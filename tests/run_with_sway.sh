#!/usr/bin/env bash
# Runs a test inside a private headless sway session with XWayland and a session bus of its own,
# the way run_with_xvfb.sh gives one an X server. sway refuses to run as root: started as root, the
# session and the test run as the unprivileged user 65534, from copies in a private folder, since
# the build tree may sit where that user cannot reach it. Exits 77 when no session can start.
#
# Usage: run_with_sway.sh TEST PROGRAM [TEST ARGUMENTS...]
# The test finds its copy of PROGRAM in OSC_QUARNEL_PROGRAM, and the session in WAYLAND_DISPLAY,
# DISPLAY (XWayland), SWAYSOCK and DBUS_SESSION_BUS_ADDRESS.
set -euo pipefail

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# Second stage, as the session's user: the session around the test.
if [ "${1:-}" = --in-session ]; then
  shift
  config=$XDG_RUNTIME_DIR/sway.config
  session=$XDG_RUNTIME_DIR/session.env
  cat >"$config" <<END
xwayland force
output HEADLESS-1 resolution 1280x800
exec env > $session.part && mv $session.part $session
END
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$config" >"$XDG_RUNTIME_DIR/sway.log" 2>&1 &
  sway_pid=$!
  trap 'kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true' EXIT
  # sway runs the config's exec once it accepts clients.
  for _ in $(seq 200); do
    [ -s "$session" ] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$session" ]; then
    tail -n 5 "$XDG_RUNTIME_DIR/sway.log" >&2
    skip "sway could not start a headless session (its last lines above)"
  fi
  for name in WAYLAND_DISPLAY DISPLAY SWAYSOCK; do
    value=$(grep "^$name=" "$session" | cut -d= -f2-)
    [ -n "$value" ] || skip "the headless sway session has no $name"
    export "$name=$value"
  done
  status=0
  "$@" || status=$?
  exit "$status"
fi

[ $# -ge 2 ] || { echo "usage: $0 TEST PROGRAM [TEST ARGUMENTS...]" >&2; exit 2; }
for tool in sway swaymsg Xwayland wtype foot xev stdbuf dbus-run-session setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 755 "$work/bin"
mkdir -m 700 "$work/runtime" "$work/home" "$work/tmp"
cp "$0" "$1" "$2" "$work/bin/"
# A sanitizer's suppressions file must be readable by the session's user too. Its path is
# quoted (suppressions='...'), since the sanitizers split their options at spaces.
if [[ "${LSAN_OPTIONS:-}" =~ suppressions=(\'([^\']*)\'|\"([^\"]*)\"|([^:]*)) ]]; then
  cp "${BASH_REMATCH[2]}${BASH_REMATCH[3]}${BASH_REMATCH[4]}" "$work/bin/lsan.supp"
  LSAN_OPTIONS=${LSAN_OPTIONS/"${BASH_REMATCH[1]}"/"'$work/bin/lsan.supp'"}
fi
test=$work/bin/$(basename "$1")
program=$work/bin/$(basename "$2")
shift 2

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$work/runtime" "$work/home" "$work/tmp"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${as_user[@]}" true 2>/dev/null || skip "cannot switch to user 65534 (sway refuses root)"
fi

# The test starts in a folder its user may enter, not in the build tree it was started from.
cd "$work/home"
status=0
"${as_user[@]}" env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
  OSC_QUARNEL_PROGRAM="$program" \
  dbus-run-session -- "$work/bin/$(basename "$0")" --in-session "$test" "$@" || status=$?
exit "$status"
