#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest and, when it fails, ends its
# output with its exit status, so that wine-teardown-crashes.py can tell a
# crash from a failed test.
# usage: wine-exec.sh PROGRAM [ARGS...]
status=0
wine "$@" || status=$?
[ "$status" -eq 0 ] || echo "wine-exec: exit status $status"
exit "$status"
