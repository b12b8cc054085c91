#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gradescope runs this once, as root, when it makes the autograder's image:
# the compilers and interpreters a submission may need, where the image has
# not got them.
set -euo pipefail
missing=()
for tool in cc:gcc c++:g++ make:make python3:python3 perl:perl; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]} > 0)); then
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
chmod 755 /autograder/source/orphan_demo_check /autograder/source/run_autograder
