#!/usr/bin/env bash
# Runs a command on an X server of its own, for the tests that need a real
# one:
#
#   x-server.sh WIDTHxHEIGHTxDEPTH COMMAND [ARGUMENT…]
#
# The command gets DISPLAY and XAUTHORITY and its exit status is the
# script's. Unlike `xvfb-run -a`, which picks the first display without a
# lock file and so lets two tests started at once pick the same one, the
# server takes a free display itself (-displayfd) and says which. Its key
# lives in a folder of this script's own, and the server never outlives the
# script, even one that is killed.
set -euo pipefail
screen=$1
shift

folder=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

export XAUTHORITY=$folder/Xauthority
cookie=$(mcookie)
# The server accepts every key in its file, whatever display an entry names;
# a client looks its key up by display, so that entry is added once the
# server has chosen one.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null
mkfifo "$folder/display"
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$XAUTHORITY" \
  3>"$folder/display" >"$folder/server.log" 2>&1 </dev/null &
server=$!
number=
read -r -t 120 number <"$folder/display" || true
if [ -z "$number" ]; then
  echo "x-server.sh: Xvfb did not start within 120 s" >&2
  cat "$folder/server.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=:$number
# A window test's waits count the server's work as progress, and a wait
# that gives up reports the server's state and its log.
export STUBFORGE_DISPLAY_PIDS=$server STUBFORGE_X_SERVER_LOG=$folder/server.log
export STUBFORGE_DISPLAY_REPORT=$(cd "$(dirname "$0")" && pwd)/display-state.sh

status=0
"$@" || status=$?
exit "$status"
