#!/usr/bin/env bash
# Checks the C++ sources, each finding with its file and line:
#   - formatting: what clang-format would change (.clang-format; scripts/format.sh
#     applies it);
#   - clang-tidy: the bugprone and performance checks and each function's cognitive
#     complexity (.clang-tidy);
#   - cyclomatic complexity: at most 25 a function, as pmccabe counts it (its first
#     figure, in which a switch counts once however many cases it has).
# Fails when there is any finding.
#
#   scripts/lint.sh [FILE...]                the files given, or every tracked .cpp and .h file
#   scripts/lint.sh --complexity [FILE...]   the cyclomatic complexity alone (a second or so)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

parts=(format tidy complexity)
if [ "${1:-}" = --complexity ]; then
    parts=(complexity)
    shift
fi
if [ "${parts[*]}" = complexity ]; then
    need_packages pmccabe
else
    need_packages clang clang-format clang-tidy pmccabe cmake ninja-build libgtest-dev libgmock-dev libncurses-dev \
        libbenchmark-dev
fi

# The tree is laid out by clang-format 14 (Debian 12's) and checked by its clang-tidy.
# Another major version lays out some lines differently and knows other checks, so
# there the formatting and clang-tidy are said to be skipped rather than failed.
llvm=14
if [ "${parts[*]}" != complexity ]; then
    have=$(clang-format --version | sed -nE 's/.*version ([0-9]+).*/\1/p')
    if [ "$have" != "$llvm" ]; then
        echo "lint: clang-format $have is not $llvm, which lays out this tree: formatting and clang-tidy skipped"
        parts=(complexity)
    fi
fi

limit=25
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
sources=()
for f in "${files[@]}"; do
    case $f in *.cpp) sources+=("$f") ;; esac
done
out=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-lint-XXXXXX")
trap 'rm -rf "$out"' EXIT

: >"$out/format"
: >"$out/tidy"
: >"$out/complexity"
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

if wants format; then
    echo "== formatting =="
    clang-format --dry-run "${files[@]}" 2>&1 | grep -E '^[^ ].*: (warning|error):' |
        sed 's/ \[-Wclang-format-violations\]$//' >"$out/format" || true
    cat "$out/format"
fi

if wants tidy; then
    echo "== clang-tidy =="
    # The compile commands of a build configured with clang; nothing needs building.
    CC=clang CXX=clang++ cmake -S . -B build-lint -G Ninja -DKORVELIN_BENCH=ON -DKORVELIN_WERROR=ON \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    # Each run writes a file of its own: runs side by side on one pipe mix their lines.
    # Status 1 is a compiler error, which the run's output names; any other is a run
    # that stopped, itself a finding.
    mkdir "$out/runs"
    printf '%s\n' "${sources[@]}" | xargs -r -P "$jobs" -n 4 sh -c '
        clang-tidy -p build-lint --quiet "$@" >"$0/$$" 2>/dev/null
        status=$?
        [ $status -le 1 ] || echo "$1: error: clang-tidy stopped with status $status on $*" >>"$0/$$"
        true' "$out/runs"
    cat "$out/runs"/* 2>/dev/null | grep -E '^[^ ].*: (warning|error):' | sed "s|^$PWD/||; s|/[a-z]*/\.\./|/|" |
        sort -u >"$out/tidy" || true
    cat "$out/tidy"
fi

if wants complexity; then
    echo "== cyclomatic complexity (at most $limit) =="
    # pmccabe reads C and loses its place at what C lacks (noexcept, override and final
    # after a member function, digit separators), dropping the functions after it. It
    # reads a copy of each file without those, line for line the same; a file it still
    # cannot read is a finding, so that no function goes uncounted.
    for f in "${files[@]}"; do
        mkdir -p "$out/plain/$(dirname "$f")"
        sed -E "s/\b(noexcept|override|final)\b//g; :a; s/([0-9])'([0-9])/\1\2/; ta" "$f" >"$out/plain/$f"
    done
    (cd "$out/plain" && pmccabe "${files[@]}" 2>"$out/unread") | awk -v limit="$limit" '$1 > limit {
            where = $6; sub(/\(/, ":", where); sub(/\):$/, "", where)
            name = $0; sub(/^[^:]*\): /, "", name)
            printf "%s: %s has a cyclomatic complexity of %d\n", where, name, $1
        }' >"$out/complexity"
    sed -E 's/^"([^"]*)", line ([0-9]+): (.*)/\1:\2: pmccabe cannot read on from here (\3)/' "$out/unread" \
        >>"$out/complexity"
    cat "$out/complexity"
fi

format=$(wc -l <"$out/format")
tidy=$(wc -l <"$out/tidy")
complexity=$(wc -l <"$out/complexity")
if wants format; then
    echo "lint: $format formatting, $tidy clang-tidy and $complexity complexity findings"
else
    echo "lint: $complexity complexity findings"
fi
[ "$format" -eq 0 ] && [ "$tidy" -eq 0 ] && [ "$complexity" -eq 0 ]
