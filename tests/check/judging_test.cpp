// SPDX-License-Identifier: MIT
// Who is at fault when a run was not made: a run that the checker itself
// could not make is the checker's error for every check that needs it, and
// one that the system forbids is not run here; neither is ever judged as
// the program's failure, nor passed. No real run makes the checker's own
// fault cheaply, so the verdicts are asked of the table of checks directly.

#include "checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using check::Result;
using check::RunKind;
using check::RunResult;

struct Unmade {
    const char* name;
    RunResult::Status status;
    Result expected;
};

void PrintTo(const Unmade& row, std::ostream* os)
{
    *os << row.name;
}

class UnmadeRun : public ::testing::TestWithParam<Unmade> {};

TEST_P(UnmadeRun, GivesEachCheckThatNeedsItItsOwnResult)
{
    // Every run an empty one the program made, but the failed split's.
    check::Runs runs{};
    for (auto& run : runs) {
        run.status = RunResult::Status::Done;
    }
    auto& failed_split = runs[static_cast<std::size_t>(RunKind::FailedSplit)];
    failed_split.status = GetParam().status;
    failed_split.why = "the reason of the row";
    const auto verdicts = check::judge(runs);
    ASSERT_EQ(verdicts.size(), check::check_table().size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const auto& needs = check::check_table()[i].needs;
        const bool needs_it = std::ranges::find(needs, RunKind::FailedSplit) != needs.end();
        if (needs_it) {
            EXPECT_EQ(verdicts[i].result, GetParam().expected) << verdicts[i].name;
            ASSERT_FALSE(verdicts[i].reasons.empty()) << verdicts[i].name;
            EXPECT_NE(verdicts[i].reasons[0].find("the reason of the row"), std::string::npos)
                << verdicts[i].name << ": " << verdicts[i].reasons[0];
        } else {
            // An empty run is the program's failure, judged as such.
            EXPECT_EQ(verdicts[i].result, Result::Fail) << verdicts[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnmadeRun,
    ::testing::Values(
        Unmade{.name = "CheckersFault", .status = RunResult::Status::CheckerFault, .expected = Result::Error},
        Unmade{.name = "NotRunHere", .status = RunResult::Status::NotRunHere, .expected = Result::NotRunHere}),
    [](const ::testing::TestParamInfo<Unmade>& row) { return std::string(row.param.name); });

}  // namespace
