# SPDX-License-Identifier: MIT
# Read by cpack before it makes each package: the archives it writes take
# their own dates from the build's time stamp, where it looks for one.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ORPHAN_DEMO_SOURCE_DATE_EPOCH}")
