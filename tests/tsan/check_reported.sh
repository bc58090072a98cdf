#!/bin/bash
# Runs a program that holds a planted race under the project's suppression
# file and passes only when the race checker reports it.
set -u
program=$1
suppressions=$2
output=$(TSAN_OPTIONS="suppressions=$suppressions exitcode=66 halt_on_error=0" "$program" 2>&1)
status=$?
if [ "$status" -ne 66 ] || ! grep -q "WARNING: ThreadSanitizer" <<<"$output"; then
  echo "the race planted in $(basename "$program") went unreported (exit $status):"
  echo "$output"
  exit 1
fi
echo "reported, as it must be:"
grep -m1 "WARNING: ThreadSanitizer" <<<"$output"
