// SPDX-License-Identifier: MIT
// orphan_demo as a learner meets it: typed into an interactive shell (bash,
// and /bin/sh) on a real terminal, its screen read back as the terminal
// renders it. The test process is the child subreaper of the whole session,
// so it knows the number the report must carry and reaps the orphan itself.
//
// Proved here: the prompt is back at once and "echo $?" prints 0 before the
// report, which comes five seconds after the sleeping message, after the
// prompt, with the cursor left after its number; with "stty tostop" the
// report never reaches the screen yet the child still exits 0, and piping
// the output through cat brings it back; and the sessions that the README
// and the manual page show are screens such a terminal can show.

#include "harness.hpp"
#include "messages.hpp"
#include "runs.hpp"
#include "terminal.hpp"
#include "terminal_sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using harness::Clock;
using harness::describe_status;
using harness::ShellOnTerminal;
using runs::seconds;
using sessions::possible_screens;
using sessions::Session;
using sessions::without_pids;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

// The report's line as this process, the adopter, must see it.
std::string report_line()
{
    return messages::orphan_report(::getpid()).substr(1);
}

// The screen from the line where the session's command was typed on.
std::string from_opening_line(const std::string& screen, Session session)
{
    const auto at = screen.rfind(sessions::opening_line(session) + "\n");
    return at == std::string::npos ? screen : screen.substr(at);
}

// The screens the session can end with, as the terminal shows them: with no
// blanks at the ends of lines, which no one can see.
std::vector<std::string> screens_seen(Session session)
{
    auto possible = possible_screens(session);
    std::transform(possible.begin(), possible.end(), possible.begin(), sessions::without_trailing_blanks);
    return possible;
}

bool has(const std::string& screen, const std::string& text)
{
    return screen.find(text) != std::string::npos;
}

// The parent has ended and the shell has prompted again: a prompt follows
// the parent's message, whichever order the race gave.
bool prompt_is_back(const std::string& screen)
{
    const auto done = screen.find(messages::kParentDone);
    return done != std::string::npos && has(screen.substr(done), "$");
}

struct Shell {
    const char* name;
    const char* path;
};

void PrintTo(const Shell& shell, std::ostream* os)
{
    *os << shell.name << " (" << shell.path << ")";
}

class OnTerminal : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override
    {
        try {
            terminal_ = std::make_unique<ShellOnTerminal>(GetParam().path, ORPHAN_DEMO_BIN_DIR);
        } catch (const harness::PlatformForbids& forbidden) {
            GTEST_SKIP() << "no terminal here: " << forbidden.what();
        }
    }

    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(OnTerminal, PromptComesBackAtOnceAndTheReportFiveSecondsLaterAfterIt)
{
    const auto typed = terminal_->type("orphan_demo");
    // When each was first seen: the two race, so they are watched together.
    std::optional<Clock::time_point> sleeping;
    std::optional<Clock::time_point> back;
    terminal_->wait_for(
        [&](const std::string& s) {
            if (!sleeping && has(s, messages::kSleeping)) {
                sleeping = Clock::now();
            }
            if (!back && prompt_is_back(s)) {
                back = Clock::now();
            }
            return sleeping && back;
        },
        10s);
    if (!sleeping || !back) {
        FAIL() << "wait_for returned before both were seen";
    }
    // Measured over whole runs of the suite on 2 cores (as for the other
    // timing bounds): 3-26 ms idle, 8-59 ms with both cores busy, 21-144 ms
    // under the sanitizers and busy. 0.9 s is over 6 times the worst and
    // still fails a parent that lingers a second.
    EXPECT_LT(seconds(*back - typed), 0.9) << "the prompt should be back at once";

    terminal_->type("echo $?");
    const auto status = terminal_->wait_for([](const std::string& s) { return has(s, "echo $?\n0\n$"); }, 5s);
    EXPECT_THAT(status.screen, Not(HasSubstr("Orphan Child"))) << "the shell should go on before the report";

    const auto reported = terminal_->wait_for(
        [](const std::string& s) {
            return s.size() >= report_line().size() &&
                   s.compare(s.size() - report_line().size(), std::string::npos, report_line()) == 0;
        },
        10s);
    const double pause = seconds(reported.at - *sleeping);
    // The screen is read every 20 ms, and a busy machine may show either
    // message late: 4.880-5.031 s in the same runs. 0.18 s below and 0.27 s
    // above that spread; a pause a second off fails.
    EXPECT_GE(pause, 4.7);
    EXPECT_LE(pause, 5.3);
    const auto cursor = terminal_->cursor();
    EXPECT_EQ(cursor.column, static_cast<int>(report_line().size())) << "the cursor should stay after the number";
    EXPECT_EQ(cursor.line, 6) << "on the report's line";

    terminal_->wait_for_adopted("orphan_demo", 1, 5s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    EXPECT_THAT(without_pids(from_opening_line(terminal_->screen(), Session::Plain)),
                AnyOfArray(screens_seen(Session::Plain)));
}

TEST_P(OnTerminal, WithTostopTheReportNeverShowsAndTheChildStillExitsZero)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    terminal_->type("orphan_demo");
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0")
        << "a failed write changes nothing";
    EXPECT_THAT(without_pids(terminal_->screen()), AnyOfArray(screens_seen(Session::Tostop)));
}

TEST_P(OnTerminal, WithTostopAPipeBringsTheReportBack)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    terminal_->type("orphan_demo | cat");
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    const auto ended = terminal_->wait_for([](const std::string& s) { return has(s, report_line() + "$"); }, 5s);
    EXPECT_THAT(without_pids(from_opening_line(ended.screen, Session::Piped)),
                AnyOfArray(screens_seen(Session::Piped)));
}

INSTANTIATE_TEST_SUITE_P(Shells, OnTerminal, ::testing::Values(Shell{"Bash", "/bin/bash"}, Shell{"Sh", "/bin/sh"}),
                         runs::name_of_row<Shell>);

std::string name_of_session(const ::testing::TestParamInfo<Session>& info)
{
    switch (info.param) {
    case Session::Plain:
        return "Plain";
    case Session::Tostop:
        return "Tostop";
    case Session::Piped:
        return "Piped";
    }
    return "Unknown";
}

class Documentation : public ::testing::TestWithParam<Session> {};

TEST_P(Documentation, ReadmeShowsAScreenARealTerminalCanShow)
{
    const auto blocks = sessions::blocks_in_readme(ORPHAN_DEMO_SOURCE_DIR "/README.md", GetParam());
    ASSERT_FALSE(blocks.empty()) << "the README shows no session opening with \"" << sessions::opening_line(GetParam())
                                 << "\"";
    for (const auto& block : blocks) {
        EXPECT_THAT(without_pids(block), AnyOfArray(possible_screens(GetParam())));
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, Documentation, ::testing::Values(Session::Plain, Session::Tostop, Session::Piped),
                         name_of_session);

TEST(Documentation, ManualPageShowsScreensARealTerminalCanShow)
{
    for (const Session session : {Session::Plain, Session::Tostop, Session::Piped}) {
        const auto blocks = sessions::blocks_in_manual_page(ORPHAN_DEMO_MANUAL_PAGE, session);
        ASSERT_FALSE(blocks.empty()) << "the manual page shows no session opening with \""
                                     << sessions::opening_line(session) << "\"";
        for (const auto& block : blocks) {
            EXPECT_THAT(without_pids(block), AnyOfArray(screens_seen(session)));
        }
    }
}

}  // namespace
