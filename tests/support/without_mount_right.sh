#!/bin/sh
# Runs one test the way it runs in a container: as root without the right to mount, where a
# read-only folder does not stop root. The test must skip there with its reason, not fail. As
# any other user it runs as it is and must pass; with "may-skip" it may also skip there (a test
# that needs root's right to mount).
#   without_mount_right.sh TEST_BINARY GTEST_FILTER [may-skip]
set -u
binary=$1
filter=$2
others=${3:-}
if [ "$(id -u)" -eq 0 ]; then
    out=$(setpriv --bounding-set=-sys_admin "$binary" --gtest_filter="$filter" 2>&1)
    status=$?
    want='\[  SKIPPED \] 1 test'
else
    out=$("$binary" --gtest_filter="$filter" 2>&1)
    status=$?
    want='\[  PASSED  \] 1 test'
    [ "$others" = may-skip ] && want='\[  (PASSED|SKIPPED) \] 1 test'
fi
printf '%s\n' "$out"
[ "$status" -eq 0 ] && printf '%s\n' "$out" | grep -Eq "$want"
