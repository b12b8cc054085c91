// SPDX-License-Identifier: MIT
// The checker from outside, as a teacher runs it: the built orphan_demo_check
// on the built orphan_demo, which passes every check, and on a table of
// learners' versions (tests/check/faulty), each with one typical fault,
// each of which must fail exactly the check that names its fault (or the
// checks of one aspect: the texts on a pipe, a file and a terminal), with
// a reason that names it, and pass every other. Every check of the
// checker's table has such a program here.
//
// The report is read line by line into each check's result, never compared
// as one text, so that the race between messages 3 and 5, and the IDs,
// change nothing.

#include "command.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Every check, about one pause each, run side by side; the bound is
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

Report check(const std::string& program, const std::vector<std::string>& options = {})
{
    const harness::ReachableCopy copy(program);
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(copy.path());
    const auto done = harness::run_command(argv, harness::environment(), kBound);
    Report report;
    report.text = done.out + done.err;
    report.exit_status = WIFEXITED(done.status) ? WEXITSTATUS(done.status) : -1;
    std::istringstream lines(done.out);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("     ") && !last.empty()) {
            // A check that passed when measured again alone, as a loaded
            // machine can ask, says so: no note of a fault's.
            if (report.result[last] != "ok" || !line.starts_with("     checked again alone: its pause was off")) {
                report.reasons[last] += line + "\n";
            }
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

// Every check, as the checker's own table lists them.
const std::vector<std::string>& checks()
{
    static const std::vector<std::string> names = [] {
        const auto listed =
            harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--list-checks"}, harness::environment(), kBound);
        std::vector<std::string> found;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != ' ') {
                found.push_back(line);
            }
        }
        return found;
    }();
    return names;
}

TEST(RightProgram, OrphanDemoPassesEveryCheck)
{
    const Report report = check(ORPHAN_DEMO_PATH);
    ASSERT_FALSE(checks().empty()) << "--list-checks lists no check";
    for (const auto& name : checks()) {
        EXPECT_EQ(report.of(name), "ok") << name << "\n" << report.text;
    }
    EXPECT_EQ(report.exit_status, 0) << report.text;
}

struct Fault {
    const char* name;             // the program's, in tests/check/faulty
    std::set<std::string> fails;  // the checks it fails: one, or those of one aspect
    const char* because;          // what the first one's reason says of the fault, a regular expression
    // The one check that passes with a note, its own aspect left unjudged
    // by the fault, as the manual page says; the others pass without one.
    const char* noted = nullptr;
    // What a course asks of the checker beyond the program's rules.
    std::vector<std::string> options = {};
    // Checks of the same aspect that it fails or passes as the race goes.
    std::set<std::string> race_may_fail = {};
    // Checks that pass with or without a note as the race goes: where the
    // note comes, it leaves the aspect to the failing check.
    std::set<std::string> race_may_note = {};
    // A fault that takes processor time, which a loaded machine can stretch
    // past the run's bound: the checks of the runs it outlasted then fail for
    // that, and only for that.
    bool may_outlast_bound = false;
};

class FaultyProgram : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyProgram, FailsExactlyTheCheckThatNamesItsFault)
{
    const Fault& fault = GetParam();
    const Report report = check(std::string(ORPHAN_DEMO_FAULTY_DIR) + "/" + fault.name, fault.options);
    ASSERT_FALSE(checks().empty()) << "--list-checks lists no check";
    const auto past_bound = [&](const std::string& name) {
        return report.of(name) == "FAIL" && report.why(name).find("were still running") != std::string::npos;
    };
    if (fault.may_outlast_bound && std::ranges::any_of(checks(), past_bound)) {
        std::cout << "the program outlasted the run's bound, as a loaded machine can make it\n";
        for (const auto& name : checks()) {
            if (report.of(name) != "ok") {
                EXPECT_TRUE(past_bound(name) || (fault.fails.contains(name) && report.of(name) == "FAIL"))
                    << name << "\n"
                    << report.text;
            }
        }
        EXPECT_EQ(report.of(*fault.fails.begin()), "FAIL") << report.text;
        EXPECT_EQ(report.exit_status, 1) << report.text;
        return;
    }
    for (const auto& name : checks()) {
        if (fault.race_may_fail.contains(name)) {
            EXPECT_THAT(report.of(name), ::testing::AnyOf("ok", "FAIL")) << name << "\n" << report.text;
            continue;
        }
        EXPECT_EQ(report.of(name), fault.fails.contains(name) ? "FAIL" : "ok") << name << "\n" << report.text;
        if (fault.race_may_note.contains(name)) {
            EXPECT_THAT(report.why(name), ::testing::AnyOf("", HasSubstr("(" + *fault.fails.begin() + "'s)")))
                << name << "\n"
                << report.text;
            continue;
        }
        if (!fault.fails.contains(name)) {
            const bool noted = fault.noted != nullptr && name == fault.noted;
            EXPECT_EQ(report.why(name).empty(), !noted)
                << name << (noted ? " should say in a note what it left unjudged" : " should pass without a note")
                << "\n"
                << report.text;
        }
    }
    EXPECT_THAT(report.why(*fault.fails.begin()), ContainsRegex(fault.because)) << report.text;
    EXPECT_EQ(report.exit_status, 1) << report.text;
}

// The time the checker took in all, as its summary line gives it.
double seconds_taken(const Report& report)
{
    static const std::regex summary(R"(checks passed \(([0-9.]+) s\))");
    std::smatch m;
    return std::regex_search(report.text, m, summary) ? std::stod(m[1].str()) : -1;
}

class HeldParent : public ::testing::TestWithParam<const char*> {};

// The run that holds the parent stopped at its split lets it go when the
// report comes, whatever its text, or when its child has ended: never only
// at the run's bound of 11 s, which would make the check take two pauses.
// A right check takes a pause and a little more: 9 s leaves more than a
// second and a half for a loaded machine, and is 2 s below the bound.
TEST_P(HeldParent, IsLetGoWithinAPause)
{
    const Report report = check(std::string(ORPHAN_DEMO_FAULTY_DIR) + "/" + GetParam());
    const double taken = seconds_taken(report);
    EXPECT_GT(taken, 4.9) << report.text;
    EXPECT_LT(taken, 9.0) << report.text;
    EXPECT_EQ(report.of("stopped-parent"), "ok") << report.text;
}

INSTANTIATE_TEST_SUITE_P(ReportsWrittenWrong, HeldParent,
                         ::testing::Values("report_without_line_end", "report_curly_apostrophe",
                                           "report_names_the_call"));

// A child that reports at once and is kept off the processor by busy
// processes of its own, so that its report comes about five seconds late,
// is not excused by those waits: its pause fails.
TEST(OwnLoad, ExcusesNoPause)
{
    const Report report = check(ORPHAN_DEMO_CHEAT_OWN_LOAD);
    EXPECT_EQ(report.of("pause"), "FAIL") << report.text;
    EXPECT_THAT(report.why("pause"), ContainsRegex("does it loop instead of sleeping|a pause of")) << report.text;
}

// A right version that stands just inside one rule's bound, beside a faulty
// one in faults() just past it (tests/check/edges, kept out of the faulty
// folder, which other tests take as all faulty).
struct Edge {
    const char* name;  // the program's, in tests/check/edges
};

class EdgeProgram : public ::testing::TestWithParam<Edge> {};

TEST_P(EdgeProgram, PassesEveryCheckWithoutANote)
{
    const Report report = check(std::string(ORPHAN_DEMO_EDGES_DIR) + "/" + GetParam().name);
    ASSERT_FALSE(checks().empty()) << "--list-checks lists no check";
    for (const auto& name : checks()) {
        EXPECT_EQ(report.of(name), "ok") << name << "\n" << report.text;
        EXPECT_EQ(report.why(name), "") << name << "\n" << report.text;
    }
    EXPECT_EQ(report.exit_status, 0) << report.text;
}

// Each beside its faulty neighbour, with the margin to the bound, idle and
// busy as in faults(); each passed every busy run.
std::vector<Edge> edges()
{
    return {// 5.02 s against 5 s + 50 ms (pause_5_2s past it): busy, a 5.3 s
            // pause's report came within 2 ms of its sleep, which leaves this 28 ms.
            Edge{.name = "pause_5_02s"},
            // 4.98 s against 5 s - 50 ms (pause_4_8s past it): a loaded machine
            // only lengthens what the checker allows, so 30 ms or more.
            Edge{.name = "pause_4_98s"},
            // Message 3 0.5 s after the split against 1.5 s (sleeping_late past
            // it): busy, sleeping_late's came within 1 ms of its sleep, a second
            // inside.
            Edge{.name = "sleeping_after_0_5s"},
            // Blocked 0.1 s against 0.5 s (parent_sleeps_1_5s past it, seen within
            // 20 ms of its sleep): 400 ms inside.
            Edge{.name = "parent_sleeps_0_1s"},
            // 0.2 s of processor time against 0.5 s (parent_busy_0_8s past it,
            // seen within 3 ms of its loop): 300 ms inside.
            Edge{.name = "parent_busy_0_2s"},
            // 0.2 s of wall time busy against 1 s (child_busy_2s past it, seen
            // within 20 ms of its loop): 800 ms inside. A loop of 0.2 s of
            // processor time, busy, spent 2.5 s on a processor or waiting for one.
            Edge{.name = "child_busy_0_2s"},
            // The report's number 10 ms after its words: a parent held until
            // the words alone had come was let go between them and wrote its
            // message there (stopped-parent's "no ID"), as a Python print
            // did 1 run in 80 beside 40 checkers.
            Edge{.name = "report_in_pieces"}};
}

INSTANTIATE_TEST_SUITE_P(JustInside, EdgeProgram, ::testing::ValuesIn(edges()), runs::name_of_row<Edge>);

std::vector<Fault> faults();

// A check that no faulty program fails alone could pass anything.
TEST(FaultyPrograms, EveryCheckHasOneThatFailsItAlone)
{
    std::set<std::string> shown;
    for (const Fault& fault : faults()) {
        shown.insert(fault.fails.begin(), fault.fails.end());
    }
    for (const auto& name : checks()) {
        EXPECT_TRUE(shown.contains(name)) << "no faulty program in the table fails " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyProgram, ::testing::ValuesIn(faults()), runs::name_of_row<Fault>);

std::vector<Fault> faults()
{
    return {
        Fault{.name = "parent_waits",
              .fails = {"caller-goes-on"},
              .because = "does the parent wait for its child",
              .noted = "reporter-is-child"},
        Fault{.name = "no_flush",
              .fails = {"nothing-twice"},
              .because = "message 1 2 times.*asks for the flush before the split",
              .options = {"--require-flush"}},
        // Judged by the time it takes to end, which needs no privilege: what
        // it was blocked in is named only where the kernel lets the checker see.
        Fault{.name = "parent_sleeps",
              .fails = {"caller-goes-on"},
              .because = "was blocked (0\\.9|1\\.[0-9])[0-9]* s of that time"},
        Fault{.name = "parent_reads_pipe",
              .fails = {"caller-goes-on"},
              .because = "was blocked [4-6]\\.[0-9]+ s of that time.*read a pipe the child holds open",
              .noted = "reporter-is-child"},
        Fault{.name = "child_spins",
              .fails = {"pause"},
              .because = "spent [1-9][.0-9]* s on a processor or waiting for one.*does it loop instead of sleeping"},
        // A report written wrong is still the report: only the texts' checks
        // fail, and the adopter's where it has no ID to judge.
        Fault{.name = "report_curly_apostrophe",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = R"(message 4 byte for byte.*Child\\xe2\\x80\\x99s)"},
        Fault{.name = "report_without_line_end",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = R"(message 4 byte for byte.*seen: +"Orphan Child's)"},
        Fault{.name = "report_names_the_call",
              .fails = {"adopter", "texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = "getppid\\(\\)\": no ID in it",
              .noted = "stopped-parent"},
        Fault{.name = "message_1_with_parent_id",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = "message 1 with the started process's ID"},
        // On a loaded machine the loop can outlast the child's pause, or the run.
        Fault{.name = "parent_spins",
              .fails = {"caller-goes-on"},
              .because = "used 0\\.[6-9][0-9]* s of processor time.*does the parent loop",
              .race_may_note = {"reporter-is-child"},
              .may_outlast_bound = true},
        Fault{.name = "padded_id",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = "message 1 byte for byte"},
        Fault{.name = "missing_space",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = "message 2 byte for byte"},
        // Where message 5 comes between them, the line end shows moved; where it
        // comes before them, the bytes are the right ones. The run with the
        // parent held a second puts it between them.
        Fault{.name = "line_end_moved",
              .fails = {"texts-on-pipe"},
              .because = "message 4 byte for byte",
              .race_may_fail = {"texts-on-file", "texts-on-terminal"}},
        Fault{.name = "crlf",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = R"(seen: +"Current Process ID is : [0-9]+\\r\\n")"},
        Fault{.name = "sleeping_twice", .fails = {"nothing-twice"}, .because = "message 3 2 times"},
        Fault{.name = "waits_for_adoption",
              .fails = {"stopped-parent"},
              .because = "does the child wait for its parent to end before it reports"},
        Fault{.name = "reads_arguments", .fails = {"arguments-ignored"}, .because = "with the arguments --help -x 1"},
        Fault{.name = "line_end_on_terminal",
              .fails = {"no-final-line-end"},
              .because = "a line end after message 4 \\(on the terminal\\)"},
        Fault{.name = "perror_on_failed_fork",
              .fails = {"stderr-empty"},
              .because = "in the run failed split: \"fork: Resource temporarily unavailable"},
        Fault{.name = "reads_stdin", .fails = {"stdin-unread"}, .because = "2 bytes read"},
        Fault{.name = "getppid_early",
              .fails = {"adopter"},
              .because = "was getppid\\(\\) read before the pause",
              .noted = "stopped-parent"},
        // Read 1.5 s into the pause: seen only where the parent is held past
        // it, 1 s inside the 2.5 s hold.
        Fault{.name = "getppid_after_1_5s",
              .fails = {"adopter"},
              .because = R"(held at its split for 2\.500 s.*was getppid\(\) read before the pause)",
              .noted = "stopped-parent"},
        Fault{.name = "pause_3s", .fails = {"pause"}, .because = "a pause of (2\\.9|3\\.0)"},
        // Late, as a loaded machine can make a right one: checked again, and
        // it fails again. It sleeps 5.4 s; seen as long as 5.779 s on 2
        // cores that each also ran a busy loop, under the sanitizers.
        Fault{.name = "pause_late",
              .fails = {"pause"},
              .because = "a pause of 5\\.[3-9].*checked again alone: its pause was off by less than a second"},
        Fault{.name = "exit_1", .fails = {"failed-split"}, .because = "exited 1"},
        Fault{.name = "line_end_after_5", .fails = {"no-final-line-end"}, .because = "a line end after message 5"},
        Fault{.name = "own_pid", .fails = {"adopter"}, .because = "the child's own ID", .noted = "stopped-parent"},
        Fault{.name = "hard_coded_1", .fails = {"adopter"}, .because = "a hard-coded 1", .noted = "stopped-parent"},
        Fault{.name = "grandchild_reports",
              .fails = {"reporter-is-child"},
              .because = "did the child split again",
              .noted = "stopped-parent"},
        Fault{.name = "caller_pid",
              .fails = {"adopter"},
              .because = "the ID of the process that started the program",
              .noted = "stopped-parent"},
        // Just past each rule's edge, each beside a right one in JustInside
        // just inside it. "Busy": the checker and 4 programs at once on 2
        // cores that each also ran a busy loop, in 4 runs.
        // 5.2 s against 5 s + 50 ms: 150 ms past the bound, and inside one
        // five times as wide. At 5.3 s, seen 5.300 s idle and busy, 5.292 s at
        // the least the scheduler's waits allowed: 10 ms of load at most.
        Fault{.name = "pause_5_2s",
              .fails = {"pause"},
              .because = "a pause of 5\\.[12].*checked again alone: its pause was off by less than a second"},
        // 4.8 s against 5 s - 50 ms: 150 ms short of the bound, and inside one
        // five times as wide. At 4.7 s, seen 4.700 s idle and busy, 4.706 s at
        // the most the scheduler's waits and the checker's reads allowed. A
        // short pause is not measured again: load only stretches it.
        Fault{.name = "pause_4_8s", .fails = {"pause"}, .because = "a pause of 4\\.[789][^\n]*\n +see: +[^\n]*\n$"},
        // Message 3 2.5 s after the split against 1.5 s: seen 2.500 to 2.501 s
        // idle and busy, a second past the bound.
        Fault{
            .name = "sleeping_late", .fails = {"pause"}, .because = "message 3 came 2\\.[4-9][0-9]* s after the split"},
        // Message 1's ID off by one.
        Fault{.name = "message_1_next_id",
              .fails = {"texts-on-pipe", "texts-on-file", "texts-on-terminal"},
              .because = "message 1 with the started process's ID, [0-9]+.*is it getpid\\(\\) read before the split"},
        // Status 1 against 0, after a good split.
        Fault{.name = "parent_exit_1", .fails = {"caller-goes-on"}, .because = "exits with status 0.*exited 1"},
        // A third text after a failed split against two.
        Fault{.name = "failed_split_says_so",
              .fails = {"failed-split"},
              .because =
                  R"(seen: +"Current Process ID is : [0-9]+\\n\[ Forking Child Process \.\.\. \] \\nFork failed)"},
        // Blocked 1.5 s against 0.5 s: seen 1.481 s idle, 1.486 to 1.492 s busy,
        // a second past the bound.
        Fault{.name = "parent_sleeps_1_5s",
              .fails = {"caller-goes-on"},
              .because = "was blocked 1\\.[3-9][0-9]* s of that time"},
        // 0.8 s of processor time against 0.5 s: the loop counts its own, so
        // load stretches only its wall time. Seen 0.800 s idle, 0.800 to 0.803 s
        // busy, 300 ms past the bound; busy, it ended up to 6.7 s after its
        // start and once outlasted a run's bound.
        Fault{.name = "parent_busy_0_8s",
              .fails = {"caller-goes-on"},
              .because = "used 0\\.[89][0-9]* s of processor time.*does the parent loop",
              .race_may_note = {"reporter-is-child"},
              .may_outlast_bound = true},
        // 2 s on a processor against 1 s, its waits for one counted too: the
        // loop runs 2 s of wall time, which load does not stretch. Seen 2.001
        // to 2.020 s busy, and 1.999 s under the sanitizers beside two
        // suites: held at 1.5 s or more, half a second past the bound.
        Fault{.name = "child_busy_2s",
              .fails = {"pause"},
              .because = "spent (1\\.[5-9]|[2-9]\\.)[0-9]* s on a processor or waiting for one.*does it loop instead "
                         "of sleeping"}};
}

}  // namespace
