#!/usr/bin/env bash
# The program starts on a real X server, shows its window, keeps running,
# and ends cleanly when the user quits with Ctrl+Q. A window that does not
# show while the program gets on (it does nothing for
# STUBFORGE_WINDOW_TIMEOUT seconds, 300) fails the test with the program's
# stacks and output, and the program never outlives the test.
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
limit=${STUBFORGE_WINDOW_TIMEOUT:-300}
guard_wait_while_working --stall "$limit" "$guard_pid" bash -c \
  'xdotool search --onlyvisible --name "^Stubforge$" 2>/dev/null | grep -q .' ||
  { kill -0 "$guard_pid" 2>/dev/null || guard_fail "stubforge ended before its window showed"
    guard_fail "no window within $limit s of nothing done"; }
window=$(xdotool search --onlyvisible --name '^Stubforge$' 2>/dev/null | head -n 1)
echo "window $window"
sleep 1
kill -0 "$guard_pid" 2>/dev/null || guard_fail "stubforge ended by itself"
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
guard_wait_while_working "$guard_pid" || guard_fail "stubforge did not quit while it got on"
status=0
wait "$guard_pid" || status=$?
guard_pid=
echo "exit status $status"
[ "$status" -eq 0 ] || cat "$STUBFORGE_STARTUP_WORK/program.log" >&2
exit "$status"
