#!/usr/bin/env bash
# Runs a command on a virtual screen (Xvfb) with a private D-Bus session and the accessibility
# bus, so that a program can drive the client as an assistive tool would.
# Usage: scripts/headless-session.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${ZAVRU_IN_HEADLESS_SESSION:-}" ]; then
  export ZAVRU_IN_HEADLESS_SESSION=1
  exec "$(dirname "$0")/virtual-screen.sh" dbus-run-session -- "$0" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill $bus 2>/dev/null || true' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
sleep 0.5
"$@"
