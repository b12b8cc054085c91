# SPDX-License-Identifier: MIT
# orphan_demo for container engines, FROM scratch: the static program, and a
# static busybox as the shell for the cases that need one. Built by the
# build's image target (cmake --build BUILD --target image), which stages
# both in BUILD/image and names the image localhost/orphan_demo:VERSION.
FROM scratch
COPY orphan_demo /usr/bin/orphan_demo
COPY busybox /bin/busybox
COPY busybox /bin/sh
ENV PATH=/usr/bin:/bin
ENTRYPOINT ["/usr/bin/orphan_demo"]
