#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a user or a packager gets from the build folder.
#   packaging_test.sh install BUILD_DIR CONFIG   cmake --install into a fresh prefix
#   packaging_test.sh package BUILD_DIR CONFIG   the .deb and the .tar.gz that cpack makes
#   packaging_test.sh lintian BUILD_DIR CONFIG   the .deb as Debian's lintian judges it
# Exit 0: passed; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

mode=$1 build=$2 config=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# The texts the program writes, as a reader of the manual page must find
# them: without the line ends and the blank before one.
source "$(dirname "$0")/../texts.sh"
messages=("$current_pid_opening" "${splitting%%+([[:space:]])}" "$sleeping" "$report_words" "$parent_done")

check_install() {
    cmake --install "$build" --config "$config" --prefix "$work/prefix" >/dev/null
    local program=$work/prefix/bin/orphan_demo page=$work/prefix/share/man/man1/orphan_demo.1
    [[ -f $program && -x $program ]] || fail "no executable bin/orphan_demo in the prefix"
    cmp -s "$program" "$build/orphan_demo" || fail "bin/orphan_demo is not the program that was built"
    [[ -f $page ]] || fail "no share/man/man1/orphan_demo.1 in the prefix"

    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on the manual page: $warnings"
    [[ -z $warnings ]] || fail "groff warns about the manual page:"$'\n'"$warnings"

    local rendered
    rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>&1) || fail "man -l failed: $rendered"
    for text in "${messages[@]}"; do
        grep -qF -- "$text" <<<"$rendered" || fail "the rendered manual page lacks \"$text\""
    done
    for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" NOTES "SEE ALSO"; do
        grep -q "^$section\$" <<<"$rendered" || fail "the rendered manual page has no $section section"
    done

    # The checker and its page beside the program's.
    local checker=$work/prefix/bin/orphan_demo_check checker_page=$work/prefix/share/man/man1/orphan_demo_check.1
    [[ -f $checker && -x $checker ]] || fail "no executable bin/orphan_demo_check in the prefix"
    cmp -s "$checker" "$build/orphan_demo_check" || fail "bin/orphan_demo_check is not the checker that was built"
    [[ -f $checker_page ]] || fail "no share/man/man1/orphan_demo_check.1 in the prefix"
    warnings=$(groff -man -ww -z "$checker_page" 2>&1) || fail "groff failed on the checker's page: $warnings"
    [[ -z $warnings ]] || fail "groff warns about the checker's page:"$'\n'"$warnings"
    rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$checker_page" 2>&1) || fail "man -l failed: $rendered"
    local name
    for name in texts-on-pipe texts-on-file texts-on-terminal caller-goes-on pause adopter reporter-is-child \
        nothing-twice failed-split stopped-parent arguments-ignored no-final-line-end; do
        grep -qF -- "$name" <<<"$rendered" || fail "the checker's page does not name the check $name"
    done
    for section in NAME SYNOPSIS DESCRIPTION CHECKS OPTIONS CONTAINMENT LIMITS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section\$" <<<"$rendered" || fail "the checker's page has no $section section"
    done
    echo "installed: bin/orphan_demo, bin/orphan_demo_check and their pages in share/man/man1; the pages lint clean"
}

check_package() {
    command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null ||
        skip "dpkg-deb and dpkg-shlibdeps (package dpkg-dev) are not both installed, so no .deb is made here"
    cpack --config "$build/CPackConfig.cmake" -C "$config" -G "DEB;TGZ" -B "$work" >/dev/null
    local deb tgz
    deb=$(find "$work" -maxdepth 1 -name 'orphan-demo_*.deb')
    tgz=$(find "$work" -maxdepth 1 -name 'orphan-demo-*.tar.gz')
    [[ -f $deb ]] || fail "cpack made no .deb"
    [[ -f $tgz ]] || fail "cpack made no .tar.gz"

    local contents
    contents=$(dpkg-deb --contents "$deb")
    for file in ./usr/bin/orphan_demo ./usr/share/man/man1/orphan_demo.1.gz \
        ./usr/bin/orphan_demo_check ./usr/share/man/man1/orphan_demo_check.1.gz \
        ./usr/share/doc/orphan-demo/copyright ./usr/share/doc/orphan-demo/changelog.gz; do
        grep -qE " $file\$" <<<"$contents" || fail "the .deb lacks $file"$'\n'"$contents"
    done
    local depends
    depends=$(dpkg-deb --field "$deb" Depends)
    grep -qE '(^|, )libc6( |,|$)' <<<"$depends" || fail "the .deb's Depends does not name libc6: '$depends'"
    # The checker opens zipped hand-ins with libarchive (libarchive13t64 from Debian 13).
    grep -qE '(^|, )libarchive13(t64)?( |,|$)' <<<"$depends" ||
        fail "the .deb's Depends does not name libarchive13, which the checker links: '$depends'"
    [[ $(dpkg-deb --field "$deb" Section) == utils ]] || fail "the .deb is not in section utils"

    # gzip -9n: maximum compression (XFL 2), no file name (FLG bit 3), no time stamp.
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/orphan_demo.1.gz >"$work/page.gz"
    local header
    header=$(od -An -tx1 -N9 "$work/page.gz" | tr -d ' \n')
    [[ ${header:6:2} == 00 && ${header:8:8} == 00000000 && ${header:16:2} == 02 ]] ||
        fail "the manual page in the .deb is not compressed as gzip -9n does (header $header)"
    gzip -dc "$work/page.gz" | cmp -s - "$build/orphan_demo.1" ||
        fail "the manual page in the .deb is not the one the build made"

    local listing
    listing=$(tar -tzf "$tgz")
    for file in bin/orphan_demo share/man/man1/orphan_demo.1 bin/orphan_demo_check share/man/man1/orphan_demo_check.1; do
        grep -qE "/$file\$" <<<"$listing" || fail "the .tar.gz lacks $file"$'\n'"$listing"
    done
    echo "packaged: $(basename "$deb") (Depends: $depends) and $(basename "$tgz")"
}

check_lintian() {
    command -v lintian >/dev/null || skip "lintian (package lintian) is not installed"
    command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (package dpkg-dev) is not installed, so no .deb is made here"
    cpack --config "$build/CPackConfig.cmake" -C "$config" -G DEB -B "$work" >/dev/null
    local deb report
    deb=$(find "$work" -maxdepth 1 -name 'orphan-demo_*.deb')
    [[ -f $deb ]] || fail "cpack made no .deb"
    # Every tag is shown; errors and warnings fail. lintian leaves its own
    # files in its temporary folder, so it is given one that goes with ours.
    mkdir "$work/tmp"
    report=$(TMPDIR=$work/tmp lintian --pedantic --info --display-experimental --fail-on error,warning "$deb" 2>&1) ||
        fail "lintian finds fault with $(basename "$deb"):"$'\n'"$report"
    echo "lintian: $(basename "$deb") has no errors or warnings"
    [[ -z $report ]] || echo "$report"
}

case $mode in
install) check_install ;;
package) check_package ;;
lintian) check_lintian ;;
*) fail "unknown mode '$mode'" ;;
esac
