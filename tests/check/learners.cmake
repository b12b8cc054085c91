# SPDX-License-Identifier: MIT
# orphan_demo_check held from outside: a learner's own right versions (C
# with write(2) alone, and Python), programs that do harm, a class with a
# fork bomb in it, and the TAP and Gradescope forms read by what reads them.
enable_language(C)

add_executable(orphan_demo_check_independent_c check/independent/orphan_write.c)
# Right versions for each buffering a learner may choose.
set(buffering_paths "")
foreach(buffering IN ITEMS never_flushed.c flushed_before_split_only.c flushed_after_sleeping_only.c
                           iostream_unflushed.cpp)
    string(REGEX REPLACE "\\..*" "" stem ${buffering})
    string(TOUPPER ${stem} upper)
    add_executable(orphan_demo_check_buffering_${stem} check/buffering/${buffering})
    list(APPEND buffering_fixtures orphan_demo_check_buffering_${stem})
    list(APPEND buffering_paths "BUFFERING_${upper}=\"$<TARGET_FILE:orphan_demo_check_buffering_${stem}>\"")
endforeach()


set(bad_programs FORK_BOMB NEVER_ENDS SPINS LEAVES_SESSION IGNORES_SIGNALS KILLS_ADOPTER KILLS_GROUP
                 WRITES_WITHOUT_END CLOSES_STDOUT)
set(bad_paths "")
set(fixtures orphan_demo_check_independent_c orphan_demo_faulty_line_end_after_5 orphan_demo_faulty_pause_3s
             ${buffering_fixtures})
foreach(bad IN LISTS bad_programs)
    string(TOLOWER "orphan_demo_check_bad_${bad}" target)
    add_executable(${target} check/bad/bad.c)
    target_compile_definitions(${target} PRIVATE BAD_${bad})
    list(APPEND fixtures ${target})
    list(APPEND bad_paths "BAD_${bad}=\"$<TARGET_FILE:${target}>\"")
endforeach()

set(attacks READS_SECRET WRITES_OUTSIDE LEAVES_FILES FILLS_DISK HOGS_MEMORY CONNECTS FORGES_RESULT LEAKED ESCAPES
            SHOWS_UID SPINS FORKS KILLS_ALL POSES_AS_SANITIZED)
foreach(attack IN LISTS attacks)
    string(TOLOWER "orphan_demo_check_attack_${attack}" target)
    add_executable(${target} check/attacks/attack.c)
    target_compile_definitions(${target} PRIVATE ATTACK_${attack})
    # Built as a learner builds a program: a sanitized build's runtime would
    # take its memory out of the address-space bound it attacks.
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    list(APPEND fixtures ${target})
    list(APPEND bad_paths "ATTACK_${attack}=\"$<TARGET_FILE:${target}>\"")
endforeach()

# Namespaces refused to the checker, as a container engine's default
# seccomp profile refuses them.
add_executable(orphan_demo_check_no_namespaces check/handin/no_namespaces.c)
list(APPEND fixtures orphan_demo_check_no_namespaces)

# The blocks of the docs that show the checker at work, each a run of the
# command its marker names in a folder laid out as the docs describe it:
# cmake --build BUILD --target docs-blocks writes them into the source tree
# (and the lab sheet's forms from the lab sheet), and CheckerInTheDocs fails
# where one is not what a fresh run writes.
add_library(orphan_demo_docs_blocks STATIC check/docs_blocks.cpp)
target_include_directories(orphan_demo_docs_blocks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/check)
target_compile_definitions(orphan_demo_docs_blocks PRIVATE
    ORPHAN_DEMO_PATH="$<TARGET_FILE:orphan_demo>"
    ORPHAN_DEMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>"
    ORPHAN_DEMO_CHECK_C_VERSION="$<TARGET_FILE:orphan_demo_check_independent_c>"
    ORPHAN_DEMO_CHECK_PYTHON_VERSION="${CMAKE_CURRENT_SOURCE_DIR}/check/independent/orphan.py"
    ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT="$<TARGET_FILE:orphan_demo_faulty_line_end_after_5>")
target_link_libraries(orphan_demo_docs_blocks PUBLIC orphan_demo_test_kit)
add_dependencies(orphan_demo_docs_blocks orphan_demo orphan_demo_check orphan_demo_check_independent_c
                 orphan_demo_faulty_line_end_after_5)
add_executable(docs_blocks check/docs_blocks_main.cpp)
target_link_libraries(docs_blocks PRIVATE orphan_demo_docs_blocks)
add_custom_target(docs-blocks
    COMMAND docs_blocks ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/teaching.md
            ${PROJECT_SOURCE_DIR}/docs/lab.md
    COMMAND ${CMAKE_COMMAND} -DAWK=${ORPHAN_DEMO_AWK} -DDOCS=${PROJECT_SOURCE_DIR}/docs -DMODE=WRITE
            -P ${PROJECT_SOURCE_DIR}/cmake/lab_sheets.cmake
    COMMENT "Writing the checker's blocks of README.md, docs/teaching.md and docs/lab.md from runs"
    VERBATIM)

set(learner_test_sources
    check/attacks_test.cpp check/handin_test.cpp check/bad_programs_test.cpp check/right_programs_test.cpp
    check/formats_test.cpp check/class_test.cpp check/docs_sessions_test.cpp check/outcomes_test.cpp
    check/class_forms_test.cpp check/outcome_runs_test.cpp docs/terminal_sessions.cpp check/builds_test.cpp
    check/as_made_test.cpp check/shared_count_test.cpp check/taken_test.cpp check/unwrapped_test.cpp)
add_executable(orphan_demo_check_learner_tests ${learner_test_sources})
orphan_demo_suite(orphan_demo_check_learner_tests dev ${learner_test_sources})
target_include_directories(orphan_demo_check_learner_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(orphan_demo_check_learner_tests PRIVATE
    ORPHAN_DEMO_PATH="$<TARGET_FILE:orphan_demo>"
    ORPHAN_DEMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>"
    ORPHAN_DEMO_CHECK_C_VERSION="$<TARGET_FILE:orphan_demo_check_independent_c>"
    ORPHAN_DEMO_CHECK_PYTHON_VERSION="${CMAKE_CURRENT_SOURCE_DIR}/check/independent/orphan.py"
    BUFFERING_PYTHON_PRINT="${CMAKE_CURRENT_SOURCE_DIR}/check/buffering/orphan_print.py"
    ${buffering_paths}
    ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT="$<TARGET_FILE:orphan_demo_faulty_line_end_after_5>"
    ORPHAN_DEMO_CHECK_PAUSE_3S="$<TARGET_FILE:orphan_demo_faulty_pause_3s>"
    NO_NAMESPACES_PATH="$<TARGET_FILE:orphan_demo_check_no_namespaces>"
    ${bad_paths})
target_link_libraries(orphan_demo_check_learner_tests PRIVATE orphan_demo_docs_blocks orphan_demo_test_kit nlohmann_json::nlohmann_json GTest::gmock
    GTest::gtest_main)
add_dependencies(orphan_demo_check_learner_tests orphan_demo orphan_demo_check ${fixtures})
# A bad program runs to the checker's bound at worst; the tests' own bound
# (checker.hpp) is inside this timeout. A fork bomb and a child that spins
# take every core they are given, the class is timed, and a class of 200
# attacks makes 1600 runs at once, and the shared count's test starts 200
# processes of the user nobody, whose count other tests' runs share where
# namespaces are refused: each runs alone, so that no timed test of the
# suite runs beside them.
set(alone "*ForkBomb*:*ChildSpins*:*SpinsOnTheProcessor*:*ForksWithoutEnd*:Class.*:AttackedClass.*:*Builds*sixteen_processes_spinning*:SharedCount.*")
# A class of the docs or of the forms checks up to ten programs at once,
# forty runs and their workers: it takes the slots of four tests, so that
# no more than four such classes share the machine's processors and memory
# (sixteen sanitized classes at once used all of 24 GiB), and, run as a
# user, that user's 200 keys (a session keyring each program in flight).
set(classes "*/ClassForms.*:*/CheckerInTheDocs.*:*/HostileBytes.*:*/TakenInAClass.*")
gtest_discover_tests(orphan_demo_check_learner_tests NO_PRETTY_VALUES TEST_FILTER "-${alone}:${classes}"
    PROPERTIES TIMEOUT 240)
gtest_discover_tests(orphan_demo_check_learner_tests NO_PRETTY_VALUES TEST_FILTER "${classes}"
    PROPERTIES TIMEOUT 240 PROCESSORS 4)
gtest_discover_tests(orphan_demo_check_learner_tests NO_PRETTY_VALUES TEST_FILTER "${alone}"
    PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

# The checker where a grading platform runs it: a container with the
# engine's default seccomp profile.
if(TARGET orphan_demo_peer_tests)
    target_sources(orphan_demo_peer_tests PRIVATE check/checker_container_test.cpp)
    target_compile_definitions(orphan_demo_peer_tests PRIVATE
        ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>" ${bad_paths}
        ORPHAN_DEMO_FAULTY_DIR="${CMAKE_CURRENT_BINARY_DIR}/faulty")
    add_dependencies(orphan_demo_peer_tests orphan_demo_check ${fixtures} ${faulty_programs})
endif()

# Gradescope's autograder zip and PrairieLearn's grader, each run as its
# platform runs it, on Debian 11 and 13.
if(TARGET orphan_demo_peer_tests)
    add_dependencies(orphan_demo_peer_tests gradescope-autograder prairielearn-grader)
    add_test(NAME Autograders.judge_in_their_platforms_containers
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check/autograders_test.sh ${PROJECT_SOURCE_DIR}
                     ${PROJECT_BINARY_DIR}/orphan_demo_check-gradescope.zip ${PROJECT_BINARY_DIR}/prairielearn)
    set_tests_properties(Autograders.judge_in_their_platforms_containers
                         PROPERTIES LABELS peers TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

# Programs that reach past the box of their run (box.c), and the suite that
# holds the box against them.
set(box_attacks SHARES_KEYRING LEAVES_QUEUE HOLDS_MEMORY MOUNTS_OVER_HOME COUNTS_PROCESSES WRITES_TO_TERMINAL)
set(box_paths "")
set(box_fixtures "")
foreach(attack IN LISTS box_attacks)
    string(TOLOWER "orphan_demo_check_box_${attack}" target)
    add_executable(${target} check/attacks/box.c)
    target_compile_definitions(${target} PRIVATE ATTACK_${attack})
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    list(APPEND box_fixtures ${target})
    list(APPEND box_paths "ATTACK_${attack}=\"$<TARGET_FILE:${target}>\"")
endforeach()
set(box_test_sources check/box_test.cpp)
add_executable(orphan_demo_check_box_tests ${box_test_sources})
orphan_demo_suite(orphan_demo_check_box_tests dev ${box_test_sources})
target_include_directories(orphan_demo_check_box_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(orphan_demo_check_box_tests PRIVATE
    ORPHAN_DEMO_PATH="$<TARGET_FILE:orphan_demo>"
    ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>"
    NO_NAMESPACES_PATH="$<TARGET_FILE:orphan_demo_check_no_namespaces>"
    ${box_paths})
target_link_libraries(orphan_demo_check_box_tests PRIVATE orphan_demo_test_kit GTest::gmock GTest::gtest_main)
add_dependencies(orphan_demo_check_box_tests orphan_demo orphan_demo_check orphan_demo_check_no_namespaces ${box_fixtures})
# The memory and process attacks take what a run may: each runs alone.
gtest_discover_tests(orphan_demo_check_box_tests NO_PRETTY_VALUES TEST_FILTER "-*HoldsMemory*:*CountsItsProcesses*"
    PROPERTIES TIMEOUT 240)
gtest_discover_tests(orphan_demo_check_box_tests NO_PRETTY_VALUES TEST_FILTER "*HoldsMemory*:*CountsItsProcesses*"
    PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
