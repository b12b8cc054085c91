#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Set-up and clean-up of the tests with real parts (podman, Docker, systemd,
# sudo), for one run: a run's containers, image and daemons carry its
# identity, and only they are swept.
#   peer_images.sh make BUILD_DIR
#       the run's image of the program (the build's test_image target), and
#       the image of Debian 12 with systemd to boot (systemd_image.sh)
#   peer_images.sh sweep CONTAINER_PREFIX TEST_IMAGE STATE_DIR
#       removes the run's image, and any container or Docker daemon of the
#       run left behind, and fails if there was one
# Exit 0: done; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v podman >/dev/null || { echo "SKIP: podman is not installed (Debian package podman)"; exit 77; }

case $1 in
make)
    build=$2
    cmake --build "$build" --target test_image
    "$(dirname "$0")/systemd_image.sh" make
    ;;
sweep)
    prefix=$2 image=$3 state=$4
    left=()
    # A daemon of a test that was killed before it could stop it.
    for dir in "$state"/dockerd-*; do
        [[ -d $dir ]] || continue
        pid=$(cat "$dir/dockerd.pid" 2>/dev/null || true)
        if [[ -n $pid && -e /proc/$pid ]] && [[ $(tr -d '\0' <"/proc/$pid/cmdline") == dockerd* ]]; then
            kill "$pid"
            left+=("dockerd $pid")
            # It stops its containers first; a zombie has ended.
            for _ in {1..300}; do
                [[ -e /proc/$pid && $(cut -d' ' -f3 "/proc/$pid/stat") != Z ]] || break
                sleep 0.1
            done
        fi
        rm -rf "$dir"
    done
    mapfile -t containers < <(podman ps --all --filter name="^$prefix" --format '{{.Names}}')
    if ((${#containers[@]})); then
        podman rm --force --time 0 "${containers[@]}" >/dev/null
        left+=("${containers[@]}")
    fi
    podman rmi --ignore "$image" >/dev/null || fail "the run's image $image could not be removed"
    if ((${#left[@]})); then
        fail "left behind, now ended: ${left[*]}"
    fi
    echo "no container or daemon of this run is left, and its image is removed"
    ;;
*)
    fail "usage: peer_images.sh make BUILD_DIR SYSTEMD_IMAGE | sweep CONTAINER_PREFIX TEST_IMAGE STATE_DIR"
    ;;
esac
