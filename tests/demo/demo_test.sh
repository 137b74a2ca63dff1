#!/bin/bash
# The demo as a newcomer meets it, driven in tmux (send-keys to type,
# capture-pane to read the screen): make demo runs in a pane of its own
# with its own installation and port, never build/demo or port 2323.
#   bash tests/demo/demo_test.sh     (from the repository root, after make host)
# Ends with "N passed, N failed"; exit code 1 when a check failed.
set -u
cd "$(dirname "$0")/../.." || exit 1
command -v tmux >/dev/null || { echo "demo_test: tmux is not installed (make deps installs it)"; exit 1; }
# The demo's own make must not take this make's job server.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES
export TERM=xterm

work=build/demotest
socket="vrla-demotest-$$"
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
tm() { tmux -L "$socket" "$@"; }
cleanup() { tm kill-server 2>/dev/null; }
trap cleanup EXIT

check() {   # check "what" command...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "demo_test: FAILED: $what"; fi
}
screen() { tm capture-pane -p -t "$1"; }
cursor() { tm display -p -t "$1" '#{cursor_x},#{cursor_y}'; }
# Waits until the pane shows the text (30 s at most: a slow machine
# builds nothing here, but starts slowly).
wait_for() {
    local pane=$1 text=$2
    for _ in $(seq 300); do
        screen "$pane" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "demo_test: pane $pane never showed \"$text\"; it shows:"; screen "$pane" | sed 's/^/  | /'
    return 1
}
shows() { screen "$1" | grep -qF -- "$2"; }
shows_not() { ! shows "$1" "$2"; }
# A port nothing listens on (bash connects to it and is refused).
free_port() {
    local p
    for p in $(shuf -i 20000-60000 -n 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}
# make demo in a new pane; its exit code lands in the pane as DEMO-EXIT=n.
start_demo() {   # start_demo pane width args...
    local pane=$1 width=$2; shift 2
    tm new-session -d -s "$pane" -x "$width" -y 25 "make --no-print-directory demo $* ; echo DEMO-EXIT=\$?; sleep 600"
}

# 1. A local logon from the name to the end: any name is taken (the
# sysop's node is free); Alt-D says no shell runs and gives the screen back
# as it was; the last screen waits for a key; what follows reads as output,
# the page's notice is in the table and the node is free again, and every
# line fits 80 columns.
start_demo local 80 DEMO_DIR=$work/local
if wait_for local "Please enter your name"; then
    tm send-keys -t local "Sam Sysop" Enter
    wait_for local "<ENTER> to quit:"
    before=$(screen local) at=$(cursor local)
    tm send-keys -t local F10
    check "F10 opens sysop chat" wait_for local "Chat Mode"
    tm send-keys -t local Escape
    check "Esc leaves sysop chat, back at the roster" wait_for local "<ENTER> to quit:"
    sleep 0.3
    check "after the chat the screen is as it was" test "$before" = "$(screen local)"
    tm send-keys -t local M-d
    check "Alt-D says plainly that no DOS shell runs" wait_for local "no DOS shell runs here"
    tm send-keys -t local x
    check "after Alt-D the roster is back" wait_for local "<ENTER> to quit:"
    sleep 0.3
    check "after Alt-D the screen is as it was" test "$before" = "$(screen local)"
    check "after Alt-D the cursor is where it was ($at)" test "$at" = "$(cursor local)"
    tm send-keys -t local 2 Enter
    check "the door's last screen waits for a key" wait_for local "Press a key to leave the demo"
    sleep 2
    check "the last screen still shows how the call ended" shows local "Loading the Vorla program."
    check "the demo has not left yet" shows_not local "DEMO-EXIT="
    tm send-keys -t local q
    check "a key leaves the demo" wait_for local "DEMO-EXIT=0"
    check "the door's prompt is shown quoted, as output" shows local '"■ Please enter your name: "'
    check "the shell's line is a line of its own" shows local '"Type EXIT to return to the door....."'
    check "the exit code is told" shows local "the door ended with exit code 0"
    check "the page is in the table" shows local 'unread: "Sam Sysop on node 1 wants to chat!\n"'
    check "the local logon's node is free again" shows local '   1  -                               -                      0'
    # tmux wraps at the pane's width: read the lines from a wide pane instead.
    tm resize-window -t local -x 200 2>/dev/null
    wide=$(tm capture-pane -p -J -t local -S - | awk 'length > 80' | head -3)
    check "every line the demo printed fits 80 columns${wide:+: $wide}" test -z "$wide"
else
    failed=$((failed + 1))
fi

# 2. A remote demo waiting for its caller holds its installation: a second
# demo on it stops and leaves it alone; a third with its own directory
# finds the port taken and says so. Both end with a non-zero exit code.
port=$(free_port)
start_demo first 80 CALLER=remote DEMO_PORT="$port" DEMO_DIR=$work/remote
if wait_for first "Waiting for the caller on 127.0.0.1:$port"; then
    stamp=$(ls -l --time-style=+%s.%N "$work/remote/MWORK/WHOSON.DAT")
    start_demo second 80 CALLER=remote DEMO_PORT="$port" DEMO_DIR=$work/remote
    check "a second demo on the same installation says another one runs" wait_for second "another demo is running on $work/remote"
    check "the second demo exits non-zero" wait_for second "DEMO-EXIT=2"
    check "the running demo's installation is untouched" test "$stamp" = "$(ls -l --time-style=+%s.%N "$work/remote/MWORK/WHOSON.DAT" 2>&1)"
    start_demo third 100 CALLER=remote DEMO_PORT="$port" DEMO_DIR=$work/other
    check "a demo on a taken port says so" wait_for third "port $port on 127.0.0.1 is taken"
    check "the demo on a taken port exits non-zero" wait_for third "DEMO-EXIT=2"
    check "the demo on a taken port does not blame the door" shows_not third "the door ended with exit code"
    check "the first demo still waits for its caller" shows first "Waiting for the caller"
    tm send-keys -t first C-c
else
    failed=$((failed + 1))
fi

# 3. Alt-D with a caller on the line: while the sysop's demo waits for a
# key, the caller has the whole line that says where the sysop went.
port=$(free_port)
start_demo shell 80 CALLER=remote DEMO_PORT="$port" DEMO_DIR=$work/shell
if wait_for shell "Waiting for the caller on 127.0.0.1:$port"; then
    exec 7<>"/dev/tcp/127.0.0.1/$port"
    cat <&7 > "$work/caller.bytes" &
    reader=$!
    wait_for shell "<ENTER> to quit:"
    tm send-keys -t shell M-d
    wait_for shell "no DOS shell runs here"
    sleep 0.5
    check "the caller has the whole \"dropped to DOS\" line before the sysop's key" \
        grep -qF "Your sysop has dropped to DOS....." "$work/caller.bytes"
    tm send-keys -t shell x
    kill "$reader" 2>/dev/null
    exec 7>&-
    tm send-keys -t shell C-c
else
    failed=$((failed + 1))
fi

# 4. A raw caller (socat, or bash's /dev/tcp here) gets the door's bytes
# and nothing else: no telnet negotiation, no erase, the roster from a
# cleared screen, and ENTER ends the call.
port=$(free_port)
start_demo raw 80 CALLER=remote DEMO_PORT="$port" DEMO_DIR=$work/raw
if wait_for raw "Waiting for the caller on 127.0.0.1:$port"; then
    timeout 30 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"; (sleep 4; printf "\r" >&3) & cat <&3 >"$2"' _ "$port" "$work/raw.bytes"
    check "the raw caller got the roster" grep -q "Node  Name" "$work/raw.bytes"
    check "the raw caller's call ended at ENTER" grep -q "Returning you to the BBS." "$work/raw.bytes"
    check "the raw caller got no telnet byte" bash -c '! LC_ALL=C grep -q $'"'"'\xff'"'"' "$1"' _ "$work/raw.bytes"
    check "the raw caller's first bytes clear the screen" test "$(head -c 4 "$work/raw.bytes" | od -An -c | tr -d ' ')" = '033[2J'
    wait_for raw "Press a key to leave the demo" && tm send-keys -t raw q
    check "the raw caller's demo tells exit code 2" wait_for raw "the door ended with exit code 2"
else
    failed=$((failed + 1))
fi

echo "demo: $passed passed, $failed failed"
[ "$failed" = 0 ]
