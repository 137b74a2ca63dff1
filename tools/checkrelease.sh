#!/bin/sh
# Checks a release archive as DOS will see it: checkrelease.sh ARCHIVE
# Every name 8.3 in upper case with no directory, the expected files there,
# every text file with CR LF line ends only and lines of at most 79
# characters (TYPE and MORE wrap longer ones), every file name the manual
# mentions either in the archive or in the manual's section "The files",
# FILE_ID.DIZ at most 10 lines of at most 45 characters. Prints each fault;
# exit code 1 when there is one.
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

# Texts are one byte a character (code page 437), so bytes are columns.
while IFS= read -r name; do
    case "$name" in *.EXE) continue ;; esac
    wide=$(unzip -p "$archive" "$name" | tr -d '\r' | LC_ALL=C awk 'length > 79 { print NR }' | head -3 | tr '\n' ' ')
    [ -z "$wide" ] || fault "$name has lines longer than 79 characters: line ${wide% }"
done < "$list"

# A DOS file name the manual mentions (upper case, as DOS shows them) is a
# file the sysop will look for: in the archive, or said where it comes from.
if echo "$names" | grep -qx VRLADOOR.DOC; then
    doc=$(mktemp) && trap 'rm -f "$list" "$doc"' EXIT
    unzip -p "$archive" VRLADOOR.DOC | tr -d '\r' > "$doc"
    # The section: from its numbered, underlined heading to the next one.
    explained=$(LC_ALL=C awk '
        { text[NR] = $0 }
        END { for (i = 1; i <= NR; i++) {
                  if (text[i] ~ /^[0-9]+\. / && text[i + 1] ~ /^-+$/) { on = (text[i] ~ /^[0-9]+\. The files$/); i++; continue }
                  if (on) print text[i] } }' "$doc")
    [ -n "$explained" ] || fault "VRLADOOR.DOC has no section \"The files\""
    mentioned=$(LC_ALL=C tr -c 'A-Za-z0-9_%$~!#&@^.-' '\n' < "$doc" | sed 's/\.*$//' |
        LC_ALL=C grep -xE '[A-Z][A-Z0-9_%$~!#&@^-]{0,7}\.[A-Z0-9]{1,3}' | sort -u)
    for file in $mentioned; do
        printf '%s\n' "$names" | grep -qxF "$file" && continue
        printf '%s\n' "$explained" | grep -qE "(^|[^A-Za-z0-9_%\$~!#&@^-])$(printf '%s' "$file" | sed 's/[.$^]/\\&/g')([^A-Za-z0-9_%\$~!#&@^-]|\$)" ||
            fault "VRLADOOR.DOC names $file, which is neither in the archive nor in its section \"The files\""
    done
fi

if echo "$names" | grep -qx FILE_ID.DIZ; then
    lines=$(unzip -p "$archive" FILE_ID.DIZ | tr -d '\r' | wc -l)
    [ "$lines" -le 10 ] || fault "FILE_ID.DIZ has $lines lines (at most 10)"
    long=$(unzip -p "$archive" FILE_ID.DIZ | tr -d '\r' | awk 'length > 45 { print NR }' | head -1)
    [ -z "$long" ] || fault "FILE_ID.DIZ line $long is longer than 45 characters"
fi
exit $faults
