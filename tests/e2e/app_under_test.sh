#!/bin/sh
# WebKitWebDriver starts this script as "the browser": it runs tavik-app with
# the driver's arguments, keeps the application's output in a log, and
# records the exit status for the test, which cannot wait for a process that
# is not its child.
#
# Environment: TAVIK_E2E_APP (the program), TAVIK_E2E_LOG, TAVIK_E2E_STATUS
# (the exit status; the running program's pid goes beside it with ".pid").
# The toolkits keep process-lifetime allocations that LeakSanitizer would
# report at exit; leaks of our own code are the unit tests' business.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The web engine's own shared pointers fail UndefinedBehaviorSanitizer's vptr
# check (see the suppression file); other checks stay on.
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$(dirname "$0")/ubsan_toolkit.supp"
export ASAN_OPTIONS UBSAN_OPTIONS

"$TAVIK_E2E_APP" "$@" >>"$TAVIK_E2E_LOG" 2>&1 &
child=$!
# The driver does not end the application when its session ends: the test
# ends it through this pid, so that no window outlives its test class.
echo "$child" >"$TAVIK_E2E_STATUS.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
wait "$child" || status=$?
# A trapped signal ends `wait` early: wait until the program itself ends.
while kill -0 "$child" 2>/dev/null; do
    wait "$child" || status=$?
done
echo "$status" >"$TAVIK_E2E_STATUS.tmp" && mv "$TAVIK_E2E_STATUS.tmp" "$TAVIK_E2E_STATUS"
exit "$status"
