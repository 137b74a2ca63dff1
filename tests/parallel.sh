#!/bin/bash
# Runs a GoogleTest program's tests as several processes side by side.
#   bash tests/parallel.sh shards N LOGDIR PROGRAM
#       the program as N processes at once, one gtest shard each
#       (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX)
#   bash tests/parallel.sh tests N LOGDIR PROGRAM [FILTER [FIRST]]
#       every test the gtest filter FILTER (default *) names in a process of
#       its own, N at a time, the next one starting as soon as one ends:
#       first those the gtest filter FIRST names (the long ones), then those
#       the last run has no time for (new tests), then the rest, longest
#       first by the last run's times (LOGDIR/times)
# Each process writes to its own log in LOGDIR, and each process is stopped
# after TEST_TIMEOUT seconds (default 900). What failed is printed with its
# whole log, and the exit code is 1; the "[ figures  ]" lines of every log
# are printed as well. Run with no terminal on standard input.
set -u
usage() {
    echo "usage: parallel.sh shards N LOGDIR PROGRAM | tests N LOGDIR PROGRAM [FILTER [FIRST]]"
    exit 2
}
[ $# -ge 4 ] || usage
mode=$1 streams=$2 logdir=$3 program=$4 filter=${5:-*} first=${6:-}
case $mode in shards | tests) ;; *) usage ;; esac
timeout=${TEST_TIMEOUT:-900}
name=$(basename "$program")
[ "$streams" -ge 1 ] 2>/dev/null || { echo "$name: the number of processes must be 1 or more"; exit 2; }
[ -x "$program" ] || { echo "$name: $program is not built"; exit 2; }
rm -rf "$logdir.new" && mkdir -p "$logdir.new" || exit 2
results=$logdir.new/results   # one line per process: status seconds log label
: >"$results"

# Stopped, it stops the test processes it started (timeout passes the
# signal on to the program).
stop() {
    for f in "$logdir.new"/*.pid; do [ -f "$f" ] && kill -TERM "$(cat "$f")" 2>/dev/null; done
    exit 130
}
trap stop INT TERM HUP

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# run_one LOG LABEL [VAR=value ...] -- [program arguments]
run_one() {
    local log=$1 label=$2 start status
    shift 2
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    start=$(now)
    env "${vars[@]}" timeout -k 10 "$timeout" "$program" "$@" </dev/null >"$log" 2>&1 &
    echo $! >"$log.pid"
    wait $!
    status=$?
    rm -f "$log.pid"
    if [ "$mode" = tests ] && [ "$status" = 0 ] && ! grep -q '^\[==========\] 1 test from' "$log"; then
        echo "parallel.sh: --gtest_filter=$label ran no test" >>"$log"
        status=no-test
    fi
    echo "$status $(elapsed "$start") $log $label" >>"$results"
}

# Starts a process once fewer than $streams run.
launch() {
    while [ "$(jobs -rp | wc -l)" -ge "$streams" ]; do wait -n; done
    run_one "$@" &
}

# The test names of the program, one a line, for the gtest filter given.
list_tests() {
    "$program" --gtest_list_tests --gtest_filter="$1" </dev/null | awk '
        /^[^ ]/ { suite = $1; next }
        /^  [^ ]/ && suite $1 !~ /DISABLED_/ { print suite $1 }'
    return "${PIPESTATUS[0]}"
}

start=$(now)
case $mode in
shards)
    for ((i = 0; i < streams; i++)); do
        launch "$logdir.new/shard-$i.log" "shard $i of $streams" \
            GTEST_TOTAL_SHARDS="$streams" GTEST_SHARD_INDEX="$i" -- --gtest_brief=1
    done
    ;;
tests)
    all=$(list_tests "$filter") || { echo "$name: --gtest_list_tests failed"; exit 1; }
    [ -n "$all" ] || { echo "$name: no test matches $filter"; exit 1; }
    leading=
    [ -n "$first" ] && leading=$(list_tests "$first" | grep -Fx -f <(printf '%s\n' "$all"))
    known=$logdir/times
    [ -f "$known" ] || known=/dev/null
    order=$( {
        printf '%s\n' "$leading" | awk 'NF { print "0 " $1 }'
        printf '%s\n' "$all" | awk -v lead="$leading" '
            FILENAME != "-" { time[$2] = $1; next }
            BEGIN { n = split(lead, l, "\n"); for (i = 1; i <= n; i++) skip[l[i]] = 1 }
            !($1 in skip) { if ($1 in time) print "2 " $1 " " time[$1]; else print "1 " $1 }
        ' "$known" -
    } | sort -s -k1,1n -k3,3gr | awk '{ print $2 }')
    count=0
    for t in $order; do
        count=$((count + 1))
        launch "$logdir.new/$(echo "$t" | tr '/' '_').log" "$t" -- --gtest_filter="$t" --gtest_brief=1
    done
    ;;
*)
    usage
    ;;
esac
wait

failed=0
for log in "$logdir.new"/*.log; do
    grep -h '^\[ figures  \]' "$log"
done
while read -r status seconds log label; do
    [ "$status" = 0 ] && continue
    failed=$((failed + 1))
    echo "---- $name: $label failed (exit code $status$([ "$status" = 124 ] && echo ", stopped after $timeout s")); its output:"
    cat "$log"
    echo "---- end of $label"
done <"$results"

if [ "$mode" = tests ]; then
    awk '{ print $2, $4 }' "$results" >"$logdir.new/times"
    longest=$(sort -k2,2gr "$results" | head -1 | awk '{ print $4 " (" $2 " s)" }')
    summary="$count test$([ "$count" = 1 ] || echo s), $streams at a time, longest $longest"
else
    ran=$(cat "$logdir.new"/shard-*.log | sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' |
          awk '{ n += $1 } END { print n + 0 }')
    summary="$ran tests in $streams shards"
fi
rm -rf "$logdir" && mv "$logdir.new" "$logdir"
if [ "$failed" -gt 0 ]; then
    echo "$name: $failed of the processes failed ($summary, $(elapsed "$start") s); logs in $logdir"
    exit 1
fi
echo "$name: passed: $summary, in $(elapsed "$start") s"
