#!/usr/bin/env bash
# Builds KORVELIN twice, a normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both; builds everything in the
# Release configuration too, without running it; then builds the fuzz targets with
# clang and runs each briefly (scripts/fuzz.sh --brief); then the lint (scripts/lint.sh)
# as far as `lint` below says. Installs what it needs (Debian packages) only when it
# is missing.
#
#   scripts/test.sh          the suite, without the tests labelled "long"
#   scripts/test.sh --long   the long ones too (many whole sessions in a row)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev tmux ser2net socat libbenchmark-dev \
    clang libclang-rt-dev picocom minicom direwolf groff-base man-db dpkg-dev
need_packages telnet  # the caller of the BBS demo's test
# What tests/install/check.sh checks the package and a sysop's build with.
need_packages lintian systemd make adduser mount

labels=(-LE long)
case "${1:-}" in
--long) labels=() ;;
'') ;;
*)
    echo "usage: scripts/test.sh [--long]" >&2
    exit 2
    ;;
esac

# What of scripts/lint.sh fails the suite: "all" (formatting, clang-tidy and complexity),
# "complexity" (the cyclomatic complexity alone) or "off". It is not "all" until the
# whole tree has been formatted with scripts/format.sh.
lint=all

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Every build here has the tests (GoogleTest is needed) and takes every warning as an
# error, which a sysop's build does not.
strict=(-DKORVELIN_TESTS=ON -DKORVELIN_WERROR=ON)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "${labels[@]}"
}

echo "== normal build =="
run_suite build
# GCC warns differently at -O3 (false -Wrestrict alarms have failed it before, in the
# tests as well): the whole Release configuration is built too, and not run.
echo "== Release build (built only) =="
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "${strict[@]}" >/dev/null
cmake --build build-release -j "$jobs"
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DKORVELIN_SANITIZE=ON -DKORVELIN_BENCH=OFF
echo "== fuzz targets (clang, libFuzzer) =="
JOBS=$jobs scripts/fuzz.sh --brief
case $lint in
all)
    echo "== lint =="
    JOBS=$jobs scripts/lint.sh
    ;;
complexity)
    echo "== lint (complexity alone) =="
    scripts/lint.sh --complexity
    ;;
esac
echo "all tests passed in both builds, no fuzz target crashed and the lint found nothing (lint: $lint)"
