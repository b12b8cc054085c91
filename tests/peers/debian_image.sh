#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a podman image of a minimal Debian root file system, unless one of
# that name is there already: mmdebstrap from the machine's package sources,
# then podman import.
#   debian_image.sh NAME SUITE PACKAGES    PACKAGES separated by commas
# Exit 0: the image is there; 1: it could not be made, with the reason.
set -euo pipefail

name=$1 suite=$2 packages=$3
podman image exists "$name" && exit 0
rootfs=$(mktemp --suffix=.tar)
trap 'rm -f "$rootfs"' EXIT
echo "making $name: Debian $suite with $packages" >&2
mmdebstrap --quiet --variant=minbase --include="$packages" "$suite" "$rootfs" >&2 ||
    { echo "mmdebstrap could not make Debian $suite" >&2; exit 1; }
podman import --quiet "$rootfs" "$name" >/dev/null || { echo "podman import failed for $name" >&2; exit 1; }
