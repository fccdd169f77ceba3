# Sourced by the demos: start_tncsim BINARY DIR starts the TNC emulator on a free local
# port, its output in DIR/tncsim.log, and waits until it says its port (DIR/port).
# Sets tncsim_pid and tncsim_port; stop_tncsim stops it again.
start_tncsim() {
    local binary=$1 dir=$2 name
    name=$(basename "$0")
    "$binary" --port 0 --port-file "$dir/port" </dev/null >"$dir/tncsim.log" 2>&1 &
    tncsim_pid=$!
    for _ in $(seq 50); do
        [ -s "$dir/port" ] && break
        if ! kill -0 "$tncsim_pid" 2>/dev/null; then
            echo "$name: tncsim did not start:" >&2
            cat "$dir/tncsim.log" >&2
            return 1
        fi
        sleep 0.1
    done
    if [ ! -s "$dir/port" ]; then
        echo "$name: tncsim did not say its port within 5 seconds" >&2
        return 1
    fi
    tncsim_port=$(cat "$dir/port")
}

stop_tncsim() {
    if [ -n "${tncsim_pid:-}" ]; then
        kill "$tncsim_pid" 2>/dev/null || true
        wait "$tncsim_pid" 2>/dev/null || true
    fi
}
