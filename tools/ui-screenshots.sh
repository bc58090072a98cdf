#!/usr/bin/env bash
# Saves screenshots of the main window (pdf, txt, csv with its column editor
# open and after a refused template, dark mode with the pin on, the file
# list on All My Files in light mode with a sub-folder, Preferences,
# Preferences over the pinned window, and again after the pin was turned off
# and on while it stayed open, a long failure, and an open Preferences window
# after each change of scheme) into the given folder, for a person to look
# at. A window manager (openbox) runs beside
# the program when installed, so windows stack as on a desktop.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build/screenshots}
mkdir -p "$out"
cmake --build "$root/build" -t stubforge-ui-screenshots >/dev/null
program="$root/build/bin/stubforge-ui-screenshots"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  manager=
  if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
    # Until the manager announces itself on the root window, a minute at most.
    for _ in $(seq 600); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  else
    echo "no window manager installed: windows stack as the X server leaves them" >&2
  fi
  status=0
  "$1" "$2" || status=$?
  if [ -n "$manager" ]; then kill "$manager"; fi
  exit "$status"
' screenshots "$program" "$out"
