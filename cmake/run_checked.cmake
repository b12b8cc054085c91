# SPDX-License-Identifier: MIT
# For the scripts that cpack and the image target run: a command that must
# succeed, named where it fails.
function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
    if(failed)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed")
    endif()
endfunction()
