// SPDX-License-Identifier: MIT
// orphan_demo on a lab server reached over ssh: a private OpenSSH sshd on
// 127.0.0.1, started by the test, and the real ssh client, run as a shell
// runs it or on a real terminal (tmux). sshd is a child of the test process,
// the child subreaper, so an orphan the session leaves is adopted and reaped
// here: the report must carry this process's PID, as it carries whatever
// adopts above sshd elsewhere (on a machine run by systemd, process 1, as
// the cases of a booted systemd show).
//
// Proved here: without a terminal sshd waits for the end of the output,
// which the child holds, so ssh returns only after the report; with -t the
// program is the session leader of sshd's terminal, its end hangs the
// terminal up and SIGHUP kills the child; a login shell outlives the child.

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "peers/table_row.hpp"
#include "runs.hpp"
#include "sshd.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::describe_status;
using harness::PrivateSshd;
using harness::ShellOnTerminal;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

enum class Start {
    Command,            // ssh HOST PROGRAM, its output on pipes, as a script runs it
    CommandOnTerminal,  // ssh -t HOST PROGRAM, typed on a terminal
    TypedOnTerminal,    // ssh HOST on a terminal, then the program typed into the login shell
};

using table_row::Report;

struct OverSsh {
    const char* name;
    const char* place;  // the table's first cell
    Start start;
    Report report;
    const char* orphan_ends;  // as describe_status gives it
    const char* proved_with;  // the table's last cell
};

void PrintTo(const OverSsh& row, std::ostream* os)
{
    *os << row.place;
}

class OverSshToALabServer : public ::testing::TestWithParam<OverSsh> {
protected:
    void SetUp() override
    {
        harness::check(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "prctl(PR_SET_CHILD_SUBREAPER)");
        try {
            sshd_.emplace(ORPHAN_DEMO_SSH_DIR);
        } catch (const harness::PlatformForbids& forbidden) {
            GTEST_SKIP() << "no sshd here: " << forbidden.what();
        }
    }

    // Destroyed after the terminal, whose clean-up may end sshd itself.
    std::optional<PrivateSshd> sshd_;
    std::unique_ptr<ShellOnTerminal> terminal_;
};

struct Orphan {
    std::string command;
    int status;
};

// Reaps the children of this process that have ended, naming each, until
// one ran `command`; sshd and the sessions' orphans are the only children.
Orphan reap_until(const std::string& command, harness::Clock::duration bound)
{
    for (const auto deadline = harness::Clock::now() + bound; harness::Clock::now() < deadline;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            Orphan ended{};
            std::getline(std::ifstream("/proc/" + std::to_string(info.si_pid) + "/comm"), ended.command);
            harness::check(::waitpid(info.si_pid, &ended.status, 0), "waitpid");
            if (ended.command == command) {
                return ended;
            }
            continue;
        }
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no orphan running " + command + " was reaped");
}

TEST_P(OverSshToALabServer, TheReportComesOnlyWhereSomethingOutlivesTheChild)
{
    const OverSsh& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(table_row::hold_to_table(row.place, row.report, row.proved_with));
    const std::string report = messages::orphan_report(::getpid());

    if (row.start == Start::Command) {
        const auto ssh = harness::run_command(sshd_->ssh({}, {ORPHAN_DEMO_PATH}), harness::environment(), 30s);
        EXPECT_EQ(describe_status(ssh.status), "exited 0") << ssh.err;
        std::smatch first;
        ASSERT_TRUE(std::regex_search(ssh.out, first, std::regex("^Current Process ID is : ([0-9]+)\n")))
            << ssh.out << ssh.err << "sshd's log:\n"
            << sshd_->log();
        const std::string opening = first.str() + messages::kSplitting;
        EXPECT_THAT(ssh.out, AnyOf(Eq(opening + messages::kSleeping + messages::kParentDone + report),
                                   Eq(opening + messages::kParentDone + messages::kSleeping + report)));
        // Measured, fifteen runs each: 5.35-5.67 s with the machine's load at
        // 5-24 (other builds), 5.50-5.76 s with 15 more processes spinning
        // (load 19-47). 6.2 s leaves 0.44 s over the worst, and fails a pause
        // a second long, which the fastest run would bring to 6.35 s.
        const double took = runs::seconds(ssh.took);
        EXPECT_GE(took, 5.0) << "ssh should return only after the report";
        EXPECT_LT(took, 6.2) << "ssh should return as the child ends";
        EXPECT_EQ(describe_status(reap_until("orphan_demo", 5s).status), row.orphan_ends);
        return;
    }

    try {
        terminal_ = std::make_unique<ShellOnTerminal>(
            ShellOnTerminal::Command{row.start == Start::CommandOnTerminal ? sshd_->ssh({"-t"}, {ORPHAN_DEMO_PATH})
                                                                           : sshd_->ssh({}, {})},
            ORPHAN_DEMO_BIN_DIR);
    } catch (const harness::PlatformForbids& forbidden) {
        GTEST_SKIP() << "no terminal here: " << forbidden.what();
    }
    if (row.start == Start::TypedOnTerminal) {
        // Typed at once: the keys wait in the terminal until the login shell reads them.
        terminal_->type(ORPHAN_DEMO_PATH);
    }
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), row.orphan_ends);
    if (row.report == Report::Never) {
        terminal_->wait_for_end(5s);
        const std::string screen = terminal_->screen();
        EXPECT_THAT(screen, HasSubstr(messages::kParentDone));
        EXPECT_THAT(screen, Not(HasSubstr("Orphan Child"))) << "the report should never reach the screen";
    } else {
        EXPECT_THAT(
            terminal_->wait_for([&](const std::string& s) { return s.find(report.substr(1)) != std::string::npos; }, 5s)
                .screen,
            HasSubstr(report.substr(1)));
        terminal_->type("exit");
        terminal_->wait_for_end(10s);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, OverSshToALabServer,
                         ::testing::Values(OverSsh{.name = "Command",
                                                   .place = "`ssh HOST orphan_demo`",
                                                   .start = Start::Command,
                                                   .report = Report::WithTheAdopterAboveSshd,
                                                   .orphan_ends = "exited 0",
                                                   .proved_with = "OpenSSH 9.2's sshd and ssh"},
                                           OverSsh{.name = "CommandOnTerminal",
                                                   .place = "`ssh -t HOST orphan_demo`",
                                                   .start = Start::CommandOnTerminal,
                                                   .report = Report::Never,
                                                   .orphan_ends = "killed by SIGHUP",
                                                   .proved_with = "OpenSSH 9.2, ssh on tmux"},
                                           OverSsh{.name = "TypedIntoTheLoginShell",
                                                   .place = "`ssh HOST`, then `orphan_demo` typed",
                                                   .start = Start::TypedOnTerminal,
                                                   .report = Report::WithTheAdopterAboveSshd,
                                                   .orphan_ends = "exited 0",
                                                   .proved_with = "OpenSSH 9.2, bash on tmux"}),
                         runs::name_of_row<OverSsh>);

}  // namespace
