#!/usr/bin/env bash
# What a sysop installs, checked with the tools a sysop uses: the manual pages render
# without a warning; `cmake --install` puts every file in its place; `cpack -G DEB`
# makes a package that holds them all, depends on what the programs link, is clean to
# lintian, has a systemd unit that systemd-analyze finds valid and a script that makes
# the server's user; the TNC server, as installed, starts from its settings file and
# refuses a bad one; and a sysop's own build, without GoogleTest and without warnings
# as errors, builds and installs.
#   tests/install/check.sh manpages|install|package|user-build BUILD_DIR SOURCE_DIR
# Exit code 77 (a skipped test) when a tool it needs is not installed. Nothing is
# installed on this machine: every install goes into a scratch directory.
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

# Under the prefix, with any prefix.
files=(
    bin/korvelin
    bin/korvelin-tnc
    lib/systemd/system/korvelin-tnc.service
    share/man/man1/korvelin.1.gz
    share/man/man1/korvelin-tnc.1.gz
    share/man/man5/korvelin-tnc.conf.5.gz
    share/doc/korvelin/README.md
    share/doc/korvelin/CHANGES
    share/doc/korvelin/bbs-setup.md
    share/doc/korvelin/radio-setup.md
    share/doc/korvelin/korvelin-tnc.md
    share/doc/korvelin/copyright
    share/doc/korvelin/changelog.gz
)
for example in "$source"/examples/*; do
    files+=("share/doc/korvelin/examples/$(basename "$example")")
done
# The old name of the TNC server and of its page, links to the new.
links=(bin/tncsim:korvelin-tnc share/man/man1/tncsim.1.gz:korvelin-tnc.1.gz)

# Both renderings a sysop meets, with every warning groff has.
render() {
    local page=$1 said
    said=$(groff -ww -z -man "$page" 2>&1) || fail "groff cannot render $page: $said"
    [ -z "$said" ] || fail "groff -ww -man $page warns: $said"
    said=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l $page: $said"
    [ -z "$said" ] || fail "man -l $page warns: $said"
}

# Every file and link of the lists under ROOT/PREFIX.
check_files() {
    local root=$1 how=$2 f link
    for f in "${files[@]}"; do
        [ -f "$root/$f" ] || fail "$how gives no $f"
    done
    for link in "${links[@]}"; do
        [ "$(readlink "$root/${link%%:*}")" = "${link#*:}" ] || fail "$how gives no link ${link%%:*} to ${link#*:}"
    done
}

# The TNC server as installed: it starts from the settings file CONFIG (which the
# check may change), the command line winning, and ends at the end of its control
# input; a setting it does not know stops it, with one line that names the file and
# the line.
check_server() {
    local tnc=$1 config=$2 said
    said=$("$tnc" --config "$config" --control - </dev/null 2>&1) || fail "$tnc --config $config: $said"
    [[ $said =~ ^[a-z-]+:\ listening\ on\ 127\.0\.0\.1:[0-9]+$ ]] || fail "$tnc --config $config says: $said"
    echo "port-file = $work/port-from-file" >>"$config"
    said=$("$tnc" --config "$config" --control - </dev/null 2>&1) || fail "$tnc with a port-file: $said"
    [ "$(cat "$work/port-from-file")" = "${said##*:}" ] || fail "$tnc did not take port-file from $config"
    said=$("$tnc" --port-file "$work/port-from-command-line" --config "$config" --control - </dev/null 2>&1) ||
        fail "$tnc with --port-file: $said"
    [ "$(cat "$work/port-from-command-line")" = "${said##*:}" ] || fail "the command line did not win over $config"
    echo "prot = 5" >>"$config"
    local status=0
    said=$("$tnc" --config "$config" --control - </dev/null 2>&1) || status=$?
    [ "$status" = 1 ] || fail "$tnc exits $status on a bad $config: $said"
    [ "$said" = "korvelin-tnc: $config:$(wc -l <"$config"): unknown setting \"prot\"" ] ||
        fail "$tnc on a bad $config says: $said"
    said=$("$(dirname "$tnc")/tncsim" --help) || fail "the old name tncsim --help"
    [[ $said == "usage: tncsim [options]"* ]] || fail "the old name says: $said"
}

case $what in
manpages)
    need groff man
    for page in "$source"/docs/man/*.1 "$source"/docs/man/*.5; do
        render "$page"
        # The sections a reader of a manual page looks for.
        sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO")
        [[ $page == *.5 ]] && sections=(NAME SYNOPSIS DESCRIPTION FILES EXAMPLES "SEE ALSO")
        for section in "${sections[@]}"; do
            grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "$page has no $section section"
        done
    done
    ;;
install)
    prefix=$work/usr
    cmake --install "$build" --prefix "$prefix" >/dev/null
    check_files "$prefix" "cmake --install"
    for example in "$source"/examples/*; do
        cmp -s "$example" "$prefix/share/doc/korvelin/examples/$(basename "$example")" ||
            fail "the installed $(basename "$example") is not the example's bytes"
    done
    # What the README sends a sysop to is installed beside it: every guide of docs/ (the
    # developers' architecture.md and robustness.md aside) by its own name, the TNC
    # server's README as korvelin-tnc.md.
    for named in $(grep -o 'docs/[A-Za-z-]*\.md\|docs/CHANGES\|tools/tncsim/README\.md' "$source/README.md" | sort -u); do
        case $named in
        docs/architecture.md | docs/robustness.md) continue ;;
        tools/tncsim/README.md) installed=korvelin-tnc.md ;;
        *) installed=$(basename "$named") ;;
        esac
        cmp -s "$source/$named" "$prefix/share/doc/korvelin/$installed" ||
            fail "the README names $named, which is not installed as share/doc/korvelin/$installed"
    done
    said=$(cd "$work" && "$prefix/bin/korvelin" </dev/null 2>&1) || fail "the installed korvelin: $said"
    [[ $said == *"KORVELIN /? for brief command-line help"* ]] || fail "the installed korvelin says: $said"
    # Under any prefix but /usr the settings are under the prefix, and the unit names
    # them and the program where they are.
    config=$prefix/etc/korvelin/tnc.conf
    cmp -s "$source/packaging/tnc.conf" "$config" || fail "cmake --install gives no $config"
    grep -qx "ExecStart=$prefix/bin/korvelin-tnc --config $config" "$prefix/lib/systemd/system/korvelin-tnc.service" ||
        fail "the installed unit does not run $prefix/bin/korvelin-tnc --config $config"
    # A settings file the sysop changed stays as it is when they install again.
    echo "mycall = N0TNC" >>"$config"
    cp "$config" "$work/changed.conf"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    cmp -s "$work/changed.conf" "$config" || fail "cmake --install replaced the sysop's $config"
    check_server "$prefix/bin/korvelin-tnc" "$config"
    ;;
package)
    need cpack dpkg-deb dpkg-shlibdeps lintian systemd-analyze
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.out" 2>&1) ||
        fail "cpack -G DEB: $(cat "$work/cpack.out")"
    debs=("$work"/korvelin_*.deb)
    [ -f "${debs[0]}" ] || fail "cpack made no korvelin_*.deb: $(cat "$work/cpack.out")"
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = korvelin ] || fail "the package is not named korvelin"
    version=$(dpkg-deb -f "$deb" Version)
    [ -n "$version" ] || fail "the package has no version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in adduser libc6 libstdc++6 libncursesw6; do
        [[ $depends == *"$package"* ]] || fail "the package does not depend on $package: $depends"
    done

    # Unpacked in a scratch root, as dpkg would lay it out.
    root=$work/root
    dpkg-deb -x "$deb" "$root"
    check_files "$root/usr" "the package"
    dpkg-deb -e "$deb" "$work/control"
    [ "$(cat "$work/control/conffiles")" = /etc/korvelin/tnc.conf ] ||
        fail "the package's conffiles are not /etc/korvelin/tnc.conf alone: $(cat "$work/control/conffiles")"
    cmp -s "$source/packaging/tnc.conf" "$root/etc/korvelin/tnc.conf" || fail "the package has no /etc/korvelin/tnc.conf"
    [ "$(zcat "$root/usr/share/doc/korvelin/changelog.gz" | head -1)" = "korvelin ($version) unstable; urgency=medium" ] ||
        fail "the changelog's newest entry is not $version: $(zcat "$root/usr/share/doc/korvelin/changelog.gz" | head -1)"
    for script in postinst prerm postrm; do
        sh -n "$work/control/$script" || fail "the package's $script is no shell script"
    done

    # lintian: no error and no warning (its notes, I:, are left to the reader).
    said=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $said"
    if grep -E '^[EW]: ' <<<"$said"; then fail "lintian finds the above"; fi

    # The unit: what it runs and as whom, valid to systemd-analyze and as hardened as it
    # was made. systemd-analyze needs no systemd running; it looks for the program and
    # the manual pages that the unit names, here in the scratch root.
    unit=$root/usr/lib/systemd/system/korvelin-tnc.service
    for line in "ExecStart=/usr/bin/korvelin-tnc --config /etc/korvelin/tnc.conf" User=korvelin-tnc \
        SupplementaryGroups=dialout Restart=on-failure StandardError=journal; do
        grep -qx "$line" "$unit" || fail "the unit has no line $line"
    done
    grep -q '^WantedBy=' "$unit" || fail "the unit cannot be enabled: it has no WantedBy="
    mkdir "$work/unit"
    sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/unit/korvelin-tnc.service"
    said=$(MANPATH=$root/usr/share/man systemd-analyze verify "$work/unit/korvelin-tnc.service" 2>&1) ||
        fail "systemd-analyze verify: $said"
    [ -z "$said" ] || fail "systemd-analyze verify finds: $said"
    said=$(systemd-analyze security --offline=true --threshold=25 "$work/unit/korvelin-tnc.service" 2>&1) ||
        fail "systemd-analyze security: the unit is less hardened than it was made: $said"

    # The package's script makes the server's user once and leaves it after; run where
    # its changes stay out of this machine: in a mount namespace of its own, over a
    # copy of /etc. There the server runs as that user, as the unit runs it, and takes
    # the package's settings file, which is root's.
    if unshare --mount --fork true 2>/dev/null; then
        cp -a /etc "$work/etc"
        chmod 755 "$work"
        said=$(unshare --mount --fork sh -ec '
            mount --bind "$1/etc" /etc
            sh "$1/control/postinst" configure
            sh "$1/control/postinst" configure 1.04
            getent passwd korvelin-tnc
            id -nG korvelin-tnc
            setpriv --reuid korvelin-tnc --regid korvelin-tnc --init-groups \
                "$1/root/usr/bin/korvelin-tnc" --config "$1/root/etc/korvelin/tnc.conf" --control - </dev/null
            ' sh "$work" 2>&1) || fail "the package's postinst, or the server as its user: $said"
        [[ $said =~ ^korvelin-tnc:x:([0-9]+):[0-9]+:[^:]*:/nonexistent:/usr/sbin/nologin ]] ||
            fail "postinst makes no system user korvelin-tnc: $said"
        [ "${BASH_REMATCH[1]}" -lt 1000 ] || fail "postinst makes korvelin-tnc no system user: $said"
        [[ $(sed -n 2p <<<"$said") == "korvelin-tnc dialout" ]] ||
            fail "postinst does not put korvelin-tnc in dialout alone: $said"
        [[ $(sed -n 3p <<<"$said") == *" listening on 127.0.0.1:"* ]] ||
            fail "the server as korvelin-tnc does not start from the package's settings: $said"
        getent passwd korvelin-tnc >/dev/null && fail "postinst changed this machine's /etc"
    else
        echo "not run: the postinst (unshare cannot make a mount namespace here)"
    fi

    check_server "$root/usr/bin/korvelin-tnc" "$root/etc/korvelin/tnc.conf"
    ;;
user-build)
    # As a sysop builds: the commands of the README, with GoogleTest out of sight.
    need cmake make
    jobs=${JOBS:-4}
    user=$work/build
    cmake -S "$source" -B "$user" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.out" 2>&1 ||
        fail "the configure without GoogleTest: $(cat "$work/configure.out")"
    grep -q "GoogleTest not found" "$work/configure.out" || fail "the configure found GoogleTest: $(cat "$work/configure.out")"
    grep -q '^KORVELIN_WERROR:BOOL=OFF$' "$user/CMakeCache.txt" || fail "a sysop's build takes warnings as errors"
    if grep -rq -- -Werror "$user" --include=flags.make; then fail "a sysop's build compiles with -Werror"; fi
    cmake --build "$user" -j "$jobs" >"$work/build.out" 2>&1 || fail "the build without GoogleTest: $(tail -30 "$work/build.out")"
    DESTDIR=$work/dest cmake --install "$user" >"$work/install.out" 2>&1 ||
        fail "the install: $(cat "$work/install.out")"
    check_files "$work/dest/usr/local" "a build without GoogleTest"
    [ -f "$work/dest/usr/local/etc/korvelin/tnc.conf" ] || fail "a build without GoogleTest installs no tnc.conf"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"
