#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the image of Debian 12 with systemd to boot, with a user manager as a
# desktop session has one, where no image of that name is there yet; its tag
# carries a hash of the package list, so a changed list makes a new image.
#   systemd_image.sh print    the image's name
#   systemd_image.sh make     makes it
# Exit 0: done; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

# libpam-systemd registers a login's session and starts its user manager;
# dbus-user-session gives that manager its bus; procps names the adopter;
# sshd, as a lab server runs it, puts its sessions under the system's manager.
packages=systemd,systemd-sysv,dbus,libpam-systemd,dbus-user-session,procps,openssh-server,openssh-client
name=localhost/orphan-demo-test-systemd:bookworm-$(printf %s "$packages" | sha256sum | cut -c1-12)

case ${1:-} in
print)
    echo "$name"
    ;;
make)
    command -v podman >/dev/null || { echo "SKIP: podman is not installed (Debian package podman)"; exit 77; }
    command -v mmdebstrap >/dev/null ||
        { echo "SKIP: no mmdebstrap (Debian package mmdebstrap), so no $name: the systemd cases skip"; exit 77; }
    "$(dirname "$0")/debian_image.sh" "$name" bookworm "$packages" ||
        { echo "FAIL: no image of Debian 12 with systemd" >&2; exit 1; }
    echo "$name is there"
    ;;
*)
    echo "usage: systemd_image.sh print | make" >&2
    exit 1
    ;;
esac
