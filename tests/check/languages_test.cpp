// SPDX-License-Identifier: MIT
// The checker's advice in the learner's own language: each row a small
// program in one language with one fault (tests/check/languages), the check
// it fails, what that check's reason advises in that language, and the
// advice of another language it must not give. A row whose interpreter is
// not installed is skipped, with the reason.

#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kBound = std::chrono::seconds(60);

struct Hint {
    const char* program;      // in tests/check/languages
    const char* needs;        // the interpreter or compiler it is run or built with
    const char* check;        // the check it fails
    const char* advises;      // in that check's reason
    const char* not_advised;  // another language's advice, or a question that does not fit
    std::vector<std::string> options = {};
};

void PrintTo(const Hint& hint, std::ostream* out)
{
    *out << hint.program << " " << hint.check;
}

// The indented lines under `check` in the text report, if it failed.
std::string reason_of(const std::string& report, const std::string& check)
{
    std::istringstream lines(report);
    std::string reason;
    bool under = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(" ")) {
            under = line == "FAIL " + check;
        } else if (under) {
            reason += line + "\n";
        }
    }
    return reason;
}

void need_installed(const std::string& name)
{
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        if (::access((dir + name).c_str(), X_OK) == 0) {
            return;
        }
    }
    throw harness::PlatformForbids(name + " is not installed here");
}

class AdviceInItsLanguage : public ::testing::TestWithParam<Hint> {};

TEST_P(AdviceInItsLanguage, ReasonAdvisesInTheProgramsLanguage)
{
    const Hint& hint = GetParam();
    if (!needs::met([&] { need_installed(hint.needs); })) {
        return;
    }
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH};
    argv.insert(argv.end(), hint.options.begin(), hint.options.end());
    argv.push_back(std::string(ORPHAN_DEMO_SOURCE_DIR) + "/tests/check/languages/" + hint.program);
    const auto done = harness::run_command(argv, harness::environment(), kBound);
    const std::string reason = reason_of(done.out, hint.check);
    ASSERT_FALSE(reason.empty()) << hint.check << " did not fail:\n" << done.out << done.err;
    EXPECT_THAT(reason, HasSubstr(hint.advises));
    EXPECT_THAT(reason, Not(HasSubstr(hint.not_advised)));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, AdviceInItsLanguage,
    ::testing::Values(
        Hint{.program = "child_exit.c",
             .needs = "cc",
             .check = "pause",
             .advises = "_exit(), which throws away what stdout holds unflushed? fflush(stdout) before it",
             .not_advised = "std::cout"},
        Hint{.program = "child_exit.cpp",
             .needs = "c++",
             .check = "pause",
             .advises = "std::cout << std::flush before it",
             .not_advised = "fflush(stdout) (C)"},
        Hint{.program = "parent_waits.py",
             .needs = "python3",
             .check = "caller-goes-on",
             .advises = "(os.wait(), os.waitpid()), sleep (time.sleep) or read a pipe the child holds open? A "
                        "multiprocessing.Process is joined by its parent as the parent exits: split with os.fork()",
             .not_advised = "(wait, waitpid"},
        Hint{.program = "line_end_at_the_end.py",
             .needs = "python3",
             .check = "no-final-line-end",
             .advises = "write the last text with print(..., end=\"\")",
             .not_advised = "printf"},
        Hint{.program = "unflushed_before_split.py",
             .needs = "python3",
             .check = "nothing-twice",
             .advises = "asks for the flush before the split: sys.stdout.flush()",
             .not_advised = "fflush",
             .options = {"--require-flush"}},
        Hint{.program = "child_os_exit.py",
             .needs = "python3",
             .check = "pause",
             .advises = "os._exit(), which throws away what sys.stdout holds unflushed? sys.stdout.flush() before it",
             .not_advised = "fflush"},
        Hint{.program = "ppid_early.rb",
             .needs = "ruby",
             .check = "adopter",
             .advises = "was Process.ppid read before the pause?",
             .not_advised = "getppid()"},
        Hint{.program = "ppid_early.rb",
             .needs = "ruby",
             .check = "failed-split",
             .advises = "Ruby's fork retries a split that fails with EAGAIN itself, for ever, and never returns to "
                        "the program; write it in C, C++, Python or Perl",
             .not_advised = "does it retry the split?"},
        Hint{.program = "orphan.sh",
             .needs = "sh",
             .check = "failed-split",
             .advises = "write it in C, C++, Python or Perl, which can",
             .not_advised = "retries"},
        Hint{.program = "orphan.bash",
             .needs = "bash",
             .check = "failed-split",
             .advises = "bash retries a failed fork itself (fork: retry: ...), then ends the script with its own "
                        "error, and gives its script no way to end with 255 at the split; write it in C, C++, "
                        "Python or Perl",
             .not_advised = "does it retry the split?"},
        Hint{.program = "orphan.zsh",
             .needs = "zsh",
             .check = "failed-split",
             .advises = "zsh writes its own error (fork failed: ...) and ends the script with status 1",
             .not_advised = "retries"}));

}  // namespace
