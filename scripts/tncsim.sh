# shellcheck shell=bash
# Sourced by the demos: start_tncsim BINARY DIR [OPTION...] starts the TNC emulator on
# a free local port with the options given, its output in DIR/tncsim.log, and waits
# until it says its port (DIR/port). Sets tncsim_pid and tncsim_port (the first TNC's,
# with --nodes; the others follow it); one directory for
# each emulator started. stop_tncsim stops every one, the last started first. Each runs
# in a session of its own, so that a Ctrl-C at the demo's terminal does not take the
# TNC away from a door that is still ending: the demo stops it when it is done.
tncsim_pids=()
start_tncsim() {
    local binary=$1 dir=$2 name
    shift 2
    name=$(basename "$0")
    setsid "$binary" --port 0 --port-file "$dir/port" "$@" </dev/null >"$dir/tncsim.log" 2>&1 &
    tncsim_pid=$!
    tncsim_pids=("$tncsim_pid" "${tncsim_pids[@]}")
    for _ in $(seq 100); do
        [ -s "$dir/port" ] && break
        if ! kill -0 "$tncsim_pid" 2>/dev/null; then
            echo "$name: tncsim did not start:" >&2
            cat "$dir/tncsim.log" >&2
            return 1
        fi
        sleep 0.1
    done
    if [ ! -s "$dir/port" ]; then
        echo "$name: tncsim did not say its port within 10 seconds" >&2
        return 1
    fi
    tncsim_port=$(head -n 1 "$dir/port")
}

stop_tncsim() {
    local pid
    for pid in "${tncsim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    tncsim_pids=()
}

# tell_binaries KORVELIN TNCSIM says where the demo's build put the programs, so that
# the commands in the README (korvelin --attach and the like) can be run with them.
tell_binaries() {
    local name
    name=$(basename "$0")
    echo "$name: the programs it built are $1 and $2 (korvelin-tnc);" \
        "run them by those paths, or 'sudo cmake --install ${build:-build}' puts korvelin and korvelin-tnc on the PATH"
}
