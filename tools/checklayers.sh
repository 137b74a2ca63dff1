#!/bin/sh
# The door's layers, top to bottom; a file uses only its own layer and the
# layers below it, by include and by link:
#   1 doorway  2 door  3 console  4 terminal  5 screen comm  6 hostdata  7 platform
# (screen/ and comm/ are peers: neither uses the other). Two headers are
# declared exceptions:
#   door/context.h     every layer reads it; it includes nothing above platform/
#                      (at link level: door/context.o's DoorContext and DoorReport)
#   console/upcalls.h  the one console header terminal/ and screen/ include; it
#                      includes nothing above platform/ (at link level: only the
#                      functions it declares)
# and one declared entry: the program's ProgramReset and ProgramMain, which
# platform/platform.h declares, each program defines and the platform's
# start-up calls. No door file includes anything else of the tree (tests/,
# tools/, bench/).
#
#   sh tools/checklayers.sh [ROOT [OBJDIR]]
# reads every #include of ROOT's door files, in any form ("dir/x.h",
# "../dir/x.h", <dir/x.h>; a quoted name is looked for beside the file
# first, as the compiler does, then under ROOT), and, when OBJDIR (default
# ROOT/build/host/obj) holds objects, which object uses which directory's
# symbols. Prints each use against the order; exits 1 when there is one.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
objdir=${2:-build/host/obj}
layers="doorway door console terminal screen comm hostdata platform"

rank() {
    case "$1" in
        doorway) echo 1 ;; door) echo 2 ;; console) echo 3 ;; terminal) echo 4 ;;
        screen|comm) echo 5 ;; hostdata) echo 6 ;; platform) echo 7 ;; *) echo 0 ;;
    esac
}

# True when a file of directory $1 may use directory $2.
may_use() {
    [ "$1" = "$2" ] && return 0
    a=$(rank "$1") b=$(rank "$2")
    [ "$b" -ne 0 ] && [ "$b" -gt "$a" ]
}

# The tree's file an include names, or nothing for a header outside the tree.
resolve() {   # file form name
    if [ "$2" = quote ]; then
        near=$(realpath -m --relative-to=. "$(dirname "$1")/$3")
        [ -f "$near" ] && { echo "$near"; return; }
    fi
    [ -f "$3" ] && realpath -m --relative-to=. "$3"
}

bad=0
files=$(for d in $layers; do [ -d "$d" ] && find "$d" -name '*.[ch]*'; done | sort)
for file in $files; do
    own=${file%%/*}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\(["<]\)\([^">]*\)[">].*/\1 \2/p' "$file" |
        while read -r mark inc; do
            form=system
            [ "$mark" = '"' ] && form=quote
            path=$(resolve "$file" "$form" "$inc")
            [ -n "$path" ] || continue
            dir=${path%%/*}
            if [ "$(rank "$dir")" -eq 0 ]; then
                echo "$file includes $inc ($path): door code includes nothing of $dir/"
                continue
            fi
            case "$file" in
                door/context.h | console/upcalls.h)
                    [ "$dir" = platform ] ||
                        echo "$file includes $inc: it is read from every layer, so includes only platform/"
                    continue ;;
            esac
            case "$path" in
                door/context.h) continue ;;
                console/upcalls.h) case "$own" in terminal|screen) continue ;; esac ;;
            esac
            may_use "$own" "$dir" || echo "$file includes $inc ($path): $own/ is below $dir/"
        done
done >"${TMPDIR:-/tmp}/checklayers.$$"

# The link graph: each undefined symbol of an object, mapped to the object
# that defines it (inline functions and templates, defined in every object
# that uses them, are the include check's).
objects=$(for d in $layers; do [ -d "$objdir/$d" ] && find "$objdir/$d" -name '*.o'; done | sort)
if [ -n "$objects" ]; then
    upcalls=$(sed -n 's/^[A-Za-z_][A-Za-z0-9_ *]* \**\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' console/upcalls.h)
    # shellcheck disable=SC2086
    nm -A -C $objects 2>/dev/null | awk -v objdir="$objdir/" -v upcalls="$upcalls" '
        function rank(d) {
            if (d == "doorway") return 1
            if (d == "door") return 2
            if (d == "console") return 3
            if (d == "terminal") return 4
            if (d == "screen" || d == "comm") return 5
            if (d == "hostdata") return 6
            if (d == "platform") return 7
            return 0
        }
        function dirof(o) { sub("^" objdir, "", o); sub("/.*", "", o); return o }
        function nameof(start,   s, i) {
            s = $start
            for (i = start + 1; i <= NF; i++) s = s " " $i
            return s
        }
        BEGIN { n = split(upcalls, u, /[ \n]+/); for (i = 1; i <= n; i++) if (u[i] != "") up[u[i]] = 1 }
        {
            # "file: U name" for a use, "file:address type name" for a definition
            obj = $1; sub(/:[0-9a-f]*$/, "", obj)
            if ($2 == "U") { uses[++count] = obj; used[count] = nameof(3); next }
            if ($2 ~ /^[TDBRC]$/) definer[nameof(3)] = obj
        }
        END {
            for (i = 1; i <= count; i++) {
                sym = used[i]
                if (!(sym in definer)) continue
                user = dirof(uses[i]); owner = dirof(definer[sym])
                if (user == owner || rank(owner) > rank(user)) continue
                def = definer[sym]; sub("^" objdir, "", def)
                if (def == "door/context.o") continue
                if (user == "platform" && (sym == "ProgramReset()" || sym == "ProgramMain(int, char**)")) continue
                fn = sym; sub(/\(.*/, "", fn)
                if (owner == "console" && (user == "terminal" || user == "screen") && (fn in up)) continue
                o = uses[i]; sub("^" objdir, "", o)
                printf "%s uses %s from %s: %s/ is below %s/\n", o, sym, def, user, owner
            }
        }' >>"${TMPDIR:-/tmp}/checklayers.$$" || { echo "layers: the link graph could not be read"; exit 2; }
fi

if [ -s "${TMPDIR:-/tmp}/checklayers.$$" ]; then
    cat "${TMPDIR:-/tmp}/checklayers.$$"
    bad=1
else
    echo "layers: every include${objects:+ and every linked symbol} goes down the layer order"
fi
rm -f "${TMPDIR:-/tmp}/checklayers.$$"
exit $bad
