#!/bin/sh
# Prints the door's footprint and speed figures. Run by make bench once the
# programs are built. Never fails on a slow machine: a measurement that
# cannot be made says so and the rest go on. Targets are marked "ok" or
# "ABOVE TARGET"; only the dos link's own 64 KB checks fail a build.
# A whole run (VRLA_BENCH_ONLY unset) writes docs/FIGURES.md, its output
# with the date and the machine, and then checks the figures that the
# README, the manual and the changes cite (bench/cited.txt) against it.
DOS=${VRLA_DOS_BUILD:-build/dos}
BENCH=build/bench
elf=$DOS/VRLADOOR.elf exe=$DOS/VRLADOOR.EXE
figures=$BENCH/figures.txt output=$BENCH/output.txt
mkdir -p $BENCH
: > $figures
VRLA_BENCH_FIGURES=$(pwd)/$figures
export VRLA_BENCH_FIGURES
figure() { echo "$1 $2" >> $figures; }

measure() {

sym() { v=$(nm "$1" | awk -v s="$2" '$3 == s { print $1 }'); [ -n "$v" ] && echo $((0x$v)); }
verdict() { [ "$1" -lt "$2" ] && echo ok || echo "ABOVE TARGET"; }

echo "== VRLADOOR.EXE sizes (bytes)"
code=$(sym $elf __code_size) data=$(sym $elf __data_size) top=$(sym $elf __stack_top)
bss=$(( $(sym $elf __bss_end) - $(sym $elf __bss_start) ))
heap=$(( $(sym $elf __heap_end) - $(sym $elf __heap_start) ))
stack=$(( top - $(sym $elf __heap_end) ))
file=$(wc -c < $exe)
printf '  code segment        %6d   target < 49152: %s   (limit 65536)\n' $code "$(verdict $code 49152)"
printf '  data+stack segment  %6d   target <= 45056: %s   (limit 65520)\n' $top "$(verdict $top 45057)"
printf '    data %d, bss %d, heap %d, stack %d\n' $data $bss $heap $stack
printf '  file                %6d\n' $file
figure code-segment $code
figure data-segment $top
figure exe-file $file
printf '  memory block needed %6d   (PSP 256 + code + data+stack)\n' $((256 + code + top))
echo "  largest objects in the data segment:"
nm -S --size-sort -C $elf | awk '$3 ~ /^[bBdDrR]$/' | tail -8 |
    while read addr size kind name; do printf '    %6d  %s\n' $((0x$size)) "$name"; done

echo "== instructions per unit, host build (callgrind; deterministic)"
if command -v valgrind >/dev/null; then
    count() {  # function mode n -> instructions inside the function, per unit
        out=$(mktemp)
        units=$(valgrind --tool=callgrind --callgrind-out-file=$out --toggle-collect="$1" \
                $BENCH/host/hostbench $2 $3 2>/dev/null | awk '{ print $1 }')
        ir=$(awk '/^(summary|totals):/ { print $2; exit }' $out)
        rm -f $out
        [ -n "$ir" ] && [ -n "$units" ] && [ "$units" -gt 0 ] && echo "$ir $units" |
            awk '{ printf "%.1f (%d instructions for %d)", $1 / $2, $1, $2 }'
    }
    printf '  LocalAnsiPut, plain text lines:       %s\n' "$(count 'LocalAnsiPut*' ansi-text 20000)"
    printf '  LocalAnsiPut, a colour per word:      %s\n' "$(count 'LocalAnsiPut*' ansi-color 20000)"
    printf '  record read (4096 bytes, locked):     %s\n' "$(count 'DataFileReadRecord*' record 500)"
    printf '  record write (4096 bytes, locked):    %s\n' "$(count 'DataFileWriteRecord*' record 500)"
    printf '  a caller key typed ahead, echoed:     %s\n' "$(count 'DoorInputLine*' echo 60)"
else
    echo "  valgrind is not installed: apt-get install valgrind"
fi

echo "== DOS file calls of one group-chat page telling three nodes (simulated PC; deterministic)"
echo "   each record write is followed by a seek where the handle is and a commit, so other"
echo "   nodes (and other emulator instances) see it before the lock is given up"
printf '  sharing module loaded (record locks):  %s\n' "$($BENCH/host/hostbench page share)"
printf '  no sharing module (node lock dir):     %s\n' "$($BENCH/host/hostbench page none)"

echo "== the node lock, uncontended: take, the look before a write, give (simulated PC; deterministic)"
printf '  DOS calls:                             %s\n' "$($BENCH/host/hostbench lock 1)"
if command -v valgrind >/dev/null; then
    printf '  instructions, take:                    %s\n' "$(count 'DirLockTake*' lock 200)"
    printf '  instructions, look before a write:     %s\n' "$(count 'DirLockStillHeld*' lock 200)"
    printf '  instructions, give:                    %s\n' "$(count 'DirLockGive*' lock 200)"
fi

if [ -x $BENCH/host/dosbench ]; then
    $BENCH/host/dosbench $stack $heap $code $top
else
    echo "== DOSBox figures: $BENCH/host/dosbench is not built"
fi
}

measure 2>&1 | tee $output
if [ -z "$VRLA_BENCH_ONLY" ]; then
    sh bench/figures.sh $output $figures > docs/FIGURES.md
    echo "== docs/FIGURES.md written"
fi
sh bench/checkcited.sh $figures bench/cited.txt
