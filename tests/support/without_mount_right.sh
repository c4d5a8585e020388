#!/bin/sh
# Runs one test the way it runs in a container: as root without the right to mount, where a
# read-only folder does not stop root. The test must skip there with its reason, not fail. As
# any other user it runs as it is and must pass.
#   without_mount_right.sh TEST_BINARY GTEST_FILTER
set -u
binary=$1
filter=$2
if [ "$(id -u)" -eq 0 ]; then
    out=$(setpriv --bounding-set=-sys_admin "$binary" --gtest_filter="$filter" 2>&1)
    status=$?
    want='\[  SKIPPED \] 1 test'
else
    out=$("$binary" --gtest_filter="$filter" 2>&1)
    status=$?
    want='\[  PASSED  \] 1 test'
fi
printf '%s\n' "$out"
[ "$status" -eq 0 ] && printf '%s\n' "$out" | grep -q "$want"
