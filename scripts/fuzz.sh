#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer too) in build-fuzz/, and runs them all, JOBS at a time.
#
#   scripts/fuzz.sh [SECONDS]   every target for SECONDS (default 60) on its seeds and
#                               what earlier runs found (build-fuzz/fuzz-corpus/NAME)
#   scripts/fuzz.sh --brief     every target on its seeds plus a bounded number of new
#                               inputs (what scripts/test.sh runs: about a minute of
#                               processor time in all)
#
# A target that breaks a check or crashes has its input written to
# build-fuzz/fuzz-crashes/NAME/; the script names the file, the log and the command
# that replays it, and fails. Such an input belongs in fuzz/corpus/NAME/ as a seed,
# with a regression test beside the code it broke.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake ninja-build clang libclang-rt-dev libgtest-dev libncurses-dev

brief=false
seconds=60
case "${1:-}" in
--brief) brief=true ;;
'') ;;
*[!0-9]* | 0)
    echo "usage: scripts/fuzz.sh [SECONDS] | --brief" >&2
    exit 2
    ;;
*) seconds=$1 ;;
esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=(command_line port_map door_files text_file telnet_decoder telnet_caller rfc2217_client keys line_flow
    tncsim_commands ax25_frame ax25_link)

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVELIN_FUZZ=ON -DKORVELIN_TESTS=OFF -DKORVELIN_BENCH=OFF -DKORVELIN_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
crashes=$dir/fuzz-crashes
logs=$dir/fuzz-logs
mkdir -p "$crashes" "$logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_target() {
    local name=$1 corpus options
    if $brief; then
        # A fresh corpus each time and a fixed seed: the same inputs on every run.
        corpus=$scratch/$name
        options=(-seed=1 -runs=100000 -max_total_time=10)
    else
        corpus=$dir/fuzz-corpus/$name
        options=(-max_total_time="$seconds")
    fi
    mkdir -p "$corpus"
    rm -rf "${crashes:?}/$name"
    mkdir -p "$crashes/$name"
    "$dir/fuzz/fuzz_$name" "${options[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$crashes/$name/" "$corpus" "fuzz/corpus/$name" >"$logs/$name.log" 2>&1
}

echo "fuzzing ${#targets[@]} targets, $jobs at a time, $($brief && echo briefly || echo "$seconds s each")"
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    (
        status=0
        run_target "$name" || status=$?
        echo "$status" >"$scratch/$name.status"
    ) &
done
wait

failed=0
for name in "${targets[@]}"; do
    if [ "$(cat "$scratch/$name.status" 2>/dev/null)" = 0 ]; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || true)
        echo "  $name: ok (${runs:-?} inputs)"
        continue
    fi
    failed=1
    found=$(find "$crashes/$name" -type f | head -1)
    if [ -n "$found" ]; then
        echo "  $name: CRASHED; input written to $found"
        echo "    replay: $dir/fuzz/fuzz_$name $found"
    else
        echo "  $name: FAILED without an input written"
    fi
    echo "    log: $logs/$name.log"
    # What broke: the check that did not hold, or the sanitizer's summary.
    { grep -m1 -A1 'must hold' "$logs/$name.log" || grep -m1 '^SUMMARY' "$logs/$name.log"; } | sed 's/^/    /' || true
done
if [ "$failed" -ne 0 ]; then
    echo "fuzzing found a fault"
    exit 1
fi
echo "no fuzz target crashed"
