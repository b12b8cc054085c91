# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged, before each package is made.
# In a .deb, as Debian's own packages ship them: manual pages compressed with
# gzip -9n, and the package's copyright file and changelog.

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

if(CPACK_GENERATOR STREQUAL "DEB")
    file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
    foreach(page IN LISTS pages)
        run_checked(gzip -9n -f "${page}")
    endforeach()

    # The compiler's ident, which Debian's own packages drop too.
    file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
    foreach(program IN LISTS programs)
        run_checked("${CPACK_ORPHAN_DEMO_OBJCOPY}" --remove-section=.comment "${program}")
    endforeach()

    set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${CPACK_ORPHAN_DEMO_COPYRIGHT}" "${doc}/copyright")
    file(COPY_FILE "${CPACK_ORPHAN_DEMO_CHANGELOG}" "${doc}/changelog")
    run_checked(gzip -9n -f "${doc}/changelog")
endif()
