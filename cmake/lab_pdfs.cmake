# SPDX-License-Identifier: MIT
# Prints the lab sheet and its forms: pandoc makes each a page of HTML with
# its pictures in it, and headless Chromium prints that to PDF.
#   cmake -DPANDOC=pandoc -DCHROMIUM=chromium -DDOCS=docs -DOUTPUT_DIR=DIR -P lab_pdfs.cmake
cmake_minimum_required(VERSION 3.18)
file(MAKE_DIRECTORY "${OUTPUT_DIR}/chromium-profile")
# Chromium will not start as root with its sandbox; no one else needs it off.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_root "")
if(uid STREQUAL "0")
    set(as_root --no-sandbox)
endif()
foreach(name IN ITEMS lab lab-student lab-worksheet)
    file(STRINGS "${DOCS}/${name}.md" title LIMIT_COUNT 1 REGEX "^# ")
    string(REGEX REPLACE "^# " "" title "${title}")
    # --self-contained puts the pictures in the page; pandoc 3 calls it
    # --embed-resources but still takes the old name.
    execute_process(COMMAND "${PANDOC}" -f gfm -t html5 --standalone --self-contained
                            --metadata "pagetitle=${title}" --css "${DOCS}/lab-print.css"
                            --lua-filter "${DOCS}/lab-print.lua"
                            --resource-path "${DOCS}" -o "${OUTPUT_DIR}/${name}.html" "${DOCS}/${name}.md"
                    WORKING_DIRECTORY "${DOCS}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PANDOC} could not make ${name}.html")
    endif()
    # Without the networking flags Chromium keeps calling hosts it cannot reach.
    execute_process(COMMAND "${CHROMIUM}" --headless --disable-gpu --disable-quic --no-first-run
                            --disable-background-networking --disable-component-update --disable-sync
                            ${as_root} "--user-data-dir=${OUTPUT_DIR}/chromium-profile"
                            --no-pdf-header-footer "--print-to-pdf=${OUTPUT_DIR}/${name}.pdf"
                            "file://${OUTPUT_DIR}/${name}.html"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT EXISTS "${OUTPUT_DIR}/${name}.pdf")
        message(FATAL_ERROR "${CHROMIUM} could not print ${name}.pdf")
    endif()
    message(STATUS "Printed ${OUTPUT_DIR}/${name}.pdf")
endforeach()
file(REMOVE_RECURSE "${OUTPUT_DIR}/chromium-profile")
