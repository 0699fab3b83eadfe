#!/usr/bin/env bash
# Runs a command on a virtual screen of its own (Xvfb) and returns the command's exit status.
# Usage: scripts/virtual-screen.sh COMMAND [ARGS...]
#   ZAVRU_SCREEN=WxHxD   the screen's size and depth (default 1280x1024x24)
#
# Xvfb picks the display number itself (-displayfd): it takes the first number whose sockets it
# can really open, the abstract one included, and names it only once it accepts connections.
# (Guessing the number from the lock files in /tmp, as xvfb-run -a does, can hand a client a
# display that another X server holds where /tmp is not shared, or one that is not up yet.)
# The server never resets (-noreset): by default it resets whenever its last client leaves, and a
# client that connects in that moment (the program under test, after a helper that set a root
# window property and left) is turned away. Only clients holding this run's cookie get in, and
# nothing listens on TCP.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zavru-screen.XXXXXX")
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cookie=$(mcookie)
# The server accepts every cookie in its file, whatever display the entry names.
xauth -q -f "$dir/server.auth" add :0 . "$cookie" 2>/dev/null
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -screen 0 "${ZAVRU_SCREEN:-1280x1024x24}" -nolisten tcp -noreset -auth "$dir/server.auth" \
  3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r -t 30 display <"$dir/displayfd" || true
if ! [[ "$display" =~ ^[0-9]+$ ]] || ! kill -0 "$xvfb" 2>/dev/null; then
  echo "virtual-screen: Xvfb did not start; its output:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display" XAUTHORITY="$dir/Xauthority"
xauth -q add "$DISPLAY" . "$cookie" 2>/dev/null
rc=0
"$@" || rc=$?
exit "$rc"
