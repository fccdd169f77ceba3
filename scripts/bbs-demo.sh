#!/usr/bin/env bash
# BBS mode on one machine: this terminal is the sysop's, and callers connect from
# another terminal with a plain Telnet client, one call after another, until the sysop
# ends the demo with Ctrl-C here. This script plays the BBS: for each call it writes
# the door file into a node directory, as BBS software does, and runs the door with the
# caller's Telnet connection on its standard input and output and the local screen
# served on a socket (FOSSIL_CONSOLE=unix:...), as on a Linux BBS; this terminal
# attaches to it (korvelin --attach) whenever a session runs.
#   scripts/bbs-demo.sh [--nodes N] [BUILD_DIR] [LISTEN_PORT]   (defaults: 1, ./build, 2323)
# Then, in another terminal:   telnet 127.0.0.1 2323
# The caller is JOHN SMITH (the example DORINFO1.DEF), listed in the example
# HAMUSERS.DAT as W1ABC. With --nodes N the BBS has N nodes, each with a TNC of its own
# on one tncsim (tncsim --nodes N), and takes N callers at once, each on the first node
# that is free: on node 1 the caller is JOHN SMITH, on the others MARY JONES (K2XYZ).
# Everything runs in a scratch directory (the example files, tnc.log, the door files,
# tncsim's output), which is named at the start and kept.
# KORVELIN_BINARY and TNCSIM_BINARY name binaries to use instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/tncsim.sh
need_packages socat telnet

nodes=1
if [ "${1:-}" = --nodes ]; then
    nodes=${2:?--nodes needs a number, 1 to 16}
    shift 2
fi
build=${1:-build}
listen=${2:-2323}
if [ -z "${KORVELIN_BINARY:-}" ] || [ -z "${TNCSIM_BINARY:-}" ]; then
    need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target korvelin tncsim
fi
korvelin=$(realpath "${KORVELIN_BINARY:-$build/korvelin}")
tncsim=$(realpath "${TNCSIM_BINARY:-$build/tools/tncsim/tncsim}")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-bbs.XXXXXX")
# The door's directory: the sysop's list of operators and the texts.
cp examples/HAMUSERS.DAT examples/*.txt "$work/"
# Each node's directory and the door file the BBS writes there for its caller.
for node in $(seq "$nodes"); do
    mkdir "$work/node$node"
    if [ "$node" = 1 ]; then
        cp examples/DORINFO1.DEF "$work/node$node.DEF"
    else
        sed -e 's/^JOHN\r$/MARY\r/' -e 's/^SMITH\r$/JONES\r/' examples/DORINFO1.DEF >"$work/node$node.DEF"
    fi
done
bbs_pid=
finish() {
    # The BBS and a door still running, together (a process group of their own): the
    # door ends as on a BBS's SIGTERM, giving the TNC back before tncsim goes.
    if [ -n "$bbs_pid" ]; then
        kill -TERM -- "-$bbs_pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 -- "-$bbs_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    stop_tncsim
    echo
    tell_binaries "$korvelin" "$tncsim"
    echo "bbs-demo.sh: the demo's files (tnc.log, node1/ with the door file, door.log, tncsim.log) are in $work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

start_tncsim "$tncsim" "$work" --nodes "$nodes"

# What the BBS runs for each call: the first free node taken (a directory made, which
# only one call can make), the door file written for this caller into the node's
# directory, and the door with the caller's own Telnet connection on its standard
# streams (?telnet: the door speaks Telnet to the client itself), the node's TNC (the
# ports of tncsim's TNCs follow each other) and the sysop's screen on a socket of the
# node's. What the door says on standard error goes to a log, not over the sysop's
# screen.
cat >"$work/door.sh" <<DOOR
#!/bin/sh
node=
for k in \$(seq $nodes); do
    if mkdir "$work/node\$k.busy" 2>/dev/null; then
        node=\$k
        break
    fi
done
[ -n "\$node" ] || exit 1
trap 'rmdir "$work/node\$node.busy"' EXIT
cp "$work/node\$node.DEF" "$work/node\$node/DORINFO1.DEF"
cd "$work" || exit 1
FOSSIL_COM1='stdio?telnet' FOSSIL_COM2=rfc2217://127.0.0.1:\$(($tncsim_port + node - 1)) \\
FOSSIL_CONSOLE=unix:$work/sysop\$node.sock "$korvelin" BBS=1 TNC=2 DOOR=node\$node 2>>"$work/door.log"
DOOR
chmod +x "$work/door.sh"

# As many callers at once as there are nodes, each with a TNC. In a session of its
# own, away from this terminal, as a BBS runs its doors.
setsid socat "TCP-LISTEN:$listen,bind=127.0.0.1,reuseaddr,fork,max-children=$nodes" "EXEC:$work/door.sh" &
bbs_pid=$!

echo "bbs-demo.sh: working in $work"
echo "Waiting for callers on port $listen: in another terminal run"
echo "    telnet 127.0.0.1 $listen"
echo "While a caller is on, this terminal is the sysop's screen, attached to the"
echo "node's socket, $work/sysopN.sock"
echo "Ctrl-] leaves the screen, and the session goes on. Ctrl-C here ends the demo."

# True while a session serves its screen (the socket is gone soon after it ends).
session_on() {
    local _
    for _ in $(seq "${1:-1}"); do
        [ -S "$console" ] || return 1
        sleep 0.1
    done
    return 0
}

# The screen of a node with a session on, the one after the node last shown first, so
# that with two callers on, Ctrl-] and Enter go from one to the other.
shown=0
next_console() {
    local k node
    for k in $(seq "$nodes"); do
        node=$(((shown + k - 1) % nodes + 1))
        if [ -S "$work/sysop$node.sock" ]; then
            shown=$node
            console=$work/sysop$node.sock
            return 0
        fi
    done
    return 1
}

while kill -0 "$bbs_pid" 2>/dev/null; do
    if ! next_console; then
        sleep 0.2
        continue
    fi
    if ! "$korvelin" --attach "$console"; then
        sleep 1  # it said why; the next try after a pause
        continue
    fi
    if session_on 10; then
        echo "bbs-demo.sh: the session goes on. Enter shows its screen again."
        read -r _ || exit 0
    else
        echo "bbs-demo.sh: waiting for the next caller on port $listen."
    fi
done
echo "bbs-demo.sh: socat, the demo's BBS, has ended" >&2
exit 1
