#!/usr/bin/env bash
# The start-up check itself: a program that never shows a window fails it
# within the window limit and a bounded wait, with the program's output, and
# neither the program nor a child of it that ignores SIGTERM is left running.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export STUBFORGE_GUARD_PIDS=$work/pids
cat >"$work/windowless" <<'SCRIPT'
#!/usr/bin/env bash
bash -c 'trap "" TERM; echo $$ >>"$0"; while :; do sleep 1; done' "$STUBFORGE_GUARD_PIDS" &
echo $$ >>"$STUBFORGE_GUARD_PIDS"
echo "windowless is up"
wait
SCRIPT
chmod +x "$work/windowless"

fail() {
  echo "$1" >&2
  cat "$work/output" >&2
  exit 1
}
started=$SECONDS
if STUBFORGE_WINDOW_TIMEOUT=5 timeout 150 bash "$here/check_startup.sh" "$work/windowless" >"$work/output" 2>&1; then
  fail "the check passed a program without a window"
fi
((SECONDS - started < 150)) || fail "the check did not end by itself"
grep -Fq "no window within 5 s" "$work/output" || fail "no reason given"
grep -Fqx "windowless is up" "$work/output" || fail "the program's output is not shown"
if command -v gdb >/dev/null; then
  grep -Fq "== the program, process" "$work/output" || fail "the program is not named"
  grep -Eq "^Thread [0-9]+ \(" "$work/output" || fail "no stacks shown"
fi
[ "$(wc -l <"$work/pids")" -eq 2 ] || fail "the program did not start its child"
# A killed process whose parent died too may linger as a zombie until it
# is reaped; it no longer runs.
while read -r pid; do
  state=$({ cut -d ' ' -f 3 <"/proc/$pid/stat"; } 2>/dev/null || echo gone)
  [ "$state" = gone ] || [ "$state" = Z ] || fail "process $pid outlived the check"
done <"$work/pids"
echo "ok"
