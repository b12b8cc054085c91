// SPDX-License-Identifier: MIT
// The list's lines typed into a shell: each row's lines typed into bash on
// a real terminal (tmux), one after the other, as a learner types them. What
// a row needs beyond the terminal is started first: sudo that asks no
// password, or a lab server, a private OpenSSH sshd on 127.0.0.1 that HOST
// stands for. Each suite instantiates the rows whose needs it has. The test
// process is the child subreaper of the session and of sshd, so it reaps the
// orphan, sees how it ended, and knows the PID its report must carry.
//
// Proved here, for each row: whether the orphan lives out its pause or is
// killed by SIGHUP, and whether its report reaches the screen, or nohup.out
// with the rest of the output.
#pragma once

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "process.hpp"
#include "sshd.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace typed_line {

using namespace std::chrono_literals;

class TypedLines : public ::testing::TestWithParam<places::Place> {
protected:
    void SetUp() override
    {
        const auto needs = places::start_of<places::TypedIntoShell>(GetParam()).needs;
        needs::met([&] {
            if (needs == places::Needs::Sudo) {
                const auto tried =
                    harness::run_command({"sudo", "--non-interactive", "true"}, harness::environment(), 30s);
                if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 0) {
                    throw harness::PlatformForbids("sudo will not run a command here without a password: " + tried.err);
                }
            }
            if (needs == places::Needs::Sshd) {
                if (::geteuid() != 0) {
                    throw harness::PlatformForbids("sshd gives a session a terminal only as root: it hands the "
                                                   "terminal to the user and the group tty");
                }
                adopting_.emplace();
                sshd_ = std::make_unique<harness::PrivateSshd>(ORPHAN_DEMO_SSH_DIR);
            }
            terminal_ = std::make_unique<harness::ShellOnTerminal>("/bin/bash", ORPHAN_DEMO_BIN_DIR);
        });
    }

    // The line as it is typed here: ssh with the lab server's client
    // configuration, HOST the server, and the program there the built one.
    [[nodiscard]] std::string as_typed(const std::string& line) const
    {
        if (!sshd_) {
            return line;
        }
        // ssh and its options, up to the host.
        std::string ssh;
        for (const auto& word : sshd_->ssh({}, {})) {
            if (word == harness::PrivateSshd::kHost) {
                break;
            }
            ssh += (ssh.empty() ? "'" : " '") + word + "'";
        }
        std::istringstream words(line);
        std::string typed;
        for (std::string word; words >> word;) {
            if (word == "ssh") {
                word = ssh;
            } else if (word == "HOST") {
                word = harness::PrivateSshd::kHost;
            } else if (word == "orphan_demo") {
                word = ORPHAN_DEMO_PATH;
            }
            typed += (typed.empty() ? "" : " ") + word;
        }
        return typed;
    }

    // Where sshd runs, the sessions it leaves come here; the last to go.
    std::optional<harness::Subreaper> adopting_;
    // Destroyed after the terminal, whose clean-up may end sshd itself.
    std::unique_ptr<harness::PrivateSshd> sshd_;
    std::unique_ptr<harness::ShellOnTerminal> terminal_;
};

TEST_P(TypedLines, TheReportReachesTheScreenOnlyWhereSomethingOutlivesTheChild)
{
    const auto& row = GetParam();
    const auto& typed = places::start_of<places::TypedIntoShell>(row);
    // Typed at once: the keys wait in the terminal until the shell they are
    // for, ssh's login shell too, reads them.
    for (const auto& line : typed.lines) {
        terminal_->type(as_typed(line));
    }
    // Message 1 names the program, written before the split: the orphan is
    // its child, which may not be the first process adopted here.
    std::optional<pid_t> program;
    terminal_->wait_for(
        [&](const std::string& screen) {
            if (typed.output == places::Output::NohupOut) {
                std::ifstream file(terminal_->home() + "/nohup.out");
                program = messages::first_pid_shown(
                    std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
            } else {
                program = messages::first_pid_shown(screen);
            }
            return program.has_value();
        },
        30s);
    const auto orphan = terminal_->wait_for_child_of(program.value_or(0), "orphan_demo", 30s);
    EXPECT_EQ(harness::describe_status(orphan.status),
              typed.orphan == places::Orphan::LivesOut ? "exited 0" : "killed by SIGHUP");
    // With the orphan gone, what it wrote is on the screen or never will
    // be: the output of a line typed after it marks the point.
    terminal_->type("echo the-end");
    const auto seen =
        terminal_->wait_for([](const std::string& s) { return s.find("\nthe-end\n") != std::string::npos; }, 10s);
    std::ifstream nohup_out(terminal_->home() + "/nohup.out");
    // What the program wrote, where the row says it goes.
    std::string out = seen.screen;
    if (typed.output == places::Output::NohupOut) {
        ASSERT_TRUE(nohup_out.is_open()) << "nohup should send the output to nohup.out";
        out.assign(std::istreambuf_iterator<char>(nohup_out), std::istreambuf_iterator<char>());
        EXPECT_THAT(seen.screen, ::testing::Not(::testing::HasSubstr(messages::kParentDone)))
            << "nothing of the program's output should reach the screen";
        EXPECT_THAT(seen.screen, ::testing::Not(::testing::HasSubstr(messages::kReportWords)));
    } else {
        EXPECT_FALSE(nohup_out.is_open()) << "the output should not go to nohup.out";
    }
    EXPECT_THAT(out, ::testing::HasSubstr(messages::kParentDone));
    // Every field the page shows is the run's: message 1, and the adopter
    // the report names, or none. Over ssh the server is this machine.
    const auto first = messages::first_pid_shown(out);
    ASSERT_TRUE(first.has_value()) << "no message 1 in:\n" << out;
    EXPECT_EQ(places::first_seen(*first, places::Ran::AsStarted), row.first) << "message 1 shows " << *first;
    const auto nearest = typed.needs == places::Needs::Sshd ? places::Report::WithTheAdopterAboveSshd
                                                            : places::Report::WithTheNearestSubreaper;
    const auto adopter = messages::report_pid_in(out);
    EXPECT_EQ(places::report_seen(adopter, ::getpid(), nearest), row.report)
        << "the report names " << (adopter ? std::to_string(*adopter) : "no adopter") << "; this process is "
        << ::getpid();
    if (typed.output == places::Output::NohupOut) {
        EXPECT_THAT(out, ::testing::AnyOfArray(row.report == places::Report::Never
                                                   ? messages::outputs_without_report(*first)
                                                   : messages::outputs_with_report(*first, adopter.value_or(0))))
            << "nohup sends the whole output to nohup.out";
    }
}

}  // namespace typed_line
