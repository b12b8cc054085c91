#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Set-up and clean-up of the tests with real parts (podman, Docker, systemd,
# sudo), for one run: a run's containers, image and daemons carry its
# identity, and only they are swept.
#   peer_images.sh make BUILD_DIR USER_IMAGE STATE_DIR
#       the run's image of the program (the build's test_image target), and
#       the image of Debian 12 with systemd to boot (systemd_image.sh); notes
#       which image the user's name (the image target's) stands for
#   peer_images.sh sweep CONTAINER_PREFIX TEST_IMAGE STATE_DIR USER_IMAGE
#       removes the run's image, and any container or Docker daemon of the
#       run left behind, and fails if there was one, or if the user's image
#       is not the one it was
# Exit 0: done; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
# The ID of the image a name stands for, or "none".
user_image_id() { podman image inspect --format '{{.Id}}' "$1" 2>/dev/null || echo none; }
command -v podman >/dev/null || { echo "SKIP: podman is not installed (Debian package podman)"; exit 77; }
# podman as a user maps the container's users to a range of that user's.
if ((EUID != 0)) && ! { command -v newuidmap >/dev/null && grep -qE "^($(id -un)|$(id -u)):" /etc/subuid 2>/dev/null; }; then
    echo "SKIP: podman as a user needs newuidmap (Debian package uidmap) and a range of the user's in /etc/subuid"
    exit 77
fi

case $1 in
make)
    build=$2 user_image=$3 state=$4
    mkdir -p "$state"
    user_image_id "$user_image" >"$state/user-image"
    cmake --build "$build" --target test_image
    "$(dirname "$0")/systemd_image.sh" make
    ;;
sweep)
    prefix=$2 image=$3 state=$4 user_image=$5
    left=()
    # A daemon of a test that was killed before it could stop it. Its folder
    # is a short one under /tmp, linked from the state folder as dockerd-PID.
    for link in "$state"/dockerd-*; do
        [[ -e $link || -L $link ]] || continue
        dir=$(readlink -f "$link")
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
        # A daemon killed outright leaves its containerd, named by its
        # folder, and what it mounted there.
        for proc in /proc/[0-9]*; do
            if [[ $(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") == *"$dir/"* ]]; then
                kill -KILL "${proc#/proc/}" 2>/dev/null && left+=("$(cat "$proc/comm" 2>/dev/null) ${proc#/proc/}")
            fi
        done
        { findmnt --list --noheadings --output TARGET | grep -F "$dir/" || true; } | sort -r |
            while read -r mount; do umount --lazy "$mount"; done
        rm -rf "$dir" || fail "the daemon's folder $dir could not be removed"
        rm -f "$link"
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
    if [[ -f $state/user-image ]]; then
        before=$(cat "$state/user-image") after=$(user_image_id "$user_image")
        [[ $before == "$after" ]] || fail "the user's image $user_image was $before before the run, and is $after now"
    fi
    echo "no container or daemon of this run is left, its image is removed, and the user's image is as it was"
    ;;
*)
    fail "usage: peer_images.sh make BUILD_DIR USER_IMAGE STATE_DIR | sweep CONTAINER_PREFIX TEST_IMAGE STATE_DIR USER_IMAGE"
    ;;
esac
