// SPDX-License-Identifier: MIT
// The checker from outside, as a teacher runs it: the built orphan_demo_check
// on the built orphan_demo, which passes every check, and on a table of
// learners' versions (tests/check/faulty), each with one typical fault,
// each of which must fail exactly the check that names its fault, with a
// reason that names it, and pass every other.
//
// The report is read line by line into each check's result, never compared
// as one text, so that the race between messages 3 and 5, and the IDs,
// change nothing.

#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ::testing::ContainsRegex;

// Twelve checks of about one pause each, run side by side; the bound is
// the checker's own on a run (12 s) with room for a loaded machine.
constexpr auto kBound = std::chrono::seconds(40);

struct Report {
    std::map<std::string, std::string> result;   // "ok", "FAIL", "--"
    std::map<std::string, std::string> reasons;  // a FAIL's indented lines
    int exit_status = -1;
    std::string text;

    [[nodiscard]] std::string of(const std::string& check) const
    {
        const auto it = result.find(check);
        return it == result.end() ? "missing" : it->second;
    }
    [[nodiscard]] std::string why(const std::string& check) const
    {
        const auto it = reasons.find(check);
        return it == reasons.end() ? "" : it->second;
    }
};

Report check(const std::string& program)
{
    const harness::ReachableCopy copy(program);
    const auto done = harness::run_command({ORPHAN_DEMO_CHECK_PATH, copy.path()}, harness::environment(), kBound);
    Report report;
    report.text = done.out + done.err;
    report.exit_status = WIFEXITED(done.status) ? WEXITSTATUS(done.status) : -1;
    std::istringstream lines(done.out);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("     ") && !last.empty()) {
            report.reasons[last] += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string result;
        std::string name;
        words >> result >> name;
        if (result == "ok" || result == "FAIL" || result == "--") {
            report.result[name] = result;
            last = name;
        }
    }
    return report;
}

constexpr std::array<const char*, 12> kChecks = {
    "texts-on-pipe", "texts-on-file",  "texts-on-terminal", "caller-goes-on",
    "pause",         "adopter",        "reporter-is-child", "nothing-twice",
    "failed-split",  "stopped-parent", "arguments-ignored", "no-final-line-end"};

TEST(RightProgram, OrphanDemoPassesEveryCheck)
{
    const Report report = check(ORPHAN_DEMO_PATH);
    for (const char* name : kChecks) {
        EXPECT_EQ(report.of(name), "ok") << name << "\n" << report.text;
    }
    EXPECT_EQ(report.exit_status, 0) << report.text;
}

struct Fault {
    const char* name;     // the program's, in tests/check/faulty
    const char* fails;    // the one check it fails
    const char* because;  // what the reason says of the fault, a regular expression
    // Only the run in a PID namespace, whose adopter is not the process that
    // starts the program, tells this fault apart.
    bool needs_namespace = false;
};

class FaultyProgram : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyProgram, FailsExactlyTheCheckThatNamesItsFault)
{
    const Fault& fault = GetParam();
    // Asked of the platform, not of the checker, whose saying so could be its fault.
    if (fault.needs_namespace && !needs::met([] {
            harness::Launch launch;
            launch.program = "/bin/true";
            launch.pid_namespace = harness::PidNamespace::UnderInit;
            harness::run_under_subreaper(launch);
        })) {
        return;
    }
    const Report report = check(std::string(ORPHAN_DEMO_FAULTY_DIR) + "/" + fault.name);
    for (const char* name : kChecks) {
        EXPECT_EQ(report.of(name), std::string_view(name) == fault.fails ? "FAIL" : "ok") << name << "\n"
                                                                                          << report.text;
    }
    EXPECT_THAT(report.why(fault.fails), ContainsRegex(fault.because)) << report.text;
    EXPECT_EQ(report.exit_status, 1) << report.text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyProgram,
    ::testing::Values(
        Fault{.name = "parent_waits", .fails = "caller-goes-on", .because = "does the parent wait for its child"},
        Fault{.name = "no_flush", .fails = "nothing-twice", .because = "message 1 2 times"},
        Fault{.name = "getppid_early", .fails = "adopter", .because = "was getppid\\(\\) read before the pause"},
        Fault{.name = "pause_3s", .fails = "pause", .because = "a pause of (2\\.9|3\\.0)"},
        Fault{.name = "exit_1", .fails = "failed-split", .because = "exited 1"},
        Fault{.name = "line_end_after_5", .fails = "no-final-line-end", .because = "a line end after message 5"},
        Fault{.name = "own_pid", .fails = "adopter", .because = "the child's own ID"},
        Fault{.name = "hard_coded_1", .fails = "adopter", .because = "a hard-coded 1"},
        Fault{.name = "grandchild_reports", .fails = "reporter-is-child", .because = "did the child split again"},
        Fault{.name = "caller_pid",
              .fails = "adopter",
              .because = "the ID of the process that started the program",
              .needs_namespace = true}),
    runs::name_of_row<Fault>);

}  // namespace
