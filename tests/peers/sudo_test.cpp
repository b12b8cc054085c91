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
#include "needs.hpp"
#include "places.hpp"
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

class UnderSudo : public ::testing::TestWithParam<places::Place> {
protected:
    void SetUp() override
    {
        needs::met([&] {
            const auto tried = harness::run_command({"sudo", "--non-interactive", "true"}, harness::environment(), 30s);
            if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 0) {
                throw harness::PlatformForbids("sudo will not run a command here without a password: " + tried.err);
            }
            terminal_ = std::make_unique<ShellOnTerminal>("/bin/bash", ORPHAN_DEMO_BIN_DIR);
        });
    }

    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(UnderSudo, TheOrphanLivesButItsReportReachesTheScreenOnlyThroughAPipe)
{
    // sudo's secure_path leaves the build folder off PATH.
    terminal_->type(std::string("sudo ") + ORPHAN_DEMO_PATH + places::start_of<places::UnderSudo>(GetParam()).after);
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0")
        << "the orphan should live out its pause";
    // With the orphan gone, what it wrote is on the screen or never will
    // be: the output of a line typed after it marks the point.
    terminal_->type("echo the-end");
    const auto seen =
        terminal_->wait_for([](const std::string& s) { return s.find("\nthe-end\n") != std::string::npos; }, 5s);
    const std::string report = messages::report_as_shown(::getpid());
    if (GetParam().report == places::Report::Never) {
        EXPECT_THAT(seen.screen, Not(HasSubstr(messages::kReportWords))) << "sudo has stopped relaying by then";
    } else {
        EXPECT_THAT(seen.screen, HasSubstr(report));
    }
}

INSTANTIATE_TEST_SUITE_P(Typing, UnderSudo, ::testing::ValuesIn(places::started_as<places::UnderSudo>()),
                         runs::name_of_row<places::Place>);

}  // namespace
