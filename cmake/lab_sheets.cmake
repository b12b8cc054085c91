# SPDX-License-Identifier: MIT
# The student's sheet and the worksheet, made from the lab sheet by
# docs/lab-sheets.awk. WRITE puts them beside it; CHECK makes them afresh in
# WORK and fails where the ones beside it differ.
#   cmake -DAWK=awk -DDOCS=docs -DMODE=WRITE|CHECK [-DWORK=DIR] -P lab_sheets.cmake
cmake_minimum_required(VERSION 3.18)
if(MODE STREQUAL "CHECK")
    file(MAKE_DIRECTORY "${WORK}")
endif()
foreach(form IN ITEMS student worksheet)
    if(MODE STREQUAL "WRITE")
        set(out "${DOCS}/lab-${form}.md")
    else()
        set(out "${WORK}/lab-${form}.md")
    endif()
    execute_process(COMMAND "${AWK}" -v form=${form} -f "${DOCS}/lab-sheets.awk" "${DOCS}/lab.md"
                    OUTPUT_FILE "${out}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${AWK} could not make the ${form} form of ${DOCS}/lab.md")
    endif()
    if(MODE STREQUAL "CHECK")
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${DOCS}/lab-${form}.md" "${out}"
                        RESULT_VARIABLE differs)
        if(NOT differs EQUAL 0)
            execute_process(COMMAND diff -u "${DOCS}/lab-${form}.md" "${out}")
            message(FATAL_ERROR "${DOCS}/lab-${form}.md is not what lab.md gives now; "
                                "make it again: cmake --build BUILD --target lab-sheets")
        endif()
        message(STATUS "${DOCS}/lab-${form}.md is what lab.md gives")
    endif()
endforeach()
