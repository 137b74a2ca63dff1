#!/bin/sh
# The layer check against small trees: fixtures/base is a tree that keeps
# to the layers, each other fixture is the base with one forbidden use laid
# over it (its name says which). The base must pass the check and every
# other tree fail it, each tree's objects compiled so that the link graph
# is read as well.
#   sh tests/layers/layers_test.sh
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/checklayers.sh
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
CXX=${CXX:-g++}

# run_case NAME: 0 when the check passed the tree, 1 when it failed it.
run_case() {
    tree=$work/$1/tree obj=$work/$1/obj
    mkdir -p "$tree" "$obj"
    cp -R "$here/fixtures/base/." "$tree/"
    [ "$1" = base ] || cp -R "$here/fixtures/$1/." "$tree/"
    (cd "$tree" && find . -name '*.cpp') | while read -r src; do
        mkdir -p "$obj/$(dirname "$src")"
        "$CXX" -std=c++17 -I"$tree" -c "$tree/$src" -o "$obj/${src%.cpp}.o" || echo "$1: $src does not compile"
    done
    sh "$check" "$tree" "$obj" >"$work/$1/out" 2>&1
    status=$?
    [ "$status" -le 1 ] || { cat "$work/$1/out"; echo "$1: the check could not run"; return 2; }
    return $status
}

failed=0
run_case base || { echo "layers test: the base tree fails the check:"; cat "$work/base/out"; failed=1; }
for dir in "$here"/fixtures/*/; do
    name=$(basename "$dir")
    [ "$name" = base ] && continue
    if run_case "$name"; then
        echo "layers test: $name passes the check, which must fail it"
        failed=1
    else
        sed "s/^/  $name: /" "$work/$name/out"
    fi
done
[ "$failed" -eq 0 ] && echo "layers test: the base tree passes; every forbidden form fails"
exit $failed
