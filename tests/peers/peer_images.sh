#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Set-up and clean-up of the tests with real parts (podman, systemd, sudo).
#   peer_images.sh make BUILD_DIR SYSTEMD_IMAGE
#       the program's image (the build's image target), and an image of
#       Debian 12 with systemd to boot, made with mmdebstrap where no image
#       of that name is there yet
#   peer_images.sh sweep
#       removes any container of the tests left behind, and fails if there
#       was one
# Exit 0: done; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v podman >/dev/null || { echo "SKIP: podman is not installed (Debian package podman)"; exit 77; }

case $1 in
make)
    build=$2 systemd_image=$3
    cmake --build "$build" --target image
    if podman image exists "$systemd_image"; then
        echo "reused $systemd_image"
    elif ! command -v mmdebstrap >/dev/null; then
        echo "note: no mmdebstrap (Debian package mmdebstrap), so no $systemd_image: the service cases skip"
    else
        "$(dirname "$0")/debian_image.sh" "$systemd_image" bookworm systemd,systemd-sysv,dbus ||
            fail "no image of Debian 12 with systemd"
        echo "made $systemd_image"
    fi
    ;;
sweep)
    mapfile -t left < <(podman ps --all --filter name='^orphan-demo-test-' --format '{{.Names}}')
    if ((${#left[@]})); then
        podman rm --force --time 0 "${left[@]}" >/dev/null
        fail "containers left behind, now removed: ${left[*]}"
    fi
    echo "no container of the tests is left"
    ;;
*)
    fail "usage: peer_images.sh make BUILD_DIR SYSTEMD_IMAGE | sweep"
    ;;
esac
