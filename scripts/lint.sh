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
#   scripts/lint.sh [FILE...]   the files given, or every tracked .cpp and .h file
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages clang clang-format clang-tidy pmccabe cmake ninja-build libgtest-dev libgmock-dev libncurses-dev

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

echo "== formatting =="
clang-format --dry-run "${files[@]}" 2>&1 | grep -E '^[^ ].*: (warning|error):' | sed 's/ \[-Wclang-format-violations\]$//' \
    >"$out/format" || true
cat "$out/format"

echo "== clang-tidy =="
# The compile commands of a build configured with clang; nothing needs building.
CC=clang CXX=clang++ cmake -S . -B build-lint -G Ninja -DKORVELIN_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if [ ${#sources[@]} -gt 0 ]; then
    printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p build-lint --quiet 2>/dev/null |
        grep -E '^[^ ].*: (warning|error):' | sed "s|^$PWD/||; s|/[a-z]*/\.\./|/|" | sort -u >"$out/tidy" || true
else
    : >"$out/tidy"
fi
cat "$out/tidy"

echo "== cyclomatic complexity (at most $limit) =="
pmccabe "${files[@]}" 2>/dev/null | awk -v limit="$limit" '$1 > limit {
        where = $6; sub(/\(/, ":", where); sub(/\):$/, "", where)
        name = $0; sub(/^[^:]*\): /, "", name)
        printf "%s: %s has a cyclomatic complexity of %d\n", where, name, $1
    }' >"$out/complexity"
cat "$out/complexity"

format=$(wc -l <"$out/format")
tidy=$(wc -l <"$out/tidy")
complexity=$(wc -l <"$out/complexity")
echo "lint: $format formatting, $tidy clang-tidy and $complexity complexity findings"
[ "$format" -eq 0 ] && [ "$tidy" -eq 0 ] && [ "$complexity" -eq 0 ]
