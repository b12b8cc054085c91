// SPDX-License-Identifier: MIT
// orphan_demo as a learner meets it: typed into an interactive shell (bash,
// /bin/sh, zsh and fish) on a real terminal, its screen read back as the
// terminal renders it. zsh and fish run as the user nobody, with a home and
// a configuration of the test's own, so that they mark an unended line as a
// learner sees it (zsh shows "#" to root). The test process is the child
// subreaper of the whole session, so it knows the number the report must
// carry and reaps the orphan itself.
//
// Proved here: the prompt is back at once and the shell's exit status is 0
// before the report, which comes five seconds after the sleeping message,
// after the prompt, with the cursor left after its number; with "stty
// tostop" the report never reaches the screen yet the child still exits 0,
// and piping the output through cat brings it back; a file holds all five
// messages once the child has ended; a user limited to the processes it has
// sees two messages and status 255; and every session that the README, the
// lab sheet and the manual page show is a screen such a terminal can show.

#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "terminal.hpp"
#include "terminal_sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
std::string from_opening_line(const std::string& screen, Session session, sessions::Shell shell)
{
    const auto at = screen.rfind(sessions::opening_line(session, shell) + "\n");
    return at == std::string::npos ? screen : screen.substr(at);
}

// The screens the session can end with, as the terminal shows them: with no
// blanks at the ends of lines, which no one can see.
std::vector<std::string> screens_seen(Session session, sessions::Shell shell = sessions::Shell::Bash)
{
    auto possible = possible_screens(session, shell);
    std::ranges::transform(possible, possible.begin(), sessions::without_trailing_blanks);
    return possible;
}

bool has(const std::string& screen, const std::string& text)
{
    return screen.find(text) != std::string::npos;
}

bool ends_with(const std::string& screen, const std::string& text)
{
    return screen.size() >= text.size() && screen.compare(screen.size() - text.size(), std::string::npos, text) == 0;
}

// The parent has ended and the shell has prompted again: a prompt follows
// the parent's message, whichever order the race gave.
bool prompt_is_back(const std::string& screen)
{
    const auto done = screen.find(messages::kParentDone);
    return done != std::string::npos && has(screen.substr(done), "$");
}

// Root is exempt from the limit on processes and zsh marks its lines
// differently for root, so some shells run as a plain user.
enum class User { Root, Nobody };

struct Shell {
    const char* name;
    const char* path;
    sessions::Shell kind;
    User user;
};

void PrintTo(const Shell& shell, std::ostream* os)
{
    *os << shell.name << " (" << shell.path << ")";
}

// The exit-status command the session shows, without its prompt.
std::string status_command(sessions::Shell kind)
{
    const auto line = sessions::opening_line(Session::FailedSplit, kind);
    return line.substr(line.rfind("; ") + 2);
}

// A home of nobody's own, with what zsh and fish read there, removed after.
class LearnerHome {
public:
    LearnerHome()
    {
        std::string dir = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
        dir += "/orphan_demo_learner.XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + dir);
        }
        dir_ = dir;
        // fish's own start-up would greet, draw a prompt of its own and make
        // completions from every manual page in the background.
        std::filesystem::create_directories(dir_ / ".config/fish");
        std::filesystem::create_directories(dir_ / ".local/share/fish/generated_completions");
        std::ofstream(dir_ / ".config/fish/config.fish")
            << "set -g fish_greeting\nfunction fish_prompt\n    printf '$ '\nend\n";
        const uid_t uid = id_of<passwd>("nobody", ::getpwnam_r).pw_uid;
        const gid_t gid = id_of<group>("nogroup", ::getgrnam_r).gr_gid;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
            chown_to(entry.path(), uid, gid);
        }
        chown_to(dir_, uid, gid);
    }
    LearnerHome(const LearnerHome&) = delete;
    LearnerHome& operator=(const LearnerHome&) = delete;
    LearnerHome(LearnerHome&&) = delete;
    LearnerHome& operator=(LearnerHome&&) = delete;
    ~LearnerHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // `shell`, interactive and as nobody, started in this home.
    [[nodiscard]] ShellOnTerminal::Command command(const Shell& shell) const
    {
        // Built with the sanitizers, the program looks for leaks at its end
        // from a process of its own, which a limit of one process forbids.
        std::vector<std::string> argv = {"env",
                                         "-C",
                                         dir_.string(),
                                         "HOME=" + dir_.string(),
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "setpriv",
                                         "--reuid=nobody",
                                         "--regid=nogroup",
                                         "--clear-groups",
                                         "--",
                                         shell.path};
        switch (shell.kind) {
        case sessions::Shell::Bash:
            argv.insert(argv.end(), {"--norc", "--noprofile"});
            break;
        case sessions::Shell::Zsh:
            argv.emplace_back("-f");  // no start-up files, as bash's --norc
            break;
        case sessions::Shell::Fish:
            break;
        }
        argv.emplace_back("-i");
        return {argv};
    }

private:
    // The entry of a user or group, looked up by name.
    template <typename Entry, typename Lookup>
    static Entry id_of(const char* name, Lookup lookup)
    {
        Entry entry{};
        Entry* found = nullptr;
        std::array<char, 4096> strings{};
        if (lookup(name, &entry, strings.data(), strings.size(), &found) != 0 || found == nullptr) {
            throw std::runtime_error(std::string("no ") + name + " here");
        }
        return entry;
    }

    static void chown_to(const std::filesystem::path& path, uid_t uid, gid_t gid)
    {
        if (::chown(path.c_str(), uid, gid) != 0) {
            throw std::runtime_error("chown failed for " + path.string());
        }
    }

    std::filesystem::path dir_;
};

class OnTerminal : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override
    {
        if (::access(GetParam().path, X_OK) != 0) {
            GTEST_FAIL() << GetParam().path << " is not installed (Debian package " << GetParam().name << ")";
        }
        needs::met([&] {
            if (GetParam().user == User::Root) {
                terminal_ = std::make_unique<ShellOnTerminal>(GetParam().path, ORPHAN_DEMO_BIN_DIR);
                return;
            }
            home_ = std::make_unique<LearnerHome>();
            terminal_ = std::make_unique<ShellOnTerminal>(home_->command(GetParam()), program_.dir());
            // zsh may start below an empty line: its first mark wraps as tmux sizes the pane.
            terminal_->wait_for(
                [](const std::string& s) { return s.find_first_not_of('\n') + 1 == s.size() && s.ends_with('$'); },
                10s);
        });
    }

    // Types the session's command and returns the screen from it on, once it
    // has come to `end`.
    std::string typed_until(Session session, const std::function<bool(const std::string&)>& end)
    {
        const auto line = sessions::opening_line(session, GetParam().kind);
        terminal_->type(line.substr(2));
        return from_opening_line(terminal_->wait_for(end, 15s).screen, session, GetParam().kind);
    }

    // Declared first, so that the terminal ends before its home and the
    // program it runs go. nobody runs a copy of its own.
    harness::ReachableCopy program_{ORPHAN_DEMO_PATH};
    std::unique_ptr<LearnerHome> home_;
    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(OnTerminal, PromptComesBackAtOnceAndTheReportFiveSecondsLaterAfterIt)
{
    const auto typed = terminal_->type("orphan_demo");
    // When each was first seen: the two race, so they are watched together.
    // wait_for throws unless the prompt, and in bash and dash the
    // announcement, were; zsh and fish may wipe the announcement.
    const Clock::time_point unseen{};
    Clock::time_point sleeping = unseen;
    Clock::time_point back = unseen;
    terminal_->wait_for(
        [&](const std::string& s) {
            if (sleeping == unseen && has(s, messages::kSleeping)) {
                sleeping = Clock::now();
            }
            if (back == unseen && prompt_is_back(s)) {
                back = Clock::now();
            }
            return (sleeping != unseen || GetParam().kind != sessions::Shell::Bash) && back != unseen;
        },
        10s);
    // Measured over whole runs of the suite on 2 cores (as for the other
    // timing bounds): 3-26 ms idle, 8-59 ms with both cores busy, 21-144 ms
    // under the sanitizers and busy. 0.9 s is over 6 times the worst and
    // still fails a parent that lingers a second.
    EXPECT_LT(seconds(back - typed), 0.9) << "the prompt should be back at once";

    const auto status = status_command(GetParam().kind);
    terminal_->type(status);
    // fish may leave part of the announcement after the command.
    const auto shown = terminal_->wait_for(
        [&](const std::string& s) {
            return s.find(status) != std::string::npos && has(s.substr(s.find(status)), "\n0\n$");
        },
        5s);
    EXPECT_THAT(shown.screen, Not(HasSubstr(messages::kReportWords))) << "the shell should go on before the report";

    const auto reported = terminal_->wait_for([](const std::string& s) { return ends_with(s, report_line()); }, 10s);
    // Where the announcement was wiped before it was seen, the pause is
    // measured from the prompt's return, which comes within the bound
    // above of it.
    const double pause = seconds(reported.at - (sleeping != unseen ? sleeping : back));
    // The screen is read every 20 ms, and a busy machine may show either
    // message late: 4.880-5.031 s in the same runs. 0.18 s below and 0.27 s
    // above that spread; a pause a second off fails.
    EXPECT_GE(pause, 4.7);
    EXPECT_LE(pause, 5.3);
    const auto cursor = terminal_->cursor();
    EXPECT_EQ(cursor.column, static_cast<int>(report_line().size())) << "the cursor should stay after the number";
    // Below the empty line zsh may leave at the top, which tmux then scrolls off.
    const auto text = reported.screen.substr(reported.screen.find_first_not_of('\n'));
    EXPECT_EQ(cursor.line, static_cast<int>(std::count(text.begin(), text.end(), '\n'))) << "on the report's line";

    terminal_->wait_for_adopted("orphan_demo", 1, 5s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    const auto screen = without_pids(from_opening_line(terminal_->screen(), Session::Plain, GetParam().kind));
    EXPECT_TRUE(sessions::can_show(screen, Session::Plain, GetParam().kind)) << "no such screen should show:\n"
                                                                             << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Shells, OnTerminal,
    ::testing::Values(
        Shell{.name = "bash", .path = "/bin/bash", .kind = sessions::Shell::Bash, .user = User::Root},
        Shell{.name = "dash", .path = "/bin/sh", .kind = sessions::Shell::Bash, .user = User::Root},
        Shell{.name = "zsh", .path = "/usr/bin/zsh", .kind = sessions::Shell::Zsh, .user = User::Nobody},
        Shell{.name = "fish", .path = "/usr/bin/fish", .kind = sessions::Shell::Fish, .user = User::Nobody}),
    runs::name_of_row<Shell>);

// The sessions shown in bash only, as they are in bash and /bin/sh.
class InBourneShells : public OnTerminal {};

TEST_P(InBourneShells, WithTostopTheReportNeverShowsAndTheChildStillExitsZero)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    terminal_->type("orphan_demo");
    terminal_->wait_for_adopted("orphan_demo", 1, 10s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0")
        << "a failed write changes nothing";
    EXPECT_THAT(without_pids(terminal_->screen()), AnyOfArray(screens_seen(Session::Tostop)));
}

TEST_P(InBourneShells, WithTostopAPipeBringsTheReportBack)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    const auto screen = typed_until(Session::Piped, [](const std::string& s) { return has(s, report_line() + "$"); });
    terminal_->wait_for_adopted("orphan_demo", 1, 5s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    EXPECT_THAT(without_pids(screen), AnyOfArray(screens_seen(Session::Piped)));
}

TEST_P(InBourneShells, AFileHoldsAllFiveOnceTheChildHasEnded)
{
    const auto screen = typed_until(Session::File, [](const std::string& s) { return has(s, report_line() + "$"); });
    EXPECT_THAT(without_pids(screen), AnyOfArray(screens_seen(Session::File)));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, InBourneShells,
    ::testing::Values(Shell{.name = "bash", .path = "/bin/bash", .kind = sessions::Shell::Bash, .user = User::Root},
                      Shell{.name = "dash", .path = "/bin/sh", .kind = sessions::Shell::Bash, .user = User::Root}),
    runs::name_of_row<Shell>);

// A user, not root, for whom the limit on processes holds.
class AsAUser : public OnTerminal {};

TEST_P(AsAUser, OneProcessAllowedGivesTwoMessagesAndStatus255)
{
    const auto screen = typed_until(Session::FailedSplit, [](const std::string& s) { return ends_with(s, "\n$"); });
    EXPECT_THAT(without_pids(screen), AnyOfArray(screens_seen(Session::FailedSplit)));
}

INSTANTIATE_TEST_SUITE_P(Shells, AsAUser,
                         ::testing::Values(Shell{
                             .name = "bash", .path = "/bin/bash", .kind = sessions::Shell::Bash, .user = User::Nobody}),
                         runs::name_of_row<Shell>);

// The documents that show sessions, and the sessions each must show.
enum class Format { Markdown, ManualPage };

struct Shows {
    Session session;
    sessions::Shell shell;
};

struct Document {
    const char* name;
    const char* path;
    Format format;
    std::vector<Shows> must_show;
};

void PrintTo(const Document& document, std::ostream* os)
{
    *os << document.path;
}

class Documentation : public ::testing::TestWithParam<Document> {};

TEST_P(Documentation, ShowsOnlyScreensARealTerminalCanShow)
{
    const auto& doc = GetParam();
    const auto shown = doc.format == Format::Markdown ? sessions::sessions_in_markdown(doc.path)
                                                      : sessions::sessions_in_manual_page(doc.path);
    for (const auto& wanted : doc.must_show) {
        EXPECT_TRUE(std::ranges::any_of(shown,
                                        [&](const sessions::Shown& s) {
                                            return s.shell == wanted.shell && sessions::session_of(s) == wanted.session;
                                        }))
            << "no session opening with \"" << sessions::opening_line(wanted.session, wanted.shell) << "\"";
    }
    for (const auto& s : shown) {
        if (sessions::shows_the_checker(s)) {
            continue;  // held to a real run by tests/check
        }
        const auto session = sessions::session_of(s);
        if (!session) {
            ADD_FAILURE() << "a block opens with a prompt but with no session the tests type:\n" << s.block;
            continue;
        }
        // A manual page cannot show the blanks at a line's end.
        const auto screens =
            doc.format == Format::Markdown ? possible_screens(*session, s.shell) : screens_seen(*session, s.shell);
        EXPECT_THAT(without_pids(s.block), AnyOfArray(screens));
    }
}

using sessions::Shell::Bash;
using sessions::Shell::Fish;
using sessions::Shell::Zsh;

INSTANTIATE_TEST_SUITE_P(Documents, Documentation,
                         ::testing::Values(Document{.name = "Readme",
                                                    .path = ORPHAN_DEMO_SOURCE_DIR "/README.md",
                                                    .format = Format::Markdown,
                                                    .must_show = {{Session::Plain, Bash},
                                                                  {Session::Plain, Zsh},
                                                                  {Session::Plain, Fish},
                                                                  {Session::Piped, Bash},
                                                                  {Session::File, Bash},
                                                                  {Session::FailedSplit, Bash},
                                                                  {Session::Tostop, Bash}}},
                                           Document{.name = "LabSheet",
                                                    .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md",
                                                    .format = Format::Markdown,
                                                    .must_show = {{Session::Plain, Bash},
                                                                  {Session::Piped, Bash},
                                                                  {Session::Tostop, Bash},
                                                                  {Session::FailedSplit, Bash}}},
                                           Document{.name = "ManualPage",
                                                    .path = ORPHAN_DEMO_MANUAL_PAGE,
                                                    .format = Format::ManualPage,
                                                    .must_show = {{Session::Plain, Bash},
                                                                  {Session::Piped, Bash},
                                                                  {Session::Tostop, Bash},
                                                                  {Session::File, Bash},
                                                                  {Session::FailedSplit, Bash}}}),
                         runs::name_of_row<Document>);

}  // namespace
