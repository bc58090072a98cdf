#!/usr/bin/env bash
# Runs a window test on a real X server of its own with a window manager (openbox)
# managing its windows, as on a desktop; arguments after the program go to
# it. A test that stops getting on fails with its stacks; it never outlives
# this script.
set -euo pipefail
program=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${STUBFORGE_WM_WORK:-}" ]; then
  command -v openbox >/dev/null || { echo "openbox is not installed: run ./dev setup" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
  unset QT_QPA_PLATFORM
  STUBFORGE_WM_WORK=$work bash "$here/../../support/x-server.sh" 1366x768x24 bash "$here/check_window_manager.sh" "$program" "$@"
  exit
fi

# On the X server.
openbox --sm-disable >"$STUBFORGE_WM_WORK/openbox.log" 2>&1 &
manager=$!
trap 'kill "$manager" 2>/dev/null || true' EXIT
# The test's waits count the window manager's work as progress, beside the
# server's.
export STUBFORGE_DISPLAY_PIDS="${STUBFORGE_DISPLAY_PIDS:-} $manager"
source "$here/../../support/program-guard.sh"
# Until the manager announces itself on the root window, while it gets on.
if ! guard_wait_while_working "$manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'; then
  echo "the window manager ended or did not start; its output:" >&2
  cat "$STUBFORGE_WM_WORK/openbox.log" >&2
  exit 1
fi
# What reaches openbox while it starts (a client's map request among it)
# it may read into a queue of its own that its main loop looks at only when
# the next event comes: a window mapped then waits for good, with nothing
# else to come. The test starts once openbox has managed a window of ours
# and let it go; each look changes a root property openbox watches, so a
# request it read early is handled.
nudge='xprop -root -f _STUBFORGE_WM_NUDGE 32c -set _STUBFORGE_WM_NUDGE 1 && xprop -root _NET_CLIENT_LIST'
xmessage -name stubforge-wm-probe -geometry +0+0 probe >/dev/null 2>&1 &
probe=$!
trap 'kill "$probe" 2>/dev/null || true; kill "$manager" 2>/dev/null || true' EXIT
if ! guard_wait_while_working "$manager" bash -c "{ $nudge; } | grep -q 0x"; then
  echo "the window manager ended or did not manage a window; its output:" >&2
  cat "$STUBFORGE_WM_WORK/openbox.log" >&2
  exit 1
fi
kill "$probe" 2>/dev/null || true
wait "$probe" 2>/dev/null || true
if ! guard_wait_while_working "$manager" bash -c "! { $nudge; } | grep -q 0x"; then
  echo "the window manager ended or kept a window that went; its output:" >&2
  cat "$STUBFORGE_WM_WORK/openbox.log" >&2
  exit 1
fi
xprop -root -remove _STUBFORGE_WM_NUDGE
trap 'guard_stop; kill "$manager" 2>/dev/null || true' EXIT
guard_run "$STUBFORGE_WM_WORK/test.log" "$program" "$@"
