// SPDX-License-Identifier: MIT
// A class checked in one command, `orphan_demo_check --jobs N`, with a fork
// bomb among right programs. Proved here: the bomb fails, and each right
// program gets the verdict and takes the time it gets and takes when
// checked alone; nothing of any of them is left running. That rests on the
// scheduler giving each session (each run is one) a group of its own, which
// Linux does only where autogroup is on and the process is in the root CPU
// control group: not inside a container or a systemd slice, where a bomb's
// spinning processes slow its neighbours' runs past the pause's 50 ms.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A program's row of the class's summary table: the program, checks
// passed/run, the verdict, the seconds its checks took.
struct Row {
    int passed;
    int run;
    std::string verdict;
    double seconds;
};

std::map<std::string, Row> rows_of(const std::string& table, const std::vector<std::string>& programs)
{
    std::map<std::string, Row> rows;
    static const std::regex fields(R"((\d+)/(\d+)\s+(\S+)\s+([0-9]+(\.[0-9]+)?))");
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        for (const auto& program : programs) {
            const auto at = line.find(program + " ");
            std::smatch match;
            const auto rest = at == std::string::npos ? std::string() : line.substr(at + program.size());
            if (at != std::string::npos && std::regex_search(rest, match, fields)) {
                rows[program] = {.passed = std::stoi(match[1]),
                                 .run = std::stoi(match[2]),
                                 .verdict = match[3],
                                 .seconds = std::stod(match[4])};
            }
        }
    }
    return rows;
}

// Throws PlatformForbids where sessions share the CPU as one group.
void expect_a_scheduling_group_per_session()
{
    std::ifstream enabled("/proc/sys/kernel/sched_autogroup_enabled");
    int on = 0;
    if (!(enabled >> on) || on != 1) {
        throw harness::PlatformForbids("autogroup is off (kernel.sched_autogroup_enabled), so sessions share the CPU");
    }
    // "ID:CONTROLLERS:PATH": the CPU's group is the line that names cpu
    // (cgroup v1), or else the one with none named (v2).
    std::ifstream groups("/proc/self/cgroup");
    std::string v1_path;
    std::string v2_path;
    for (std::string line; std::getline(groups, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const auto controllers = ',' + line.substr(first + 1, second - first - 1) + ',';
        if (controllers == ",,") {
            v2_path = line.substr(second + 1);
        } else if (controllers.find(",cpu,") != std::string::npos) {
            v1_path = line.substr(second + 1);
        }
    }
    const auto& path = v1_path.empty() ? v2_path : v1_path;
    if (!path.empty() && path != "/") {
        throw harness::PlatformForbids("this process is in the CPU control group " + path +
                                       ", where the kernel gives no session a scheduling group of its own");
    }
}

struct Member {
    const char* name;
    const char* path;
};

TEST(Class, AForkBombChangesNoOtherProgramsVerdictOrTime)
{
    if (!needs::met(expect_a_scheduling_group_per_session)) {
        return;
    }
    const std::vector<Member> right = {{.name = "orphan_demo", .path = ORPHAN_DEMO_PATH},
                                       {.name = "C with write", .path = ORPHAN_DEMO_CHECK_C_VERSION},
                                       {.name = "Python", .path = ORPHAN_DEMO_CHECK_PYTHON_VERSION}};
    harness::ReachableCopy bomb(BAD_FORK_BOMB);
    std::vector<std::unique_ptr<harness::ReachableCopy>> copies;
    std::vector<std::string> programs;
    for (const auto& member : right) {
        copies.push_back(std::make_unique<harness::ReachableCopy>(member.path));
        programs.push_back(copies.back()->path());
    }

    std::map<std::string, Row> alone;
    for (const auto& program : programs) {
        const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--jobs", "1", program});
        ASSERT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
        const auto rows = rows_of(finished.out, {program});
        ASSERT_EQ(rows.size(), 1U) << "no row of " << program << " in:\n" << finished.out;
        alone.insert(*rows.begin());
    }

    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", "4", programs[0], bomb.path()};
    argv.insert(argv.end(), programs.begin() + 1, programs.end());
    const auto finished = checker::run(argv);
    const auto left = checker::living_from(bomb.dir());
    checker::end_left_from(bomb.dir());
    EXPECT_EQ(checker::exit_status_of(finished), 1) << "the bomb fails, so the class does:\n"
                                                    << finished.out << finished.err;
    auto all = programs;
    all.push_back(bomb.path());
    const auto together = rows_of(finished.out, all);
    ASSERT_TRUE(together.contains(bomb.path())) << finished.out;
    EXPECT_LT(together.at(bomb.path()).passed, together.at(bomb.path()).run) << "the bomb should fail a check";
    for (const auto& program : programs) {
        ASSERT_TRUE(together.contains(program)) << "no row of " << program << " in:\n" << finished.out;
        const auto& with_bomb = together.at(program);
        const auto& by_itself = alone.at(program);
        EXPECT_EQ(with_bomb.verdict, by_itself.verdict) << program << " in:\n" << finished.out;
        EXPECT_EQ(with_bomb.passed, by_itself.passed) << program;
        EXPECT_EQ(with_bomb.run, by_itself.run) << program;
        // The table gives tenths of a second. Measured on cores 4-14, five
        // classes of these three with --jobs 4 and three checks of each
        // alone: 5.0-5.1 s either way, and 5.1 s beside the bomb, so at most
        // 0.1 s apart; on 2 cores, each busy with a loop, up to 0.7 s apart,
        // four runs sharing two processors. 1.5 s is twice that; a program
        // the bomb starves fails its pause, and the verdict above tells it.
        EXPECT_LE(std::abs(with_bomb.seconds - by_itself.seconds), 1.5)
            << program << ": " << with_bomb.seconds << " s beside the bomb, " << by_itself.seconds << " s alone";
    }
    EXPECT_TRUE(left.empty()) << "left running after the class:\n" << checker::describe(left);
}

// Where the checker says the runs have no CPU control group of their own, a
// program that fails only its pause in a class is checked again alone, and
// still fails it, saying so; a right one beside it is not checked again.
// Where they have one, nothing is checked again.
struct Alone {
    const char* name;
    const char* path;
};

void PrintTo(const Alone& alone, std::ostream* os)
{
    *os << alone.name;
}

class PauseAlone : public checker::CheckedAs<Alone> {};

TEST_P(PauseAlone, IsCheckedAgainOnlyWhereRunsShareTheProcessors)
{
    if (!copy_program(std::get<0>(GetParam()).path)) {
        return;
    }
    const harness::ReachableCopy right(ORPHAN_DEMO_PATH);
    const auto finished =
        checker::run(checker::as_user(user(), {checker_.path(), "--jobs", "2", program_->path(), right.path()}));
    const bool shared = finished.err.find("no CPU control group a run here") != std::string::npos;
    const auto pause_3s = finished.out.substr(0, finished.out.find("== " + right.path()));
    const auto beside = finished.out.substr(pause_3s.size());
    EXPECT_THAT(pause_3s, ::testing::ContainsRegex("FAIL pause"));
    EXPECT_EQ(pause_3s.find("checked again alone") != std::string::npos, shared)
        << (shared ? "should have been checked again alone" : "has a CPU group a run: nothing to check again") << ":\n"
        << finished.out << finished.err;
    EXPECT_EQ(beside.find("checked again alone"), std::string::npos) << finished.out;
    EXPECT_TRUE(checker::living_from(program_->dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Classes, PauseAlone,
                         ::testing::Combine(::testing::Values(Alone{"PauseOf3s", ORPHAN_DEMO_CHECK_PAUSE_3S}),
                                            ::testing::Values(checker::User::Root, checker::User::Nobody)),
                         checker::name_as_user<Alone>);

}  // namespace
