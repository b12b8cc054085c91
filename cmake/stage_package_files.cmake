# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged, before each package is made.
# In a .deb, as Debian's own packages ship them: manual pages compressed with
# gzip -9n, and the package's copyright file and changelog. In every package,
# each file dated with the build's one time stamp, so that two builds of one
# commit give the same packages to the byte.

function(stage_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
    if(failed)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed")
    endif()
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
    file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
    foreach(page IN LISTS pages)
        stage_run(gzip -9n -f "${page}")
    endforeach()

    set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${CPACK_ORPHAN_DEMO_COPYRIGHT}" "${doc}/copyright")
    file(COPY_FILE "${CPACK_ORPHAN_DEMO_CHANGELOG}" "${doc}/changelog")
    stage_run(gzip -9n -f "${doc}/changelog")
endif()

# Directories too; and modes as a packager's umask 022 gives them.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}")
        stage_run(chmod 0755 "${path}")
    endif()
endforeach()
if(staged)
    stage_run(touch -h -d "@${CPACK_ORPHAN_DEMO_SOURCE_DATE_EPOCH}" ${staged} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
