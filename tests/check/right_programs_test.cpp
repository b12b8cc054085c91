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
