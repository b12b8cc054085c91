# SPDX-License-Identifier: MIT
# The process-tree picture must be the one its source draws: the hash that
# the drawing wrote into it must be the source's, and where Graphviz is
# installed, a fresh drawing must show the same texts in the same order.
# Without Graphviz it is skipped, saying so (its output holds "SKIP: ").
#   cmake -DSOURCE=x.dot -DSVG=x.svg [-DDOT=dot] -DWORK=DIR -P picture_test.cmake
cmake_minimum_required(VERSION 3.18)
file(READ "${SVG}" committed)
file(SHA256 "${SOURCE}" hash)
get_filename_component(name "${SOURCE}" NAME)
if(NOT committed MATCHES "<!-- Drawn from ${name}, sha256 ([0-9a-f]+) -->")
    message(FATAL_ERROR "${SVG} does not say which source drew it; draw it with the target pictures")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL hash)
    message(FATAL_ERROR "${SVG} was drawn from another ${name} than the one here; "
                        "draw it again: cmake --build BUILD --target pictures")
endif()

function(texts_of svg out)
    string(REGEX MATCHALL "<text[^>]*>[^<]*</text>" elements "${svg}")
    set(texts "")
    foreach(element IN LISTS elements)
        string(REGEX REPLACE "<text[^>]*>([^<]*)</text>" "\\1" text "${element}")
        list(APPEND texts "${text}")
    endforeach()
    set(${out} "${texts}" PARENT_SCOPE)
endfunction()

texts_of("${committed}" shown)
# The child's row after the adoption is what the picture is for, with the
# PIDs of whichever session the source draws.
file(READ "${SOURCE}" source)
if(NOT source MATCHES "PID ([0-9]+), parent ([0-9]+)")
    message(FATAL_ERROR "${SOURCE} shows no child with its first parent (\"PID CHILD, parent PARENT\")")
endif()
set(child ${CMAKE_MATCH_1})
set(parent ${CMAKE_MATCH_2})
foreach(needed IN ITEMS "PID ${child}, parent ${parent}" "PID ${child}, parent now 1" "PID ${parent}: ended")
    if(NOT needed IN_LIST shown)
        message(FATAL_ERROR "${SVG} does not show \"${needed}\"")
    endif()
endforeach()

if(NOT DOT)
    message(STATUS "SKIP: Graphviz's dot (Debian package graphviz) is not installed, so the picture is not drawn "
                   "again to compare; its source's hash matches")
    return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -DDOT=${DOT} -DSOURCE=${SOURCE} -DOUTPUT=${WORK}/fresh.svg
                        -P "${CMAKE_CURRENT_LIST_DIR}/../../cmake/picture.cmake"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the source could not be drawn")
endif()
file(READ "${WORK}/fresh.svg" fresh)
texts_of("${fresh}" drawn)
if(NOT shown STREQUAL drawn)
    message(FATAL_ERROR "${SVG} shows other texts than its source draws:\n  shown: ${shown}\n  drawn: ${drawn}")
endif()
message(STATUS "${SVG} is what ${name} draws")
