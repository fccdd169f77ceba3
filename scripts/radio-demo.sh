#!/usr/bin/env bash
# KORVELIN over a radio path, with no radio and no sound card, in this terminal:
#   scripts/radio-demo.sh [--kiss] [BUILD_DIR]        (default: ./build)
# Two Direwolf software modems hear each other through tncsim-air-pipe (the air: each
# transmits into a FIFO, each hears the other as UDP audio on this machine, paced at
# real time, 1200 bit/s AFSK). In front of the first,
# tncsim --agw is the TNC that KORVELIN drives in local mode (with --kiss, tncsim --kiss
# on the modem's KISS port: our own AX.25 link layer); in front of the second,
# a tncsim whose N0BBS mailbox answers stations that call it.
# At the TNC's cmd: prompt, try C N0BBS, then L, R 3 and B; CTRL-D and y to leave.
# Missing Debian packages (Direwolf among them) are installed first. Direwolf opens its
# ports on every interface, so the demo runs in a network namespace of its own where
# the system allows one (unshare); elsewhere they are open on this machine meanwhile.
# Everything runs in a scratch directory of its own (KORVELIN with the example files,
# the modems and the emulators each in a directory), which is named at the end and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
kiss=
if [ "${1:-}" = --kiss ]; then
    kiss=1
    shift
fi

if [ -z "${RADIO_DEMO_INSIDE:-}" ]; then
    . scripts/deps.sh
    need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev direwolf iproute2
    build=${1:-build}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target korvelin tncsim tncsim-air-pipe
    build=$(cd "$build" && pwd)
    export RADIO_DEMO_INSIDE=1 RADIO_DEMO_BUILD="$build"
    # A private network with only the loopback: as root, or as a user where user
    # namespaces are allowed.
    for how in "-n" "-r -n"; do
        # shellcheck disable=SC2086
        if unshare $how true 2>/dev/null; then
            # shellcheck disable=SC2086
            exec unshare $how "$0" ${kiss:+--kiss} "$@"
        fi
    done
    echo "radio-demo.sh: no private network namespace here; Direwolf's ports are open on this machine meanwhile" >&2
    export RADIO_DEMO_SHARED=1
fi

build=$RADIO_DEMO_BUILD
if [ -z "${RADIO_DEMO_SHARED:-}" ]; then
    ip link set lo up
fi

. scripts/tncsim.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-radio.XXXXXX")
# KORVELIN's directory: the example files, and what the session writes.
cp examples/HAMUSERS.DAT examples/*.txt "$work/"
modems=()
air=
finish() {
    # tncsim first, so that it clears any link before the modems go, and the air last.
    stop_tncsim
    local p
    for p in "${modems[@]}" ${air:+"$air"}; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    tell_binaries "$(realpath "$build/korvelin")" "$(realpath "$build/tools/tncsim/tncsim")"
    echo "radio-demo.sh: the files (tnc.log, a capture; tncsim in tnc/ and mailbox/, Direwolf in A/ and B/) are in $work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# modem NAME CALL AUDIO_PORT AGW_PORT [KISS_PORT]: it transmits into NAME/transmitter.
modem() {
    local dir=$work/$1
    cat >"$dir/.asoundrc" <<EOF
pcm.air_out {
  type file
  slave.pcm null
  file "$dir/transmitter"
  format raw
}
EOF
    cat >"$dir/direwolf.conf" <<EOF
ADEVICE UDP:$3 air_out
ARATE 48000
ACHANNELS 1
CHANNEL 0
MYCALL $2
MODEM 1200
TXDELAY 10
TXTAIL 10
FRACK 3
RETRY 3
AGWPORT $4
KISSPORT ${5:-0}
EOF
    (cd "$dir" && HOME=$dir exec direwolf -t 0 -q hd -c direwolf.conf </dev/null >direwolf.log 2>&1) &
    modems+=("$!")
}

listening() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_for_port() {
    local _
    for _ in $(seq 100); do
        listening "$1" && return 0
        sleep 0.1
    done
    echo "radio-demo.sh: $2 did not open port $1; its log:" >&2
    cat "$3" >&2
    exit 1
}

if [ -n "${RADIO_DEMO_SHARED:-}" ]; then
    for p in 17301 17302 17311 17312 17321; do
        if listening "$p"; then
            echo "radio-demo.sh: port $p is in use" >&2
            exit 1
        fi
    done
fi
# The air first: a modem's transmitter waits for it.
mkdir "$work/A" "$work/B"
mkfifo -m 600 "$work/A/transmitter" "$work/B/transmitter"
"$build/tools/tncsim/tncsim-air-pipe" "$work/A/transmitter:17301" "$work/B/transmitter:17302" \
    </dev/null >"$work/air.log" 2>&1 &
air=$!
modem A N0AAA 17301 17311 ${kiss:+17321}
modem B N0BBB 17302 17312
wait_for_port 17311 "the first Direwolf" "$work/A/direwolf.log"
wait_for_port 17312 "the second Direwolf" "$work/B/direwolf.log"

mkdir "$work/tnc" "$work/mailbox"
start_tncsim "$build/tools/tncsim/tncsim" "$work/mailbox" --agw 127.0.0.1:17312 --mycall N0BBS --mailbox
if [ -n "$kiss" ]; then
    wait_for_port 17321 "the first Direwolf's KISS port" "$work/A/direwolf.log"
    start_tncsim "$build/tools/tncsim/tncsim" "$work/tnc" --kiss tcp://127.0.0.1:17321
else
    start_tncsim "$build/tools/tncsim/tncsim" "$work/tnc" --agw 127.0.0.1:17311
fi
port=$tncsim_port

echo "Two modems on the air. At cmd: type C N0BBS, then L, R 3 and B. (CTRL-D and y to leave)"
sleep 2
set +e
(cd "$work" && FOSSIL_COM1="rfc2217://127.0.0.1:$port" exec "$build/korvelin" LOCAL TNC=1 MYCALL=N0CALL)
status=$?
set -e
exit "$status"
