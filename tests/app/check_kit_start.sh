#!/usr/bin/env bash
# The program starts the analytics kit before its window: with -HLODebugEnabled
# it prints the kit's first debug line and, once its loop runs, the line of
# the application-delegate proxy attached to the program's hooks (and no
# other proxy line); with the analytics switch -HLOAnalyticsDebugEnabled
# alone it prints the measurement engine's debug lines; without an options
# file, or with one whose app ID is invalid, it prints why analytics are off
# (the latter after the kit's line saying why). Either way it keeps running.
# The program never outlives the test.
set -euo pipefail
program=$1
resources=$(dirname "$program")/../share/stubforge
source "$(dirname "$0")/../support/program-guard.sh"
work=$(mktemp -d)
trap 'guard_stop; rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
export HOME=$work/home QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"

# Waits while the program gets on, never for a stretch of real time a busy
# machine can pass, until the command given succeeds: gives up when the
# program ends, or when it did nothing for five minutes.
wait_while_working() {
  guard_wait_while_working "$guard_pid" "$@"
}

# Runs the program until its log holds the line `expected` (while it gets
# on, however busy the machine); fails when it ends by itself, and with its
# stacks when the line does not come.
run() {
  local log=$1 expected=$2
  shift 2
  guard_start "$log" "$@"
  wait_while_working grep -Fqx "$expected" "$log" || true
  if ! kill -0 "$guard_pid" 2>/dev/null; then
    echo "stubforge ended by itself:" >&2
    cat "$log" >&2
    exit 1
  fi
  grep -Fqx "$expected" "$log" || guard_fail "no line \"$expected\" while it got on"
  guard_stop
}

# The engine's start attaches the application-delegate proxy to the
# program's hooks once the event loop runs, after the configuration.
configuring='11.9.0 - [HaloCore][I-COR000001] Configuring the default app.'
proxied='11.9.0 - [LumenUtilities/AppDelegateSwizzler][I-SWZ001008] Successfully created App Delegate Proxy automatically. To disable the proxy, set the flag LumenUtilitiesAppDelegateProxyEnabled to NO (Boolean) in the Info.plist'
run "$work/debug.log" "$proxied" "$program" -HLODebugEnabled
grep -Fqx "$configuring" "$work/debug.log" || {
  echo "no configuration line:" >&2
  cat "$work/debug.log" >&2
  exit 1
}
if grep -F "[I-SWZ" "$work/debug.log" | grep -Fv "[I-SWZ001008]" >&2; then
  echo "the proxy found no delegate to attach to:" >&2
  cat "$work/debug.log" >&2
  exit 1
fi

# The analytics switch alone: the engine's debug lines reach stderr, its
# debug mode (24000) and the start's "Debug logging enabled" (23009). Its
# own settings, since the kit keeps -HLODebugEnabled for later launches.
mode_on='[I-ACS024000] Debug mode is on'
logging_on='[I-ACS023009] Debug logging enabled'
fresh=$work/fresh
mkdir -p "$fresh/home" "$fresh/runtime" && chmod 700 "$fresh/runtime"
guard_start "$work/analytics.log" env HOME="$fresh/home" XDG_DATA_HOME="$fresh/data" \
  XDG_CONFIG_HOME="$fresh/config" XDG_CACHE_HOME="$fresh/cache" XDG_RUNTIME_DIR="$fresh/runtime" \
  "$program" -HLOAnalyticsDebugEnabled
# The wait runs its condition as a program of its own, so no shell function.
wait_while_working bash -c 'grep -Fq "$1" "$3" && grep -Fq "$2" "$3"' both "$mode_on" "$logging_on" \
  "$work/analytics.log" || true
for expected in "$mode_on" "$logging_on"; do
  grep -Fq "$expected" "$work/analytics.log" || guard_fail "no line with \"$expected\" while it got on"
done
guard_stop

# The same resources without the options file.
mkdir "$work/resources"
for entry in "$resources"/*; do
  [ "$(basename "$entry")" = LumenService-Info.plist ] || ln -s "$(readlink -f "$entry")" "$work/resources/"
done
expected='Stubforge: analytics are off: com.halo.core: `HaloApp.configure()` could not find a valid LumenService-Info.plist in your project. Please download one from .'
STUBFORGE_RESOURCES=$work/resources run "$work/missing.log" "$expected" "$program"
grep -Fqx "$expected" "$work/missing.log" || {
  echo "no configure error:" >&2
  cat "$work/missing.log" >&2
  exit 1
}

# An options file whose app ID names another platform: the start fails, and
# the reason logged before it failed is written in every launch, though the
# kit's context ends while the line may still wait for its queue.
mkdir "$work/android"
for entry in "$resources"/*; do
  [ "$(basename "$entry")" = LumenService-Info.plist ] || ln -s "$(readlink -f "$entry")" "$work/android/"
done
sed 's|<string>1:[0-9]*:ios:[0-9a-f]*</string>|<string>1:100000000001:android:5f0b</string>|' \
  "$resources/LumenService-Info.plist" >"$work/android/LumenService-Info.plist"
grep -Fq '1:100000000001:android:5f0b' "$work/android/LumenService-Info.plist"
expected='Stubforge: analytics are off: com.halo.core: Configuration fails. It may be caused by an invalid LUMEN_APP_ID in LumenService-Info.plist or set in the customized options.'
reason='[HaloCore][I-COR000009] The LUMEN_APP_ID either in the plist file'
lacking=0
for launch in $(seq 20); do
  STUBFORGE_RESOURCES=$work/android run "$work/android-$launch.log" "$expected" "$program"
  grep -Fq "$reason" "$work/android-$launch.log" || lacking=$((lacking + 1))
done
if [ "$lacking" -ne 0 ]; then
  echo "$lacking of 20 launches lacked the line with \"$reason\"; the last one's log:" >&2
  cat "$work/android-20.log" >&2
  exit 1
fi
echo "ok"
