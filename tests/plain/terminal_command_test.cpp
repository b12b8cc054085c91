// SPDX-License-Identifier: MIT
// orphan_demo as a terminal's own command, with no shell between, as
// `tmux new-session orphan_demo`, `xterm -e orphan_demo` and
// `ssh -t HOST orphan_demo` start it: the program is then the session leader
// that holds the terminal, and its end hangs the terminal up. The test
// process is the child subreaper of the session, so it reaps the orphan
// and sees how it ended.
//
// Proved here: so started, the orphan is killed by SIGHUP as its parent ends
// and the report never comes; nohup, a shell that stays, and a pipe each
// keep it alive to write its report.

#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "runs.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using harness::describe_status;
using harness::ShellOnTerminal;
using places::Orphan;
using places::Output;
using places::Report;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

class AsTheTerminalsCommand : public ::testing::TestWithParam<places::Place> {};

TEST_P(AsTheTerminalsCommand, TheOrphanLivesOnlyWhereSomethingHoldsTheTerminal)
{
    const auto& started = places::start_of<places::TerminalCommand>(GetParam());
    const bool reports = GetParam().report != Report::Never;
    std::unique_ptr<ShellOnTerminal> terminal;
    if (!needs::met([&] {
            terminal = std::make_unique<ShellOnTerminal>(ShellOnTerminal::Command{started.argv}, ORPHAN_DEMO_BIN_DIR);
        })) {
        return;
    }
    terminal->wait_for_adopted("orphan_demo", 1, 30s);
    const auto orphan = terminal->adopted("orphan_demo")[0];
    EXPECT_EQ(describe_status(orphan.status), started.orphan == Orphan::LivesOut ? "exited 0" : "killed by SIGHUP");

    // The report's line, as this process, the adopter, must see it.
    const std::string report = messages::report_as_shown(::getpid());
    terminal->wait_for_end(5s);
    const std::string screen = terminal->screen();
    if (reports && started.output == Output::Terminal) {
        EXPECT_THAT(screen, HasSubstr(report));
    } else {
        EXPECT_THAT(screen, Not(HasSubstr(messages::kReportWords))) << "the report should never reach the screen";
    }

    std::ifstream nohup_out(terminal->home() + "/nohup.out");
    if (reports && started.output == Output::NohupOut) {
        const std::string out((std::istreambuf_iterator<char>(nohup_out)), std::istreambuf_iterator<char>());
        EXPECT_THAT(out, AnyOfArray(messages::outputs_with_report(terminal->pane_pid(), ::getpid())))
            << "nohup sends the whole output to nohup.out";
    } else {
        EXPECT_FALSE(nohup_out.is_open());
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, AsTheTerminalsCommand, ::testing::ValuesIn(places::rows_of<places::TerminalCommand>()),
                         runs::name_of_row<places::Place>);

}  // namespace
