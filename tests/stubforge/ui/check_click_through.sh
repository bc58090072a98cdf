#!/usr/bin/env bash
# Runs the click-through test, the program whole, on a real X server with a
# window manager (check_window_manager.sh), in folders of its own, with a
# file manager that only counts its calls: a recording xdg-open first on
# PATH and no session bus, as check_desktop.sh has it.
set -euo pipefail
program=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/data" "$work/config" "$work/cache"
cat >"$work/bin/xdg-open" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$*" >>"$STUBFORGE_XDG_OPEN_RECORD"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH" STUBFORGE_XDG_OPEN_RECORD="$work/xdg-open.log"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
# Qt picks a desktop's own opener when it knows the desktop.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
bash "$here/check_window_manager.sh" "$program" "$@"
