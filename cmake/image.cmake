# SPDX-License-Identifier: MIT
# Builds the image from the Containerfile: the static program, staged in
# CONTEXT by the build, and busybox, once it is known to be a static one (the
# image has no libraries for a dynamic one to load). The image it replaces
# under the same name is removed, so rebuilding leaves no image behind.
#   cmake -DENGINE=PATH -DBUSYBOX=PATH -DREADELF=PATH -DCONTAINERFILE=PATH
#         -DCONTEXT=DIR -DIMAGE=NAME -P image.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

execute_process(COMMAND "${READELF}" --program-headers "${BUSYBOX}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "image: cannot read ${BUSYBOX} with ${READELF}")
endif()
if(headers MATCHES "INTERP")
    message(FATAL_ERROR "image: ${BUSYBOX} is linked dynamically; install a static one (Debian package busybox-static)")
endif()
file(COPY "${BUSYBOX}" DESTINATION "${CONTEXT}")

execute_process(COMMAND "${ENGINE}" image inspect --format "{{.Id}}" "${IMAGE}"
                OUTPUT_VARIABLE before OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
run_checked("${ENGINE}" build --quiet -f "${CONTAINERFILE}" -t "${IMAGE}" "${CONTEXT}")
execute_process(COMMAND "${ENGINE}" image inspect --format "{{.Id}}" "${IMAGE}"
                OUTPUT_VARIABLE after OUTPUT_STRIP_TRAILING_WHITESPACE)
if(before AND NOT before STREQUAL after)
    # Still in use by a container, it stays; nothing else holds it.
    execute_process(COMMAND "${ENGINE}" rmi "${before}" OUTPUT_QUIET ERROR_QUIET)
endif()
message(STATUS "image: ${IMAGE} (${after})")
