#!/bin/sh
# The door's layers, top to bottom; a file includes only headers of its own
# layer or of layers below it. Two headers are declared exceptions: the
# door's context (door/context.h), which includes nothing above platform/ and
# which every layer reads, and the console's up-calls (console/upcalls.h), the
# only console header that terminal/ and screen/ include.
#   1 doorway  2 door  3 console  4 terminal  5 screen comm  6 hostdata  7 platform
# Prints every include that goes against the order; exits 1 when there is one.
cd "$(dirname "$0")/.." || exit 2
rank() {
    case "$1" in
        doorway) echo 1 ;; door) echo 2 ;; console) echo 3 ;; terminal) echo 4 ;;
        screen|comm) echo 5 ;; hostdata) echo 6 ;; platform) echo 7 ;; *) echo 0 ;;
    esac
}
bad=0
for file in $(find doorway door console terminal screen comm hostdata platform \
                   -name '*.[ch]*' | sort); do
    own=$(rank "${file%%/*}")
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        dir=${inc%%/*}
        [ "$dir" = "$inc" ] && continue
        their=$(rank "$dir")
        [ "$their" -eq 0 ] && continue
        case "$inc" in
            door/context.h) continue ;;
            console/upcalls.h) [ "$own" -ge 3 ] && continue ;;
        esac
        if [ "$their" -lt "$own" ] || { [ "$their" -eq "$own" ] && [ "$dir" != "${file%%/*}" ]; }; then
            echo "$file includes $inc: ${file%%/*}/ is below $dir/"
            bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "layers: every include goes down the layer order"
exit $bad
