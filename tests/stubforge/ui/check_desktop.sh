#!/usr/bin/env bash
# Runs the desktop hand-off test on a real X server with a recording
# xdg-open first on PATH (one that can be made to fail) and no session bus to reach a file manager. A test
# still running after four minutes fails with its stacks; it never outlives
# this script.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${STUBFORGE_DESKTOP_WORK:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/bin" "$work/runtime" && chmod 700 "$work/runtime"
  # It ends with the status a test writes into the file beside the record,
  # as xdg-open does when no program is set up (3); with 0 otherwise.
  cat >"$work/bin/xdg-open" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$*" >>"$STUBFORGE_XDG_OPEN_RECORD"
if [ -f "$STUBFORGE_XDG_OPEN_RECORD.status" ]; then
  exit "$(cat "$STUBFORGE_XDG_OPEN_RECORD.status")"
fi
SCRIPT
  chmod +x "$work/bin/xdg-open"
  export PATH="$work/bin:$PATH" STUBFORGE_XDG_OPEN_RECORD="$work/xdg-open.log" XDG_RUNTIME_DIR="$work/runtime"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
  # Qt picks a desktop's own opener when it knows the desktop.
  unset QT_QPA_PLATFORM XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
  STUBFORGE_DESKTOP_WORK=$work bash "$here/../../support/x-server.sh" 1280x800x24 bash "$here/check_desktop.sh" "$program"
  exit
fi

# On the X server.
source "$here/../../support/program-guard.sh"
trap guard_stop EXIT
guard_run "$STUBFORGE_DESKTOP_WORK/test.log" "$program"
