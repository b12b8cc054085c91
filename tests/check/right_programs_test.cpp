// SPDX-License-Identifier: MIT
// orphan_demo_check against right programs: orphan_demo itself, and the
// versions a learner might write on their own, one in C with write(2) and
// no stdio, one in Python. Proved here, as root and as the user nobody: each
// passes every check that runs (exit 0, no FAIL), the report names every
// check, and a check not run says why.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using checker::User;
using ::testing::HasSubstr;
using ::testing::Not;

struct Right {
    const char* name;
    const char* path;
};

void PrintTo(const Right& right, std::ostream* os)
{
    *os << right.name;
}

class RightProgram : public ::testing::TestWithParam<std::tuple<Right, User>> {
protected:
    void SetUp() override
    {
        const auto& [right, user] = GetParam();
        if (!needs::met([&] { checker::can_run_as(user); })) {
            return;
        }
        program_ = std::make_unique<harness::ReachableCopy>(right.path);
    }

    void TearDown() override
    {
        if (program_) {
            checker::end_left_from(program_->dir());
        }
    }

    harness::ReachableCopy checker_{ORPHAN_DEMO_CHECK_PATH};
    std::unique_ptr<harness::ReachableCopy> program_;
};

TEST_P(RightProgram, PassesEveryCheck)
{
    const auto user = std::get<1>(GetParam());
    const auto finished = checker::run(checker::as_user(user, {checker_.path(), program_->path()}));
    EXPECT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
    EXPECT_THAT(finished.out, Not(HasSubstr("FAIL")));
    std::istringstream lines(finished.out);
    std::vector<std::string> report;
    for (std::string line; std::getline(lines, line);) {
        report.push_back(line);
    }
    for (const auto& name : checker::check_names()) {
        // "ok   NAME" or "--   NAME  not run here: REASON"
        const auto line = std::ranges::find_if(report, [&](const std::string& l) {
            std::istringstream words(l);
            std::string result;
            std::string check;
            words >> result >> check;
            return check == name;
        });
        if (line == report.end()) {
            ADD_FAILURE() << "the report has no line of " << name << ":\n" << finished.out;
            continue;
        }
        if (line->starts_with("--")) {
            EXPECT_THAT(*line, HasSubstr("not run here: ")) << "a check not run should say why";
        } else {
            EXPECT_TRUE(line->starts_with("ok ")) << *line;
        }
    }
    EXPECT_TRUE(checker::living_from(program_->dir()).empty()) << "the checker should leave nothing running";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RightProgram,
    ::testing::Combine(::testing::Values(Right{.name = "orphan_demo", .path = ORPHAN_DEMO_PATH},
                                         Right{.name = "C_with_write", .path = ORPHAN_DEMO_CHECK_C_VERSION},
                                         Right{.name = "Python", .path = ORPHAN_DEMO_CHECK_PYTHON_VERSION}),
                       ::testing::Values(User::Root, User::Nobody)),
    checker::name_as_user<Right>);

}  // namespace
