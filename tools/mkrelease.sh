#!/bin/sh
# Builds the release archive: mkrelease.sh EXE MANUAL OUTDIR MANUALTEXT
# Everything inside is a DOS file: 8.3 upper-case names, texts in the PC
# character set with CR LF line ends. MANUALTEXT is the tool that turns the
# Markdown manual into the 79-column text shipped as VRLADOOR.DOC.
set -e
exe=$1 manual=$2 out=$3 manualtext=$4
here=$(dirname "$0")
command -v zip >/dev/null || {
    echo "make release: zip is not installed: apt-get install zip (make deps does it as root)"
    exit 1
}
stage=$out/stage
rm -rf "$stage" && mkdir -p "$stage"

crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }

# The manual as plain text that fits an 80-column screen; characters
# outside the PC character set fail the build rather than vanish.
"$manualtext" "$manual" "$stage/manual.tmp"
iconv -f UTF-8 -t CP437 "$stage/manual.tmp" > "$stage/manual.437"
crlf "$stage/manual.437" "$stage/VRLADOOR.DOC"
rm -f "$stage/manual.tmp" "$stage/manual.437"

for f in VRLADOOR.CFG VRLACHAT.BAT FILE_ID.DIZ CHANGES.TXT; do
    crlf "$here/release/$f" "$stage/$f"
done
cp "$exe" "$stage/VRLADOOR.EXE"

rm -f "$out/VRLA103.ZIP"
(cd "$stage" && zip -q -X -D ../VRLA103.ZIP VRLADOOR.EXE VRLADOOR.DOC VRLADOOR.CFG VRLACHAT.BAT FILE_ID.DIZ CHANGES.TXT)
echo "make release: $out/VRLA103.ZIP"
