#!/bin/sh
# One line per fuzz run from libFuzzer's log: target, executions, seconds,
# executions per second, coverage and corpus size at the end.
target=$1
log=$2
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
last=$(grep -E '^#[0-9]+' "$log" | tail -1)
cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
corp=$(echo "$last" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')
printf '%-8s %10s runs in %4s s, %7s exec/s, cov %s, corpus %s\n' \
    "$target" "${runs:-?}" "${secs:-?}" "${rate:-?}" "${cov:-?}" "${corp:-?}"
