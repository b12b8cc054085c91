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
#include <optional>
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
    std::unique_ptr<ShellOnTerminal> terminal;
    if (!needs::met([&] {
            terminal = std::make_unique<ShellOnTerminal>(ShellOnTerminal::Command{started.argv}, ORPHAN_DEMO_BIN_DIR);
        })) {
        return;
    }
    // Message 1 names the program, written before the split: the orphan is
    // its child, which may not be the first process adopted here.
    std::optional<pid_t> program;
    terminal->wait_for(
        [&](const std::string& screen) {
            if (started.output == Output::NohupOut) {
                std::ifstream file(terminal->home() + "/nohup.out");
                program = messages::first_pid_shown(
                    std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
            } else {
                program = messages::first_pid_shown(screen);
            }
            return program.has_value();
        },
        30s);
    const auto orphan = terminal->wait_for_child_of(program.value_or(0), "orphan_demo", 30s);
    EXPECT_EQ(describe_status(orphan.status), started.orphan == Orphan::LivesOut ? "exited 0" : "killed by SIGHUP");

    terminal->wait_for_end(5s);
    const std::string screen = terminal->screen();
    std::ifstream nohup_out(terminal->home() + "/nohup.out");
    // What the program wrote, where the row says it goes.
    std::string out = screen;
    if (started.output == Output::NohupOut) {
        ASSERT_TRUE(nohup_out.is_open()) << "nohup should send the output to nohup.out";
        out.assign(std::istreambuf_iterator<char>(nohup_out), std::istreambuf_iterator<char>());
        EXPECT_THAT(screen, Not(HasSubstr(messages::kReportWords))) << "the report should never reach the screen";
    } else {
        EXPECT_FALSE(nohup_out.is_open()) << "the output should not go to nohup.out";
    }
    // Every field the page shows is the run's: message 1, and the adopter
    // the report names, or none.
    const auto first = messages::first_pid_shown(out);
    ASSERT_TRUE(first.has_value()) << "no message 1 in:\n" << out;
    EXPECT_EQ(places::first_seen(*first, places::Ran::AsStarted), GetParam().first) << "message 1 shows " << *first;
    const auto adopter = messages::report_pid_in(out);
    EXPECT_EQ(places::report_seen(adopter, ::getpid()), GetParam().report)
        << "the report names " << (adopter ? std::to_string(*adopter) : "no adopter") << "; this process is "
        << ::getpid();
    if (started.output == Output::NohupOut) {
        // nohup runs the program in its own process, the terminal's.
        EXPECT_THAT(out, AnyOfArray(GetParam().report == Report::Never
                                        ? messages::outputs_without_report(terminal->pane_pid())
                                        : messages::outputs_with_report(terminal->pane_pid(), ::getpid())))
            << "nohup sends the whole output to nohup.out";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, AsTheTerminalsCommand, ::testing::ValuesIn(places::rows_of<places::TerminalCommand>()),
                         runs::name_of_row<places::Place>);

}  // namespace
