#!/bin/sh
# Writes docs/FIGURES.md on standard output from one whole run of make bench:
# when and where it ran, the figures others cite (figures.txt, "key value"
# lines) and the bench's whole output.
#   sh bench/figures.sh OUTPUT FIGURES
output=$1 figures=$2
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
dosbox=$(dpkg-query -W -f='${Version}' dosbox 2>/dev/null)
commit=$(git rev-parse --short HEAD 2>/dev/null)
[ -n "$(git status --porcelain --untracked-files=no 2>/dev/null | grep -v docs/FIGURES.md)" ] && commit="$commit with changes"
cat <<HEAD
# Vorla Doorway: the figures of \`make bench\`

Written by \`make bench\` (\`bench/bench.sh\`) at the end of a whole run; not
edited by hand. The README, the manual and the changes cite a few of these,
rounded; each run checks those citations (\`bench/cited.txt\`) and prints a
warning for one that disagrees. Figures measured in DOSBox move with the
host's load: compare runs on one machine.

- Run: $(date -u '+%Y-%m-%d %H:%M UTC')
- Machine: $(uname -srm), ${cpu:-unknown CPU}, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end
- DOSBox: ${dosbox:-version unknown}
- Tree: ${commit:-unknown}

## The figures cited elsewhere, and others worth a glance

| Figure | Value |
|---|---|
HEAD
awk '{ printf "| %s | %s |\n", $1, $2 }' "$figures"
cat <<MID

## The whole output

\`\`\`
MID
cat "$output"
echo '```'
