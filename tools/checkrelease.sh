#!/bin/sh
# Checks a release archive as DOS will see it: checkrelease.sh ARCHIVE
# Every name 8.3 in upper case with no directory, the expected files there,
# every text file with CR LF line ends only, FILE_ID.DIZ at most 10 lines of
# at most 45 characters. Prints each fault; exit code 1 when there is one.
archive=$1
faults=0
fault() { echo "checkrelease: $archive: $*"; faults=1; }

names=$(unzip -Z1 "$archive" 2>/dev/null) || { echo "checkrelease: cannot read $archive"; exit 1; }
# One name a line; a name with a blank in it stays whole.
list=$(mktemp) && trap 'rm -f "$list"' EXIT
printf '%s\n' "$names" > "$list"
while IFS= read -r name; do
    echo "$name" | grep -Eq '^[A-Z0-9_$~!#%&{}@^()-]{1,8}(\.[A-Z0-9_$~!#%&{}@^()-]{1,3})?$' ||
        fault "\"$name\" is not an 8.3 DOS name"
done < "$list"
for want in VRLADOOR.EXE VRLADOOR.DOC VRLADOOR.CFG VRLACHAT.BAT FILE_ID.DIZ CHANGES.TXT; do
    echo "$names" | grep -qx "$want" || fault "$want is missing"
done

# Line ends, byte by byte: a CR must be followed by LF, an LF preceded by
# CR, and the text must end with CR LF.
line_ends() {
    od -An -v -tx1 | awk '
        { for (i = 1; i <= NF; i++) {
              b = $i
              if (cr && b != "0a") bad = "a CR without LF"
              if (b == "0a" && !cr) bad = "an LF without CR"
              cr = (b == "0d"); last = b; n++ } }
        END { if (!bad && n && last != "0a") bad = "no line end after its last line"
              if (bad) print bad }'
}
while IFS= read -r name; do
    case "$name" in *.EXE) continue ;; esac
    problem=$(unzip -p "$archive" "$name" | line_ends)
    [ -z "$problem" ] || fault "$name has $problem"
done < "$list"

if echo "$names" | grep -qx FILE_ID.DIZ; then
    lines=$(unzip -p "$archive" FILE_ID.DIZ | tr -d '\r' | wc -l)
    [ "$lines" -le 10 ] || fault "FILE_ID.DIZ has $lines lines (at most 10)"
    long=$(unzip -p "$archive" FILE_ID.DIZ | tr -d '\r' | awk 'length > 45 { print NR }' | head -1)
    [ -z "$long" ] || fault "FILE_ID.DIZ line $long is longer than 45 characters"
fi
exit $faults
