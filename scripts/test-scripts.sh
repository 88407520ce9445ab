#!/usr/bin/env bash
# Runs the scripts' own tests, tests/scripts/*_test.sh, side by side: the
# gate's machinery with played steps and packages, and what the README says
# of the build commands (which needs build/native built). Each prints a
# line of what it checked, or what failed; non-zero when one fails.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# They play their own Debian, and a gate of their own: not that of a gate
# this runs in.
unset PROVA_GATE_INSTALL
pids=() tests=()
for test in "$top"/tests/scripts/*_test.sh; do
  bash "$test" </dev/null &
  pids+=($!)
  tests+=("${test#"$top"/}")
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[i]}" || { say "${tests[i]} failed"; status=1; }
done
exit $status
