#!/usr/bin/env bash
# KORVELIN over a radio path, with no radio and no sound card, in this terminal:
#   scripts/radio-demo.sh [BUILD_DIR]        (default: ./build)
# Two Direwolf software modems hear each other through tncsim-air-pipe (audio as UDP
# on this machine, paced at real time, 1200 bit/s AFSK). In front of the first,
# tncsim --agw is the TNC that KORVELIN drives in local mode; in front of the second,
# a tncsim whose N0BBS mailbox answers stations that call it.
# At the TNC's cmd: prompt, try C N0BBS, then L, R 3 and B; CTRL-D and y to leave.
# Missing Debian packages (Direwolf among them) are installed first. Direwolf opens its
# ports on every interface, so the demo runs in a network namespace of its own where
# the system allows one (unshare); elsewhere they are open on this machine meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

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
            exec unshare $how "$0" "$@"
        fi
    done
    echo "radio-demo.sh: no private network namespace here; Direwolf's ports are open on this machine meanwhile" >&2
    export RADIO_DEMO_SHARED=1
fi

build=$RADIO_DEMO_BUILD
if [ -z "${RADIO_DEMO_SHARED:-}" ]; then
    ip link set lo up
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-radio.XXXXXX")
pids=()
finish() {
    # tncsim first, so that it clears any link before the modems go.
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# modem NAME CALL AUDIO_PORT OTHER_AUDIO_PORT AGW_PORT
modem() {
    local dir=$work/$1
    mkdir -p "$dir"
    cat >"$dir/.asoundrc" <<EOF
pcm.air_out {
  type file
  slave.pcm null
  file "|exec $build/tools/tncsim/tncsim-air-pipe $4 48000"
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
FULLDUP ON
TXDELAY 10
TXTAIL 10
FRACK 1
RETRY 3
AGWPORT $5
KISSPORT 0
EOF
    (cd "$dir" && HOME=$dir exec direwolf -t 0 -q hd -c direwolf.conf </dev/null >direwolf.log 2>&1) &
    pids=("$!" "${pids[@]}")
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
    for p in 17301 17302 17311 17312; do
        if listening "$p"; then
            echo "radio-demo.sh: port $p is in use" >&2
            exit 1
        fi
    done
fi
modem A N0AAA 17301 17302 17311
modem B N0BBB 17302 17301 17312
wait_for_port 17311 "the first Direwolf" "$work/A/direwolf.log"
wait_for_port 17312 "the second Direwolf" "$work/B/direwolf.log"

# tncsim port-file log [options]: starts one and gives its port.
start_tncsim() {
    local file=$1 log=$2
    shift 2
    "$build/tools/tncsim/tncsim" --port 0 --port-file "$file" "$@" </dev/null >"$log" 2>&1 &
    pids=("$!" "${pids[@]}")
    local _
    for _ in $(seq 100); do
        [ -s "$file" ] && return 0
        sleep 0.1
    done
    echo "radio-demo.sh: tncsim did not start:" >&2
    cat "$log" >&2
    exit 1
}

start_tncsim "$work/mailbox.port" "$work/mailbox.log" --agw 127.0.0.1:17312 --mycall N0BBS --mailbox
start_tncsim "$work/tnc.port" "$work/tnc.log" --agw 127.0.0.1:17311
port=$(cat "$work/tnc.port")

echo "Two modems on the air. At cmd: type C N0BBS, then L, R 3 and B. (CTRL-D and y to leave)"
sleep 2
set +e
FOSSIL_COM1="rfc2217://127.0.0.1:$port" "$build/korvelin" LOCAL TNC=1 MYCALL=N0CALL
status=$?
set -e
exit "$status"
