# SPDX-License-Identifier: MIT
# The one time stamp of a build (SOURCE_DATE_EPOCH, as reproducible-builds.org
# defines it): the user's, where it is set; else the last commit's, in a git
# checkout; else the date of this release. Everything dated in the build (the
# manual page, the changelog, the files in the packages) takes it, so two
# builds of one commit are the same to the byte.
set(ORPHAN_DEMO_RELEASE_EPOCH 1797897600)  # 2026-12-22, the release date of 1.0.0

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ORPHAN_DEMO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    set(ORPHAN_DEMO_SOURCE_DATE_EPOCH "${ORPHAN_DEMO_RELEASE_EPOCH}")
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_failed ERROR_QUIET)
        if(NOT git_failed AND commit_epoch MATCHES "^[0-9]+$")
            set(ORPHAN_DEMO_SOURCE_DATE_EPOCH "${commit_epoch}")
        endif()
    endif()
    # Re-read at the next build when a commit moves HEAD.
    if(EXISTS "${PROJECT_SOURCE_DIR}/.git/logs/HEAD")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/.git/logs/HEAD")
    endif()
endif()
if(NOT ORPHAN_DEMO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be whole seconds since 1970, not '${ORPHAN_DEMO_SOURCE_DATE_EPOCH}'")
endif()

# string(TIMESTAMP) reads the variable from the environment.
set(ENV{SOURCE_DATE_EPOCH} "${ORPHAN_DEMO_SOURCE_DATE_EPOCH}")
string(TIMESTAMP ORPHAN_DEMO_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ORPHAN_DEMO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
