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
#include "readme_table.hpp"
#include "runs.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using harness::describe_status;
using harness::ShellOnTerminal;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

struct Started {
    const char* name;
    const char* readme;  // the first cell of the README's row
    std::vector<std::string> argv;
    const char* orphan_ends;  // as describe_status gives it
    bool report_on_screen;
    bool report_in_nohup_out;
};

void PrintTo(const Started& s, std::ostream* os)
{
    *os << s.name;
}

class AsTheTerminalsCommand : public ::testing::TestWithParam<Started> {};

TEST_P(AsTheTerminalsCommand, TheOrphanLivesOnlyWhereSomethingHoldsTheTerminal)
{
    ASSERT_FALSE(readme::place_cell(GetParam().readme, "The report").empty())
        << "the README's table has no row \"" << GetParam().readme << "\"";
    EXPECT_EQ(readme::says_report_comes(GetParam().readme),
              GetParam().report_on_screen || GetParam().report_in_nohup_out)
        << "the README's row \"" << GetParam().readme << "\" says otherwise";
    std::unique_ptr<ShellOnTerminal> terminal;
    try {
        terminal = std::make_unique<ShellOnTerminal>(ShellOnTerminal::Command{GetParam().argv}, ORPHAN_DEMO_BIN_DIR);
    } catch (const harness::PlatformForbids& forbidden) {
        GTEST_SKIP() << "no terminal here: " << forbidden.what();
    }
    terminal->wait_for_adopted("orphan_demo", 1, 10s);
    const auto orphan = terminal->adopted("orphan_demo")[0];
    EXPECT_EQ(describe_status(orphan.status), GetParam().orphan_ends);

    // The report's line, as this process, the adopter, must see it.
    const std::string report = messages::orphan_report(::getpid());
    terminal->wait_for_end(5s);
    const std::string screen = terminal->screen();
    if (GetParam().report_on_screen) {
        EXPECT_THAT(screen, HasSubstr(report.substr(1)));
    } else {
        EXPECT_THAT(screen, Not(HasSubstr("Orphan Child"))) << "the report should never reach the screen";
    }

    std::ifstream nohup_out(terminal->home() + "/nohup.out");
    if (GetParam().report_in_nohup_out) {
        const std::string out((std::istreambuf_iterator<char>(nohup_out)), std::istreambuf_iterator<char>());
        const std::string opening = messages::current_pid(terminal->pane_pid()) + messages::kSplitting;
        EXPECT_THAT(out, AnyOf(Eq(opening + messages::kSleeping + messages::kParentDone + report),
                               Eq(opening + messages::kParentDone + messages::kSleeping + report)))
            << "nohup sends the whole output to nohup.out";
    } else {
        EXPECT_FALSE(nohup_out.is_open());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AsTheTerminalsCommand,
    ::testing::Values(
        // The hangup's SIGHUP goes to the terminal's foreground group, which
        // holds the child.
        Started{"ProgramItself", "`tmux new-session orphan_demo`", {"orphan_demo"}, "killed by SIGHUP", false, false},
        // nohup ignores SIGHUP, which the child inherits, and sends the
        // output, a terminal's, to nohup.out.
        Started{
            "UnderNohup", "`tmux new-session nohup orphan_demo`", {"nohup", "orphan_demo"}, "exited 0", false, true},
        // The shell is the session leader and outlives the child.
        Started{"ShellThatStays",
                "`tmux new-session 'orphan_demo; sleep 6'`",
                {"/bin/sh", "-c", "orphan_demo; sleep 6"},
                "exited 0",
                true,
                false},
        // The shell waits for cat, and cat for the child's end of the pipe.
        Started{"ThroughAPipe",
                "`tmux new-session 'orphan_demo | cat'`",
                {"/bin/sh", "-c", "orphan_demo | cat"},
                "exited 0",
                true,
                false}),
    runs::name_of_row<Started>);

}  // namespace
