#!/bin/sh
# Installs what the builds and tests need on a Debian machine, when missing.
# Run as root (CI is); otherwise prints the apt-get line to run.
need=""
have_pkg() { dpkg -s "$1" >/dev/null 2>&1; }
for pkg in g++ binutils make libgtest-dev libvterm-dev dosbox clang libclang-rt-14-dev valgrind zip unzip tmux; do
    have_pkg "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    echo "installing:$need"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null >/dev/null && apt-get install -y -qq $need </dev/null >/dev/null || {
        echo "apt-get install failed for:$need"; exit 1; }
else
    echo "missing packages:$need"
    echo "install them with: sudo apt-get install -y$need"
    exit 1
fi
