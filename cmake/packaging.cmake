# SPDX-License-Identifier: MIT
# A .deb and a .tar.gz, made with cpack from the build folder.

set(ORPHAN_DEMO_MAINTAINER "orphan_demo maintainers <orphan-demo@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME orphan-demo)
set(CPACK_PACKAGE_VENDOR "orphan_demo")
set(CPACK_PACKAGE_CONTACT "${ORPHAN_DEMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "orphan_demo prints its own process ID, splits in two with fork, and lets\n"
    "the parent end at once. The child sleeps five seconds and then prints the\n"
    "ID of its parent, by then the process that adopted it: init, or the\n"
    "nearest child subreaper. It is meant for learning and teaching how Unix\n"
    "processes are re-parented.\n"
    "orphan_demo_check holds a learner's own version to the same behaviour,\n"
    "run as a black box in a sandbox, with a verdict a course can grade by:\n"
    "a readable report, TAP, or Gradescope's results.json.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

find_program(ORPHAN_DEMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORPHAN_DEMO_DPKG_SHLIBDEPS)
    set(CPACK_GENERATOR DEB TGZ)
else()
    set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships manual pages compressed and a copyright file and changelog
# beside them; all are added to the staged files just before the .deb is
# made, and every package's files are dated with the build's time stamp.
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
set(CPACK_ORPHAN_DEMO_COPYRIGHT "${PROJECT_SOURCE_DIR}/docs/debian/copyright")
set(CPACK_ORPHAN_DEMO_CHANGELOG "${PROJECT_BINARY_DIR}/debian/changelog")
set(CPACK_ORPHAN_DEMO_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_ORPHAN_DEMO_SOURCE_DATE_EPOCH "${ORPHAN_DEMO_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/stage_package_files.cmake")
# The archives' own time stamps (ar, tar, gzip headers), where cpack takes them.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_time_stamp.cmake")

include(CPack)
