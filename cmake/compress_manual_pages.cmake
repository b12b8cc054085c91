# Run by cpack once the files are staged: in a .deb, manual pages go
# compressed with gzip -9n, as Debian's own packages ship them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9n -f "${page}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip -9n ${page} failed")
    endif()
endforeach()
