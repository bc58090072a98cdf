# Sourced by the test scripts that start the program (or a test program
# with a window): the program runs in a session of its own, so that it and
# anything it forks can be found and ended, and it never outlives the
# script, whether the script passes, fails or is stopped. A script that gives
# up on it prints its stacks (through gdb, where installed) and its log.
#
#   guard_start LOG PROGRAM [ARGUMENT…]   starts it; sets guard_pid
#   guard_wait_while_working [--stall SECONDS] PID [COMMAND [ARGUMENT…]]
#                                         waits while PID gets on until
#                                         COMMAND succeeds (or, without one,
#                                         PID ends); 1 when it ended or
#                                         stopped getting on first
#   guard_fail WHAT                       prints WHAT, stacks and log; ends it
#   guard_stop                            ends it and everything it started
#   guard_run LOG PROGRAM [ARGUMENT…]     runs a test program to its end,
#                                         while it gets on; prints its log
#                                         and exits with its status

guard_pid=
guard_log=
guard_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The live processes of the program's session, the program first.
guard_members() {
  local stat line fields
  [ -n "$guard_pid" ] || return 0
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the command name, which may hold blanks and parentheses:
    # state, parent, process group, session.
    read -r -a fields <<<"${line##*) }"
    if [ "${fields[3]}" = "$guard_pid" ] && [ "${fields[0]}" != Z ]; then
      echo "${stat//[!0-9]/}"
    fi
  done | sort -n
}

# Kills the session and waits (ten seconds at most) until none of it runs.
guard_stop() {
  local member members tick
  [ -n "$guard_pid" ] || return 0
  for ((tick = 0; tick < 100; ++tick)); do
    kill -KILL -- "-$guard_pid" 2>/dev/null || true
    members=$(guard_members)
    [ -n "$members" ] || break
    for member in $members; do
      kill -KILL "$member" 2>/dev/null || true
    done
    sleep 0.1
  done
  wait "$guard_pid" 2>/dev/null || true
  guard_pid=
}

guard_start() {
  guard_log=$1
  shift
  # Not a group leader as a job of a script, so setsid makes the session in
  # place: the program's pid is its session's and its group's.
  setsid "$@" >"$guard_log" 2>&1 </dev/null &
  guard_pid=$!
}

# One wait for every script: stubforge-wait-while-working, which watches the
# CPU time and the bytes read and written of PID and what it started, never
# a stretch of real time a busy machine can pass.
guard_wait_while_working() {
  "${STUBFORGE_WAIT_WHILE_WORKING:?the test environment names stubforge-wait-while-working}" "$@"
}

guard_fail() {
  echo "$1" >&2
  # The program's stacks and those of what it started, and on an X server
  # the server's and the window manager's state.
  [ -z "$guard_pid" ] || bash "$guard_here/display-state.sh" "$guard_pid" >&2
  if [ -n "$guard_log" ] && [ -f "$guard_log" ]; then
    echo "== the program's output" >&2
    tail -n 200 "$guard_log" >&2
  fi
  guard_stop
  exit 1
}

trap 'exit 143' TERM
trap 'exit 130' INT

guard_run() {
  local log=$1 status=0
  shift
  guard_start "$log" "$@"
  guard_wait_while_working "$guard_pid" || guard_fail "$(basename "$1") stopped getting on"
  wait "$guard_pid" || status=$?
  guard_pid=
  cat "$log"
  exit "$status"
}
