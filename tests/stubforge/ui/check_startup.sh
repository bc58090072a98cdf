#!/usr/bin/env bash
# The program starts on a real X server, shows its window, keeps running,
# and ends cleanly when the user quits with Ctrl+Q. A window that does not
# show within STUBFORGE_WINDOW_TIMEOUT seconds (120) fails the test with the
# program's stacks and output, and the program never outlives the test.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${STUBFORGE_STARTUP_WORK:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM
  STUBFORGE_STARTUP_WORK=$work bash "$here/../../support/x-server.sh" 1280x800x24 bash "$here/check_startup.sh" "$program"
  exit
fi

# On the X server.
source "$here/../../support/program-guard.sh"
trap guard_stop EXIT
guard_start "$STUBFORGE_STARTUP_WORK/program.log" "$program"
limit=${STUBFORGE_WINDOW_TIMEOUT:-120}
window=
until [ -n "$window" ]; do
  kill -0 "$guard_pid" 2>/dev/null || guard_fail "stubforge ended before its window showed"
  ((SECONDS < limit)) || guard_fail "no window within $limit s"
  sleep 0.5
  window=$(xdotool search --onlyvisible --name '^Stubforge$' 2>/dev/null | head -n 1 || true)
done
echo "window $window"
sleep 1
kill -0 "$guard_pid" 2>/dev/null || guard_fail "stubforge ended by itself"
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
status=0
guard_wait 60 || status=$?
[ "$status" -ne 124 ] || guard_fail "stubforge did not quit within 60 s"
echo "exit status $status"
[ "$status" -eq 0 ] || cat "$STUBFORGE_STARTUP_WORK/program.log" >&2
exit "$status"
