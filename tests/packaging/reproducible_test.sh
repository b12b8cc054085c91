#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and packages the source twice, from two copies in two folders and a
# second apart, as a packager would, with no time stamp set by the user, and
# checks that the program, the manual page and the packages are the same to
# the byte.
#   reproducible_test.sh SOURCE_DIR CMAKE CPACK CXX
# Exit 0: passed; 1: failed, with the reason.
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
for pattern in 'orphan-demo_*.deb' 'orphan-demo-*.tar.gz'; do
    mapfile -t made < <(cd "$a" && compgen -G "$pattern" || true)
    if ((${#made[@]} == 0)); then
        [[ $pattern == *.deb ]] && command -v dpkg-shlibdeps >/dev/null && fail "cpack made no $pattern"
        echo "note: no $pattern is made here (dpkg-shlibdeps is missing)"
        continue
    fi
    cmp "$a/${made[0]}" "$b/${made[0]}" || fail "${made[0]} differs between the two builds"
    compared+=("${made[0]}")
done
echo "the same to the byte in both builds: ${compared[*]}"
