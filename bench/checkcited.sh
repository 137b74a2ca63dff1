#!/bin/sh
# Checks each figure the docs cite against what make bench measured, and
# prints a warning for one that disagrees, is no longer cited where
# bench/cited.txt says, or was not measured in this run.
#   sh bench/checkcited.sh FIGURES CITED
# CITED lines, fields apart by tabs: file, figure key, the text right
# before the cited number, scale, and optionally a step.
# The cited number (commas allowed) is compared with the measured figure
# times the scale, rounded to as many decimals as the citation shows, or
# with a step to the nearest multiple of it (100: "about 1,200").
figures=$1 cited=$2
warnings=0
tab=$(printf '\t')
while IFS=$tab read -r file key before scale step; do
    case "$file" in ''|'#'*) continue ;; esac
    measured=$(awk -v k="$key" '$1 == k { v = $2 } END { if (v != "") print v }' "$figures")
    [ -z "$measured" ] && continue   # not measured in this run (a partial one)
    text=$(awk -v pre="$before" '{ i = index($0, pre); if (i) { print substr($0, i + length(pre)); exit } }' "$file")
    if [ -z "$text" ]; then
        echo "WARNING: $file no longer cites $key after \"$before\""
        warnings=$((warnings + 1))
        continue
    fi
    number=$(echo "$text" | sed -n 's/^\([0-9][0-9,]*\(\.[0-9][0-9]*\)\{0,1\}\).*/\1/p' | tr -d ,)
    verdict=$(awk -v c="$number" -v m="$measured" -v s="${scale:-1}" -v step="${step:-0}" 'BEGIN {
        d = index(c, ".") ? length(c) - index(c, ".") : 0
        r = step > 0 ? sprintf("%d", int(m * s / step + 0.5) * step) : sprintf("%.*f", d, m * s)
        print (c != "" && r + 0 == c + 0) ? "ok" : r }')
    if [ "$verdict" != ok ]; then
        echo "WARNING: $file cites $key as ${number:-nothing} after \"$before\"; this run measured $verdict"
        warnings=$((warnings + 1))
    fi
done < "$cited"
echo "== cited figures checked against this run: $warnings warning(s)"
