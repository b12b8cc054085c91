// SPDX-License-Identifier: MIT
// orphan_demo under sudo, typed into bash on a real terminal (tmux), as a
// learner types it. Debian's sudoers sets use_pty: sudo runs the command on
// a pseudo-terminal of its own and relays it, and stops relaying once the
// command, the parent, has ended. The test process is the child subreaper
// of the session, so it reaps the orphan and sees how it ended.
//
// Proved here: under sudo the orphan lives out its pause and exits 0, but
// its report never reaches the screen; through a pipe it does.

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "readme_table.hpp"
#include "runs.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using harness::describe_status;
using harness::ShellOnTerminal;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

struct Typed {
    const char* name;
    const char* readme;         // the first cell of the README's row
    const char* after_command;  // typed after "sudo PROGRAM"
    bool report_on_screen;
};

void PrintTo(const Typed& t, std::ostream* os)
{
    *os << t.name;
}

class UnderSudo : public ::testing::TestWithParam<Typed> {
protected:
    void SetUp() override
    {
        try {
            const auto tried = harness::run_command({"sudo", "--non-interactive", "true"}, harness::environment(), 30s);
            if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 0) {
                GTEST_SKIP() << "sudo will not run a command here without a password: " << tried.err;
            }
            terminal_ = std::make_unique<ShellOnTerminal>("/bin/bash", ORPHAN_DEMO_BIN_DIR);
        } catch (const harness::PlatformForbids& forbidden) {
            GTEST_SKIP() << forbidden.what();
        }
    }

    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(UnderSudo, TheOrphanLivesButItsReportReachesTheScreenOnlyThroughAPipe)
{
    ASSERT_FALSE(readme::place_cell(GetParam().readme, "The report").empty())
        << "the README's table has no row \"" << GetParam().readme << "\"";
    EXPECT_EQ(readme::says_report_comes(GetParam().readme), GetParam().report_on_screen)
        << "the README's row \"" << GetParam().readme << "\" says otherwise";
    // sudo's secure_path leaves the build folder off PATH.
    terminal_->type(std::string("sudo ") + ORPHAN_DEMO_PATH + GetParam().after_command);
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0")
        << "the orphan should live out its pause";
    // The report, where it comes, is on the screen as the orphan ends.
    const std::string report = messages::orphan_report(::getpid()).substr(1);
    const auto screen = terminal_->wait_for(
        [](const std::string& s) { return s.find(messages::kParentDone) != std::string::npos; }, 5s);
    if (GetParam().report_on_screen) {
        EXPECT_THAT(
            terminal_->wait_for([&](const std::string& s) { return s.find(report) != std::string::npos; }, 5s).screen,
            HasSubstr(report));
    } else {
        EXPECT_THAT(screen.screen, Not(HasSubstr("Orphan Child"))) << "sudo has stopped relaying by then";
    }
}

INSTANTIATE_TEST_SUITE_P(Typing, UnderSudo,
                         ::testing::Values(Typed{"Alone", "`sudo orphan_demo`, typed into a shell on a terminal", "",
                                                 false},
                                           Typed{"ThroughAPipe", "`sudo orphan_demo | cat`, the same", " | cat", true}),
                         runs::name_of_row<Typed>);

}  // namespace
