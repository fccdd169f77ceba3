#!/usr/bin/env bash
# What a sysop installs, checked with the tools a sysop uses: the manual pages render
# without a warning, `cmake --install` puts every file in its place, and `cpack -G DEB`
# makes a package that holds them all and depends on what the programs link.
#   tests/install/check.sh manpages|install|package BUILD_DIR SOURCE_DIR
# Exit code 77 (a skipped test) when a tool it needs is not installed.
set -euo pipefail
what=$1
build=$2
source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

files=(
    bin/korvelin
    bin/tncsim
    share/man/man1/korvelin.1
    share/man/man1/tncsim.1
    share/doc/korvelin/README.md
    share/doc/korvelin/CHANGES
    share/doc/korvelin/bbs-setup.md
)
for example in "$source"/examples/*; do
    files+=("share/doc/korvelin/examples/$(basename "$example")")
done

# Both renderings a sysop meets, with every warning groff has.
render() {
    local page=$1 said
    said=$(groff -ww -z -man "$page" 2>&1) || fail "groff cannot render $page: $said"
    [ -z "$said" ] || fail "groff -ww -man $page warns: $said"
    said=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l $page: $said"
    [ -z "$said" ] || fail "man -l $page warns: $said"
}

case $what in
manpages)
    need groff man
    for page in "$source"/docs/man/*.1; do
        render "$page"
        # The sections a reader of a manual page looks for.
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
            grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "$page has no $section section"
        done
    done
    ;;
install)
    cmake --install "$build" --prefix "$work/usr" >/dev/null
    for f in "${files[@]}"; do
        [ -f "$work/usr/$f" ] || fail "cmake --install gives no $f"
    done
    for example in "$source"/examples/*; do
        cmp -s "$example" "$work/usr/share/doc/korvelin/examples/$(basename "$example")" ||
            fail "the installed $(basename "$example") is not the example's bytes"
    done
    said=$(cd "$work" && "$work/usr/bin/korvelin" </dev/null 2>&1) || fail "the installed korvelin: $said"
    [[ $said == *"KORVELIN /? for brief command-line help"* ]] || fail "the installed korvelin says: $said"
    "$work/usr/bin/tncsim" --help >/dev/null || fail "the installed tncsim --help"
    ;;
package)
    need cpack dpkg-deb dpkg-shlibdeps
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.out" 2>&1) ||
        fail "cpack -G DEB: $(cat "$work/cpack.out")"
    debs=("$work"/korvelin_*.deb)
    [ -f "${debs[0]}" ] || fail "cpack made no korvelin_*.deb: $(cat "$work/cpack.out")"
    deb=${debs[0]}
    contents=$(dpkg-deb -c "$deb")
    for f in "${files[@]}"; do
        grep -q " \./usr/$f\$" <<<"$contents" || fail "the package has no /usr/$f"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = korvelin ] || fail "the package is not named korvelin"
    [ -n "$(dpkg-deb -f "$deb" Version)" ] || fail "the package has no version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libncursesw6; do
        [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
    done
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"
