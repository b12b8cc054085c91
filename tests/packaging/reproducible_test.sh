#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and packages the source twice, from two copies in two folders and a
# second apart, as a packager would, with no time stamp set by the user, and
# checks that the program, the manual page and the packages are the same to
# the byte.
#   reproducible_test.sh SOURCE_DIR CMAKE CPACK CXX
# Exit 0: passed; 1: failed, with the reason; 77: skipped, with the reason,
# where no .deb can be made (the rest is compared first, and fails with 1).
set -euo pipefail

source_dir=$1 cmake=$2 cpack=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset SOURCE_DATE_EPOCH

# One build: a copy of the source (with its git history, whose last commit
# dates the build), configured, built and packaged in a folder of its own.
build() {
    local root=$1
    mkdir -p "$root/src"
    tar -C "$source_dir" --exclude=./build --exclude=./docs/node_modules -cf - . | tar -C "$root/src" -xf -
    "$cmake" -S "$root/src" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" >"$root/log" 2>&1 &&
        "$cmake" --build "$root/build" >>"$root/log" 2>&1 &&
        (cd "$root/build" && "$cpack" >>"$root/log" 2>&1) || { cat "$root/log" >&2; return 1; }
}

build "$work/first" &
first=$!
sleep 1.1  # so that nothing dated by the clock could agree by chance
build "$work/second/one/level/deeper"
wait "$first" || fail "the first build failed"

a=$work/first/build b=$work/second/one/level/deeper/build
compared=()
for file in orphan_demo orphan_demo.1; do
    cmp "$a/$file" "$b/$file" || fail "$file differs between the two builds"
    compared+=("$file")
done
# cpack makes the .tar.gz everywhere, the .deb only where dpkg-shlibdeps is.
patterns=('orphan-demo-*.tar.gz')
command -v dpkg-shlibdeps >/dev/null && patterns+=('orphan-demo_*.deb')
for pattern in "${patterns[@]}"; do
    mapfile -t made < <(cd "$a" && compgen -G "$pattern" || true)
    ((${#made[@]} == 1)) || fail "cpack made ${#made[@]} files named $pattern, not one"
    cmp "$a/${made[0]}" "$b/${made[0]}" || fail "${made[0]} differs between the two builds"
    compared+=("${made[0]}")
done
echo "the same to the byte in both builds: ${compared[*]}"
command -v dpkg-shlibdeps >/dev/null || {
    echo "SKIP: dpkg-shlibdeps (package dpkg-dev) is not installed, so no .deb is made to compare"
    exit 77
}
