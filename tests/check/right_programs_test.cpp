// SPDX-License-Identifier: MIT
// orphan_demo_check against right programs: orphan_demo itself, and the
// versions a learner might write on their own, one in C with write(2) and
// no stdio, one in Python, and one for each buffering the implementer may
// choose (never flushed, flushed before the split only or after message 3
// only, C++'s '\n', Python's plain print). Proved here, as root and as the user nobody: each
// passes every check that runs (exit 0, no FAIL), the report names every
// check, a check not run says why, and a note on the buffering it saw
// names the flush in the program's own language.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using checker::User;
using harness::Clock;
using ::testing::HasSubstr;
using ::testing::Not;

struct Right {
    const char* name;
    const char* path;
    // What the report notes of the buffering it saw, in the program's language.
    const char* note = nullptr;
};

void PrintTo(const Right& right, std::ostream* os)
{
    *os << right.name;
}

class RightProgram : public checker::CheckedAs<Right> {
protected:
    void SetUp() override { copy_program(std::get<0>(GetParam()).path); }
};

TEST_P(RightProgram, PassesEveryCheck)
{
    const auto finished = check_program();
    EXPECT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
    EXPECT_THAT(finished.out, Not(HasSubstr("FAIL")));
    const auto lines = checker::lines_of_checks(finished.out);
    for (const auto& name : checker::check_names()) {
        if (!lines.contains(name)) {
            ADD_FAILURE() << "the report has no line of " << name << ":\n" << finished.out;
        } else if (lines.at(name).starts_with("--")) {
            EXPECT_THAT(lines.at(name), HasSubstr("not run here: ")) << "a check not run should say why";
        } else {
            EXPECT_TRUE(lines.at(name).starts_with("ok ")) << lines.at(name);
        }
    }
    if (const char* note = std::get<0>(GetParam()).note) {
        EXPECT_THAT(finished.out, ::testing::ContainsRegex(note));
    }
    EXPECT_TRUE(checker::living_from(program_->dir()).empty()) << "the checker should leave nothing running";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RightProgram,
    ::testing::Combine(
        ::testing::Values(Right{.name = "orphan_demo", .path = ORPHAN_DEMO_PATH},
                          Right{.name = "C_with_write", .path = ORPHAN_DEMO_CHECK_C_VERSION},
                          Right{.name = "Python", .path = ORPHAN_DEMO_CHECK_PYTHON_VERSION},
                          // Each buffering the implementer may choose.
                          Right{.name = "NeverFlushed",
                                .path = BUFFERING_NEVER_FLUSHED,
                                .note = "message 3 came with message 4.*allowed; flush after it to show it at once: "
                                        "fflush\\(stdout\\)"},
                          Right{.name = "FlushedBeforeSplitOnly", .path = BUFFERING_FLUSHED_BEFORE_SPLIT_ONLY},
                          Right{.name = "FlushedAfterSleepingOnly", .path = BUFFERING_FLUSHED_AFTER_SLEEPING_ONLY},
                          Right{.name = "IostreamUnflushed", .path = BUFFERING_IOSTREAM_UNFLUSHED},
                          Right{.name = "PythonPrint",
                                .path = BUFFERING_PYTHON_PRINT,
                                .note = "message 3 came with message 4.*allowed; flush after it to show it at once: "
                                        "sys\\.stdout\\.flush\\(\\)"}),
        ::testing::Values(User::Root, User::Nobody)),
    checker::name_as_user<Right>);

// A loaded machine can stall the checker itself, in a read of /proc, say,
// where it neither runs nor waits for a processor. Stopped here for 3 s as
// the report comes, it reads the report late, yet knows it had not read for
// that long: a right program passes its pause at once, not checked again.
TEST(StalledChecker, StillPassesARightProgramsPause)
{
    const harness::ReachableCopy checker_copy{ORPHAN_DEMO_CHECK_PATH};
    const harness::ReachableCopy program{ORPHAN_DEMO_PATH};
    const auto started = Clock::now();
    std::atomic<bool> ended = false;
    std::string refused;
    std::thread staller([&] {
        // The reports come about 5 s after the checker starts, its runs
        // launched within a second or so of it; their first texts at once.
        const auto nap = [&](Clock::duration until) {
            while (!ended && Clock::now() - started < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        nap(std::chrono::milliseconds(3500));
        const auto stopped = checker::processes_from(checker_copy.dir());
        for (const pid_t pid : stopped) {
            if (::kill(pid, SIGSTOP) != 0 && errno != ESRCH) {
                refused += "pid " + std::to_string(pid) + ": " + std::strerror(errno) + "\n";
            }
        }
        nap(std::chrono::milliseconds(6500));
        for (const pid_t pid : stopped) {
            ::kill(pid, SIGCONT);
        }
    });
    const auto finished = checker::run({checker_copy.path(), program.path()});
    ended = true;
    staller.join();
    EXPECT_EQ(refused, "") << "the checker's processes should have been stopped";
    EXPECT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
    const auto lines = checker::lines_of_checks(finished.out);
    ASSERT_TRUE(lines.contains("pause")) << finished.out;
    EXPECT_TRUE(lines.at("pause").starts_with("ok ")) << finished.out;
    EXPECT_THAT(finished.out, Not(HasSubstr("checked again alone"))) << "the first run should have passed";
    EXPECT_TRUE(checker::living_from(program.dir()).empty()) << "the checker should leave nothing running";
}

}  // namespace
