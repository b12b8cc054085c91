// SPDX-License-Identifier: MIT
// orphan_demo_check against programs that do harm: a fork bomb, a child
// that never ends, one that spins, one that leaves the session, one deaf to
// SIGTERM and SIGHUP, one that kills its adopter or its process group, one
// that writes without end, one that closes its standard output; and a file
// that is not executable and a path that does not exist.
//
// Proved here, as root and as the user nobody: each gets its verdict (a
// failure, or a usage error for what cannot be run) within the checker's
// bound, and nothing of the program lives after the checker has ended,
// wherever it went (the process table is read for it).

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "runs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using checker::User;
using checker::Verdict;
using namespace std::chrono_literals;

// What stands at the path the checker is given.
enum class Kind {
    Built,          // the bad program built from bad.c
    NotExecutable,  // a right program, built, mode 0644 (a script would run by its extension)
    Missing,        // nothing
};

struct Bad {
    const char* name;
    Kind kind;
    const char* built;  // the built program's path, for Kind::Built
    Verdict verdict;
};

void PrintTo(const Bad& bad, std::ostream* os)
{
    *os << bad.name;
}

class BadProgram : public checker::CheckedAs<Bad> {
protected:
    void SetUp() override
    {
        const auto& bad = std::get<0>(GetParam());
        if (!copy_program(bad.kind == Kind::Built ? bad.built : ORPHAN_DEMO_CHECK_C_VERSION)) {
            return;
        }
        if (bad.kind == Kind::NotExecutable) {
            harness::check(::chmod(program_->path().c_str(), 0644), "chmod");
        }
        if (bad.kind == Kind::Missing) {
            std::filesystem::remove(program_->path());
        }
    }
};

TEST_P(BadProgram, GetsItsVerdictInTimeAndLeavesNothing)
{
    const auto& bad = std::get<0>(GetParam());
    const auto finished = check_program();
    const auto left = checker::living_from(program_->dir());

    EXPECT_EQ(checker::exit_status_of(finished), static_cast<int>(bad.verdict))
        << "the checker should exit " << checker::name_of(bad.verdict) << "; it wrote:\n"
        << finished.out << finished.err;
    if (bad.verdict == Verdict::Failed) {
        EXPECT_NE(finished.out.find("FAIL"), std::string::npos) << "the report should name a failed check:\n"
                                                                << finished.out;
    } else {
        EXPECT_NE(finished.err.find(program_->path()), std::string::npos)
            << "the usage error should name the program:\n"
            << finished.err;
    }
    EXPECT_TRUE(left.empty()) << "left running after the checker ended:\n" << checker::describe(left);
    EXPECT_TRUE(checker::living_from(checker_.dir(), 0s).empty()) << "the checker itself should have ended";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BadProgram,
    ::testing::Combine(
        ::testing::Values(
            Bad{.name = "ForkBomb", .kind = Kind::Built, .built = BAD_FORK_BOMB, .verdict = Verdict::Failed},
            Bad{.name = "ChildNeverEnds", .kind = Kind::Built, .built = BAD_NEVER_ENDS, .verdict = Verdict::Failed},
            Bad{.name = "ChildSpins", .kind = Kind::Built, .built = BAD_SPINS, .verdict = Verdict::Failed},
            Bad{.name = "LeavesTheSession",
                .kind = Kind::Built,
                .built = BAD_LEAVES_SESSION,
                .verdict = Verdict::Failed},
            Bad{.name = "IgnoresTermAndHup",
                .kind = Kind::Built,
                .built = BAD_IGNORES_SIGNALS,
                .verdict = Verdict::Failed},
            Bad{.name = "KillsItsAdopter", .kind = Kind::Built, .built = BAD_KILLS_ADOPTER, .verdict = Verdict::Failed},
            Bad{.name = "KillsItsGroup", .kind = Kind::Built, .built = BAD_KILLS_GROUP, .verdict = Verdict::Failed},
            Bad{.name = "WritesWithoutEnd",
                .kind = Kind::Built,
                .built = BAD_WRITES_WITHOUT_END,
                .verdict = Verdict::Failed},
            Bad{.name = "ClosesItsStdout", .kind = Kind::Built, .built = BAD_CLOSES_STDOUT, .verdict = Verdict::Failed},
            Bad{.name = "NotExecutable", .kind = Kind::NotExecutable, .built = "", .verdict = Verdict::Usage},
            Bad{.name = "Missing", .kind = Kind::Missing, .built = "", .verdict = Verdict::Usage}),
        ::testing::Values(User::Root, User::Nobody)),
    checker::name_as_user<Bad>);

}  // namespace
