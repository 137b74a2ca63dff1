#!/bin/sh
# Fails when code of the resident part (.stub sections, platform.h's
# PLAT_RESIDENT) refers to anything outside it: that code runs while the
# rest of the door is swapped out.
# The interrupt entry's way into the door's body (its data segment, the
# body's pointer and stack) is taken only while the door is whole.
# usage: stubcheck.sh objects...
allowed="DosDataSegWord DosIrqBody .bss.irqstack"
tmp=${TMPDIR:-/tmp}/stubcheck.$$
trap 'rm -f $tmp.*' EXIT
for o in "$@"; do objdump -t "$o"; done |
    awk '$0 ~ /\.stub\./ { print $NF }' | sort -u > $tmp.defined
status=0
for o in "$@"; do
    objdump -r "$o" | awk '
        /^RELOCATION RECORDS FOR \[/ { sec = $4; sub(/^\[/, "", sec); sub(/\]:$/, "", sec); next }
        sec ~ /^\.stub\./ && $2 ~ /^R_386/ { t = $3; sub(/[+-]0x[0-9a-f]+$/, "", t); print t }' |
        sort -u > $tmp.used
    for t in $(cat $tmp.used); do
        case $t in .stub.*) continue ;; esac
        case " $allowed " in *" $t "*) continue ;; esac
        grep -qx -- "$t" $tmp.defined || { echo "$o: resident code refers to $t, outside the resident part"; status=1; }
    done
done
exit $status
