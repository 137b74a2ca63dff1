# The field table's grid from the "[ field    ]" lines its cells print
# (tests/scenario/field_table_test.cpp): a row for each line and state, a
# column for each ending; then each caller's program by state; then the
# start-ups the door must refuse. A mark is "ok", the open faults ("F5,6":
# the cell fails as listed until their mends land), FAIL, or "." where the
# table has no cell. Each line carries its places in the lists, which give
# the order.
#   awk -f tests/scenario/field_table.awk build/host/logs/unit/shard-*.log
BEGIN { FS = "|" }
/^\[ field    \] / {
    sub(/^\[ field    \] /, "")
    if ($1 == "-") {
        refused[++nRefused] = sprintf("%-40s %s", $2, Mark($6))
        next
    }
    split($1, at, " ")
    l = at[1] + 0; s = at[2] + 0; e = at[3] + 0; c = at[4] + 0
    lineName[l] = $2; stateName[s] = $3; endingName[e] = $4; callerName[c] = $5
    m = Mark($6)
    byLine[l, s, e] = Worse(byLine[l, s, e], m)
    byCaller[c, s] = Worse(byCaller[c, s], m)
    if (l > lines) lines = l
    if (s > states) states = s
    if (e > endings) endings = e
    if (c > callers) callers = c
    cells++
    if (m == "ok") ok++
    else if (m == "FAIL") failed++
}
function Mark(result,    m) {
    if (result == "ok") return "ok"
    if (result !~ /^FAULT /) return "FAIL"
    m = result
    sub(/^FAULT /, "", m)
    sub(/ \(open\)$/, "", m)
    gsub(/ /, "", m)
    return "F" m
}
# The worse of two marks: FAIL, then the open faults of both, then ok.
function Worse(a, b,    n, i, parts, seen, out) {
    if (a == "" || a == "ok") return b
    if (b == "ok") return a
    if (a == "FAIL" || b == "FAIL") return "FAIL"
    n = split(substr(a, 2) "," substr(b, 2), parts, ",")
    for (i = 1; i <= n; i++) {
        if (parts[i] in seen) continue
        seen[parts[i]] = 1
        out = out (out == "" ? "" : ",") parts[i]
    }
    return "F" out
}
function Cell(key, grid) { return (key in grid) ? grid[key] : "." }
END {
    if (!cells) { print "field table: no cells ran"; exit 1 }
    printf "\nThe field table: line x state x ending\n%-28s %-17s", "line", "state"
    for (e = 0; e <= endings; e++) printf " %-11s", endingName[e]
    printf "\n"
    for (l = 0; l <= lines; l++)
        for (s = 0; s <= states; s++) {
            printf "%-28s %-17s", s == 0 ? lineName[l] : "", stateName[s]
            for (e = 0; e <= endings; e++) printf " %-11s", Cell(l SUBSEP s SUBSEP e, byLine)
            printf "\n"
        }
    printf "\nThe callers' programs by state (every line and ending together)\n%-32s", "caller"
    for (s = 0; s <= states; s++) printf " %-11.11s", stateName[s]
    printf "\n"
    for (c = 0; c <= callers; c++) {
        printf "%-32.32s", callerName[c]
        for (s = 0; s <= states; s++) printf " %-11s", Cell(c SUBSEP s, byCaller)
        printf "\n"
    }
    printf "\nStart-ups the door must refuse\n"
    for (r = 1; r <= nRefused; r++) print refused[r]
    printf "\nfield table: %d cells, %d ok, %d failing as listed (faults open), %d FAILED\n",
        cells, ok, cells - ok - failed, failed
}
