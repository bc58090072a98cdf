#!/usr/bin/env bash
# Prints what a window test stood still on, for a wait that gave up: the
# stacks and kernel state of the program and of what it started, of the X
# server and the window manager (STUBFORGE_DISPLAY_PIDS), what the server
# has of the program's windows, and the ends of the server's and the
# window manager's logs.
#
#   display-state.sh PROGRAM_PID [WINDOW_ID…]
#
# Without window ids, the windows that name PROGRAM_PID as their process.
# Every look is bounded: a server that stands still must not hold the test
# that reports it. Prints on stdout; its status is always 0.
set -uo pipefail
program=$1
shift

bounded() {
  timeout -k 5 "${bound:-30}" "$@" </dev/null 2>&1
}

# The processes PROGRAM_PID started, and those they started, with the rest
# of its session when it leads one (a process whose parent ended); not this
# report, which the program may have started.
others() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the command name, which may hold blanks and parentheses:
    # state, parent, process group, session.
    read -r -a fields <<<"${line##*) }"
    echo "${stat//[!0-9]/} ${fields[1]} ${fields[3]} ${fields[0]}"
  done | awk -v program="$program" -v report=$$ '
    { parent[$1] = $2; session[$1] = $3; state[$1] = $4 }
    END {
      for (pid in parent) {
        if (pid == program || state[pid] == "Z") continue
        keep = session[pid] == program
        for (at = parent[pid]; !keep && at > 1; at = parent[at]) {
          if (at == report) break
          keep = at == program
        }
        for (at = pid; keep && at > 1; at = parent[at]) keep = at != report
        if (keep) print pid
      }
    }' | sort -n
}

# Each thread's state, where in the kernel it sleeps and the call it is in.
kernel_state() {
  local task line name state
  for task in /proc/"$1"/task/*; do
    { read -r line <"$task/stat"; } 2>/dev/null || continue
    name=${line#*(}
    name=${name%) *}
    state=${line##*) }
    state=${state%% *}
    echo "  thread ${task##*/} ($name): state $state, wchan $(cat "$task/wchan" 2>/dev/null || echo ?)," \
      "syscall $(cut -d' ' -f1 "$task/syscall" 2>/dev/null || echo ?)"
  done
}

describe() {
  local pid=$1 what=$2
  if [ ! -e "/proc/$pid" ]; then
    echo "== $what $pid has ended"
    return
  fi
  echo "== $what $pid ($({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null))"
  kernel_state "$pid"
  if command -v gdb >/dev/null; then
    # A large program's symbols take gdb long to read on a busy core.
    bound=180 bounded gdb -q -batch -nx -p "$pid" -ex 'thread apply all bt' | grep -v -e '^\[New LWP' -e '^\[Thread debugging' \
      -e '^Using host libthread_db' -e '^\[Inferior .* detached\]' -e 'No such file or directory\.$'
    # gdb stops what it attaches to; cut short, it may leave it stopped.
    kill -CONT "$pid" 2>/dev/null
  else
    echo "  (no gdb here to print its stacks)"
  fi
}

describe "$program" "the program, process"
count=0
for pid in $(others); do
  ((++count <= 4)) || break
  describe "$pid" "a process the program started,"
done
for pid in ${STUBFORGE_DISPLAY_PIDS:-}; do
  describe "$pid" "the X server or window manager, process"
done

if [ -z "${DISPLAY:-}" ]; then
  echo "== no X server (DISPLAY is not set)"
  exit 0
fi
echo "== the windows of the X server $DISPLAY"
bounded xwininfo -root -tree
echo "== the root window's properties"
bounded xprop -root
windows=("$@")
if [ ${#windows[@]} -eq 0 ]; then
  for id in $(bounded xwininfo -root -tree | grep -o '^ *0x[0-9a-f]*' | head -n 400); do
    if bounded xprop -id "$id" _NET_WM_PID | grep -q "= $program\$"; then
      windows+=("$id")
    fi
  done
fi
for id in "${windows[@]}"; do
  echo "== window $id"
  bounded xwininfo -all -id "$id"
  bounded xprop -id "$id"
done
for log in "${STUBFORGE_X_SERVER_LOG:-}" "${STUBFORGE_WM_WORK:+$STUBFORGE_WM_WORK/openbox.log}"; do
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "== the end of $log"
    tail -n 50 "$log"
  fi
done
exit 0
