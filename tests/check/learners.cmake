# SPDX-License-Identifier: MIT
# orphan_demo_check held from outside: a learner's own right versions (C
# with write(2) alone, and Python), programs that do harm, a class with a
# fork bomb in it, and the TAP and Gradescope forms read by what reads them.
enable_language(C)

add_executable(orphan_demo_check_independent_c check/independent/orphan_write.c)

set(bad_programs FORK_BOMB NEVER_ENDS SPINS LEAVES_SESSION IGNORES_SIGNALS KILLS_ADOPTER KILLS_GROUP
                 WRITES_WITHOUT_END CLOSES_STDOUT)
set(bad_paths "")
set(fixtures orphan_demo_check_independent_c orphan_demo_faulty_line_end_after_5)
foreach(bad IN LISTS bad_programs)
    string(TOLOWER "orphan_demo_check_bad_${bad}" target)
    add_executable(${target} check/bad/bad.c)
    target_compile_definitions(${target} PRIVATE BAD_${bad})
    list(APPEND fixtures ${target})
    list(APPEND bad_paths "BAD_${bad}=\"$<TARGET_FILE:${target}>\"")
endforeach()

set(learner_test_sources
    check/bad_programs_test.cpp check/right_programs_test.cpp check/formats_test.cpp check/class_test.cpp
    check/docs_sessions_test.cpp docs/terminal_sessions.cpp)
add_executable(orphan_demo_check_learner_tests ${learner_test_sources})
orphan_demo_suite(orphan_demo_check_learner_tests dev ${learner_test_sources})
target_include_directories(orphan_demo_check_learner_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(orphan_demo_check_learner_tests PRIVATE
    ORPHAN_DEMO_PATH="$<TARGET_FILE:orphan_demo>"
    ORPHAN_DEMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>"
    ORPHAN_DEMO_CHECK_C_VERSION="$<TARGET_FILE:orphan_demo_check_independent_c>"
    ORPHAN_DEMO_CHECK_PYTHON_VERSION="${CMAKE_CURRENT_SOURCE_DIR}/check/independent/orphan.py"
    ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT="$<TARGET_FILE:orphan_demo_faulty_line_end_after_5>"
    ${bad_paths})
target_link_libraries(orphan_demo_check_learner_tests PRIVATE orphan_demo_harness nlohmann_json::nlohmann_json GTest::gmock
    GTest::gtest_main)
add_dependencies(orphan_demo_check_learner_tests orphan_demo orphan_demo_check ${fixtures})
# A bad program runs to the checker's bound at worst; the tests' own bound
# (checker.hpp) is inside this timeout. A fork bomb and a child that spins
# take every core they are given, and the class is timed: each runs alone,
# so that no timed test of the suite runs beside them.
set(alone "*ForkBomb*:*ChildSpins*:Class.*")
gtest_discover_tests(orphan_demo_check_learner_tests NO_PRETTY_VALUES TEST_FILTER "-${alone}" PROPERTIES TIMEOUT 240)
gtest_discover_tests(orphan_demo_check_learner_tests NO_PRETTY_VALUES TEST_FILTER "${alone}"
    PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

# The checker where a grading platform runs it: a container with the
# engine's default seccomp profile.
if(TARGET orphan_demo_peer_tests)
    target_sources(orphan_demo_peer_tests PRIVATE check/checker_container_test.cpp)
    target_compile_definitions(orphan_demo_peer_tests PRIVATE
        ORPHAN_DEMO_CHECK_PATH="$<TARGET_FILE:orphan_demo_check>")
    add_dependencies(orphan_demo_peer_tests orphan_demo_check)
endif()
