// SPDX-License-Identifier: MIT
// orphan_demo as a learner meets it: typed into an interactive shell (bash,
// dash, zsh and fish) on a real terminal, its screen read back as the
// terminal renders it. zsh and fish run as a user without root (nobody,
// where the tests run as root; else whoever runs them), with a home and a
// configuration of the test's own, so that they mark an unended line as a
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

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"
#include "terminal_sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Clock;
using harness::describe_status;
using harness::ShellOnTerminal;
using messages::as_pattern;
using runs::seconds;
using sessions::possible_screens;
using sessions::Session;
using sessions::without_pids;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

// A message's line as a screen shows it: without its line end, and without
// the blanks before it, which a terminal does not keep.
std::string line_on_screen(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The report's line as this process, the adopter, must see it.
std::string report_line()
{
    return messages::report_as_shown(::getpid());
}

// The screen from the line where the session's command was typed on.
std::string from_opening_line(const std::string& screen, Session session, sessions::ShellKind shell)
{
    const auto at = screen.rfind(sessions::opening_line(session, shell) + "\n");
    return at == std::string::npos ? screen : screen.substr(at);
}

// The screens the session can end with, as the terminal shows them: with no
// blanks at the ends of lines, which no one can see.
std::vector<std::string> screens_seen(Session session, sessions::ShellKind shell = sessions::ShellKind::Bourne)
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
// differently for root, so some shells run as a user without root: root
// hands them to nobody, and anyone else is one already.
enum class User {
    Root,    // as the tests run: root, or the user running them
    Nobody,  // a user without root: nobody where the tests run as root, else the user running them
};

bool running_as_root()
{
    return ::geteuid() == 0;
}

struct Shell {
    const char* name;
    const char* path;
    sessions::ShellKind kind;
    User user;
};

void PrintTo(const Shell& shell, std::ostream* os)
{
    *os << shell.name << " (" << shell.path << ")";
}

// The exit-status command the session shows, without its prompt.
std::string status_command(sessions::ShellKind kind)
{
    const auto line = sessions::opening_line(Session::FailedSplit, kind);
    return line.substr(line.rfind("; ") + 2);
}

// A home of the plain user's own (nobody's, where the tests run as root),
// with what zsh and fish read there, removed after.
class LearnerHome {
public:
    // A home as the tests' shells start in, or one with nothing in it, as
    // a new user's, where each shell starts as it does the first time.
    enum class Start { Configured, First };

    explicit LearnerHome(Start start = Start::Configured)
        : start_(start), dir_(harness::make_temporary_folder("orphan_demo_learner"))
    {
        // fish's own start-up would greet, draw a prompt of its own and make
        // completions from every manual page in the background.
        // The completions are made even the first time, as they are not what is looked at.
        // Its suggestions ("$TERM" for a typed "$t") show while a line waits
        // for Enter, and on a loaded machine have stayed on the line it ran.
        std::filesystem::create_directories(dir_ / ".local/share/fish/generated_completions");
        // fish keeps its runtime files in $XDG_RUNTIME_DIR, or else in a
        // /tmp/fish.USER that outlives the test; it takes only a folder
        // that is its user's alone.
        std::filesystem::create_directory(dir_ / ".run");
        std::filesystem::permissions(dir_ / ".run", std::filesystem::perms::owner_all);
        if (start == Start::Configured) {
            std::filesystem::create_directories(dir_ / ".config/fish");
            std::ofstream(dir_ / ".config/fish/config.fish")
                << "set -g fish_greeting\nset -g fish_autosuggestion_enabled 0\n"
                   "function fish_prompt\n    printf '$ '\nend\n";
        }
        if (!running_as_root()) {
            return;
        }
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

    // `shell`, interactive and as the plain user, started in this home.
    [[nodiscard]] ShellOnTerminal::Command command(const Shell& shell) const
    {
        // Built with the sanitizers, the program looks for leaks at its end
        // from a process of its own, which a limit of one process forbids.
        std::vector<std::string> argv = {"env",
                                         "-C",
                                         dir_.string(),
                                         "HOME=" + dir_.string(),
                                         "XDG_RUNTIME_DIR=" + (dir_ / ".run").string(),
                                         "ASAN_OPTIONS=detect_leaks=0"};
        if (running_as_root()) {
            argv.insert(argv.end(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        }
        argv.emplace_back(shell.path);
        switch (shell.kind) {
        case sessions::ShellKind::Bourne:
            argv.insert(argv.end(), {"--norc", "--noprofile"});
            break;
        case sessions::ShellKind::Zsh:
            if (start_ == Start::Configured) {
                argv.emplace_back("-f");  // no start-up files, as bash's --norc
            }
            break;
        case sessions::ShellKind::Fish:
            break;
        }
        argv.emplace_back("-i");
        return {argv};
    }

    [[nodiscard]] const std::filesystem::path& path() const { return dir_; }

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

    Start start_;
    std::filesystem::path dir_;
};

// Built with the sanitizers, the program looks for leaks at its end from a
// process of its own, which neither ptrace nor a limit of one process
// allows; a plain build reads nothing of this.
void without_leak_checks(ShellOnTerminal& terminal)
{
    terminal.type("export ASAN_OPTIONS=detect_leaks=0");
    terminal.wait_for([](const std::string& s) { return ends_with(s, "detect_leaks=0\n$"); }, 5s);
}

// `shell` on a terminal, at its first prompt: as the tests run, on the build, or as
// the plain user in a home made into `home`, on `program`, a copy that user
// can reach.
std::unique_ptr<ShellOnTerminal> start_shell(const Shell& shell, const harness::ReachableCopy& program,
                                             std::unique_ptr<LearnerHome>& home)
{
    if (shell.user == User::Root) {
        return std::make_unique<ShellOnTerminal>(shell.path, ORPHAN_DEMO_BIN_DIR);
    }
    home = std::make_unique<LearnerHome>();
    auto terminal = std::make_unique<ShellOnTerminal>(home->command(shell), program.dir());
    // zsh may start below an empty line: its first mark wraps as tmux sizes the pane.
    terminal->wait_for(
        [](const std::string& s) { return s.find_first_not_of('\n') + 1 == s.size() && s.ends_with('$'); }, 10s);
    return terminal;
}

class OnTerminal : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override
    {
        if (::access(GetParam().path, X_OK) != 0) {
            GTEST_FAIL() << GetParam().path << " is not installed (Debian package " << GetParam().name << ")";
        }
        needs::met([&] { terminal_ = start_shell(GetParam(), program_, home_); });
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
    // program it runs go. The plain user runs a copy of its own.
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
            return (sleeping != unseen || GetParam().kind != sessions::ShellKind::Bourne) && back != unseen;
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
    EXPECT_GE(pause, messages::kPauseSeconds - 0.3);
    EXPECT_LE(pause, messages::kPauseSeconds + 0.3);
    const auto cursor = terminal_->cursor();
    EXPECT_EQ(cursor.column, static_cast<int>(report_line().size())) << "the cursor should stay after the number";
    // Below the empty line zsh may leave at the top, which tmux then scrolls off.
    const auto text = reported.screen.substr(reported.screen.find_first_not_of('\n'));
    EXPECT_EQ(cursor.line, static_cast<int>(std::count(text.begin(), text.end(), '\n'))) << "on the report's line";

    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    const auto screen = without_pids(from_opening_line(terminal_->screen(), Session::Plain, GetParam().kind));
    EXPECT_TRUE(sessions::can_show(screen, Session::Plain, GetParam().kind)) << "no such screen should show:\n"
                                                                             << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Shells, OnTerminal,
    ::testing::Values(
        Shell{.name = "bash", .path = "/bin/bash", .kind = sessions::ShellKind::Bourne, .user = User::Root},
        Shell{.name = "dash", .path = "/bin/dash", .kind = sessions::ShellKind::Bourne, .user = User::Root},
        Shell{.name = "zsh", .path = "/usr/bin/zsh", .kind = sessions::ShellKind::Zsh, .user = User::Nobody},
        Shell{.name = "fish", .path = "/usr/bin/fish", .kind = sessions::ShellKind::Fish, .user = User::Nobody}),
    runs::name_of_row<Shell>);

// Screens fish has left when the announcement came after its prompt and the
// status was typed over it: what a loaded machine showed, and near misses.
struct FishLeft {
    const char* name;
    const char* prompt_line;  // the line between the mark's and the status's
    bool can_show;
};

void PrintTo(const FishLeft& row, std::ostream* os)
{
    *os << row.name;
}

class FishRedraw : public ::testing::TestWithParam<FishLeft> {};

TEST_P(FishRedraw, AcceptsWhatFishLeavesAndNothingElse)
{
    const std::string before = "$ orphan_demo\nCurrent Process ID is : PID\n[ Forking Child Process ... ]\n"
                               "Parent Process Completed ...⏎\n";
    const std::string after = "\n0\n$ \nOrphan Child's Parent ID : PID";
    EXPECT_EQ(sessions::can_show(before + GetParam().prompt_line + after, Session::Plain, sessions::ShellKind::Fish),
              GetParam().can_show);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FishRedraw,
    ::testing::Values(
        FishLeft{.name = "Cleared", .prompt_line = "$ echo $status", .can_show = true},
        FishLeft{.name = "AnnouncementLeft", .prompt_line = "$ echo $statuss is Sleeping ...", .can_show = true},
        // The first keys echoed after the announcement, then the whole line redrawn.
        FishLeft{
            .name = "FirstKeysEchoedAfterIt", .prompt_line = "$ echo $statuss is Sleeping ...echo", .can_show = true},
        FishLeft{.name = "AllKeysEchoedAfterIt",
                 .prompt_line = "$ echo $statuss is Sleeping ...echo $status",
                 .can_show = true},
        FishLeft{.name = "OtherKeysAfterIt", .prompt_line = "$ echo $statuss is Sleeping ...cho", .can_show = false},
        FishLeft{.name = "StatusNotTyped", .prompt_line = "$ Child Process is Sleeping ...", .can_show = false},
        FishLeft{.name = "ReportBeforeTheStatus",
                 .prompt_line = "$ echo $status\nOrphan Child's Parent ID : PID",
                 .can_show = false}),
    runs::name_of_row<FishLeft>);

// The sessions shown in bash only, as they are in bash and dash.
class InBourneShells : public OnTerminal {};

TEST_P(InBourneShells, WithTostopTheReportNeverShowsAndTheChildStillExitsZero)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    terminal_->type("orphan_demo");
    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0")
        << "a failed write changes nothing";
    EXPECT_THAT(without_pids(terminal_->screen()), AnyOfArray(screens_seen(Session::Tostop)));
}

TEST_P(InBourneShells, WithTostopAPipeBringsTheReportBack)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    const auto screen = typed_until(Session::Piped, [](const std::string& s) { return has(s, report_line() + "$"); });
    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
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
    ::testing::Values(
        Shell{.name = "bash", .path = "/bin/bash", .kind = sessions::ShellKind::Bourne, .user = User::Root},
        Shell{.name = "dash", .path = "/bin/dash", .kind = sessions::ShellKind::Bourne, .user = User::Root}),
    runs::name_of_row<Shell>);

// fish reads a line with terminal modes of its own, tostop off, and gives a
// command the user's back: the child writes while fish waits at its prompt.
class InFish : public OnTerminal {};

TEST_P(InFish, WithTostopTheReportStillComes)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    terminal_->type("orphan_demo");
    const auto reported = terminal_->wait_for([](const std::string& s) { return ends_with(s, report_line()); }, 10s);
    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
    const auto screen = without_pids(reported.screen);
    EXPECT_TRUE(sessions::can_show(screen, Session::Tostop, GetParam().kind)) << "no such screen should show:\n"
                                                                              << screen;
}

// As the README tells it: the setting stays the user's, which stty, a command
// fish runs, shows; and the next command typed after the report wipes the
// report's line, or writes over it, as fish redraws its prompt's line.
TEST_P(InFish, SttyShowsTheUsersTostopAndTheNextCommandWipesTheReport)
{
    terminal_->type("stty tostop");
    terminal_->wait_for([](const std::string& s) { return s == "$ stty tostop\n$"; }, 5s);
    const std::string asked = "stty -a | grep -o .tostop";
    terminal_->type(asked);
    const auto modes =
        terminal_->wait_for([&](const std::string& s) { return has(s, asked + "\n") && ends_with(s, "\n$"); }, 5s);
    EXPECT_THAT(modes.screen, HasSubstr(asked + "\n tostop\n$")) << "stty should show the user's tostop, set";
    terminal_->type("orphan_demo");
    terminal_->wait_for([](const std::string& s) { return ends_with(s, report_line()); }, 10s);
    terminal_->type("echo next");
    const auto next = terminal_->wait_for([](const std::string& s) { return ends_with(s, "\nnext\n$"); }, 5s);
    EXPECT_THAT(next.screen, Not(HasSubstr(report_line()))) << "fish's redraw should have wiped the report";
    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), "exited 0");
}

INSTANTIATE_TEST_SUITE_P(Shells, InFish,
                         ::testing::Values(Shell{.name = "fish",
                                                 .path = "/usr/bin/fish",
                                                 .kind = sessions::ShellKind::Fish,
                                                 .user = User::Nobody}),
                         runs::name_of_row<Shell>);

constexpr Shell kBash{.name = "bash", .path = "/bin/bash", .kind = sessions::ShellKind::Bourne, .user = User::Root};
constexpr Shell kFish{.name = "fish", .path = "/usr/bin/fish", .kind = sessions::ShellKind::Fish, .user = User::Nobody};

// Ctrl-C during the pause reaches the child only where it is still in the
// terminal's foreground process group: in a pipe, whose reader the shell
// still waits for, not once the shell has prompted again.
struct Interrupt {
    const char* name;
    Shell shell;
    const char* typed;
    bool at_the_prompt;        // whether the shell has prompted again when Ctrl-C comes
    const char* child_status;  // the orphan's, as its adopter sees it
    const char* shell_status;  // what "echo $?" says after it
};

void PrintTo(const Interrupt& row, std::ostream* os)
{
    *os << row.typed;
}

class CtrlC : public ::testing::TestWithParam<Interrupt> {
protected:
    void SetUp() override
    {
        if (::access(GetParam().shell.path, X_OK) != 0) {
            GTEST_FAIL() << GetParam().shell.path << " is not installed";
        }
        needs::met([&] { terminal_ = start_shell(GetParam().shell, program_, home_); });
    }
    harness::ReachableCopy program_{ORPHAN_DEMO_PATH};
    std::unique_ptr<LearnerHome> home_;
    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(CtrlC, EndsTheChildOnlyWhileItIsInTheForeground)
{
    const auto& row = GetParam();
    terminal_->type(row.typed);
    terminal_->wait_for(
        [&](const std::string& s) { return has(s, messages::kSleeping) && (!row.at_the_prompt || prompt_is_back(s)); },
        10s);
    terminal_->press("C-c");
    terminal_->wait_for_adopted("orphan_demo", 1, 30s);
    EXPECT_EQ(describe_status(terminal_->adopted("orphan_demo")[0].status), row.child_status);
    // At the prompt the report has come after it by now.
    terminal_->wait_for([](const std::string& s) { return ends_with(s, "\n$") || ends_with(s, report_line()); }, 5s);
    // As the lab sheet asks for it in each shell.
    const auto status = status_command(row.shell.kind);
    terminal_->type(status);
    const auto shown = terminal_->wait_for(
        [&](const std::string& s) {
            return s.rfind(status) != std::string::npos && has(s.substr(s.rfind(status)), "\n$");
        },
        5s);
    EXPECT_THAT(shown.screen, HasSubstr(status + "\n" + row.shell_status + "\n$"));
    const bool reported = has(shown.screen, messages::kReportWords);
    EXPECT_EQ(reported, std::string(row.child_status) == "exited 0") << shown.screen;
}

INSTANTIATE_TEST_SUITE_P(Runs, CtrlC,
                         ::testing::Values(Interrupt{.name = "AtThePrompt",
                                                     .shell = kBash,
                                                     .typed = "orphan_demo",
                                                     .at_the_prompt = true,
                                                     .child_status = "exited 0",
                                                     .shell_status = "130"},
                                           Interrupt{.name = "InAPipe",
                                                     .shell = kBash,
                                                     .typed = "orphan_demo | cat",
                                                     .at_the_prompt = false,
                                                     .child_status = "killed by SIGINT",
                                                     .shell_status = "130"},
                                           Interrupt{.name = "InAPipeInFish",
                                                     .shell = kFish,
                                                     .typed = "orphan_demo | cat",
                                                     .at_the_prompt = false,
                                                     .child_status = "killed by SIGINT",
                                                     .shell_status = "130"}),
                         runs::name_of_row<Interrupt>);

// The commands the lab sheet gives without a screen of their own, typed as
// it gives them, each found by how it starts.
struct SheetCommand {
    const char* name;
    const char* starts;                        // the block's first words
    std::vector<std::string> ends_with_lines;  // the screen's last lines, or their ends, the prompt's among them
    std::vector<std::string> also_shows;       // patterns the screen must hold
    bool needs_root;                           // to become another user
    bool attaches;                             // strace attaches to a process it did not start
    const char* adopted;                       // the command of an orphan the adopter must collect, if any
};

// Whether strace may attach to a process that is not its own child, as the
// sheet's command attaches to the orphan: Yama's ptrace_scope 1 (Ubuntu's),
// or a container's seccomp profile, forbids it. Tried on a sleep of the
// shell's, which strace follows until timeout ends it (status 124); where
// the attach is refused, strace ends at once, saying why.
void strace_may_attach()
{
    const auto tried = harness::run_command(
        {"bash", "-c",
         "sleep 30 & t=$!; timeout -s INT 1 strace -qq -o /dev/null -e trace=none -p \"$t\"; s=$?; kill \"$t\"; "
         "wait \"$t\" 2>/dev/null; exit \"$s\""},
        harness::environment(), 30s);
    if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 124) {
        throw harness::PlatformForbids("strace cannot attach to a process here: " + tried.err);
    }
}

void PrintTo(const SheetCommand& row, std::ostream* os)
{
    *os << row.starts;
}

class LabSheetCommand : public ::testing::TestWithParam<SheetCommand> {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/strace", X_OK) != 0) {
            GTEST_FAIL() << "/usr/bin/strace is not installed (Debian package strace)";
        }
        needs::met([&] { terminal_ = std::make_unique<ShellOnTerminal>("/bin/bash", program_.dir()); });
        if (terminal_) {
            without_leak_checks(*terminal_);
        }
    }
    harness::ReachableCopy program_{ORPHAN_DEMO_PATH};
    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(LabSheetCommand, DoesWhatTheSheetSays)
{
    const auto& row = GetParam();
    if (row.needs_root && !needs::met([] {
            if (::geteuid() != 0) {
                throw harness::PlatformForbids("this command is root's, to become the user nobody");
            }
        })) {
        return;
    }
    if (row.attaches && !needs::met(strace_may_attach)) {
        return;
    }
    const auto blocks = sessions::command_blocks_in_markdown(ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md");
    const auto block = std::ranges::find_if(blocks, [&](const std::string& b) { return b.starts_with(row.starts); });
    ASSERT_NE(block, blocks.end()) << "the lab sheet has no command starting \"" << row.starts << "\"";
    std::string wanted;
    for (const auto& line : row.ends_with_lines) {
        wanted += (wanted.empty() ? "" : "\n") + line;
    }
    // In the project's folder, as the sheet has them.
    terminal_->type("cd " ORPHAN_DEMO_SOURCE_DIR);
    std::istringstream lines(*block);
    for (std::string line; std::getline(lines, line);) {
        terminal_->type(line);
    }
    const auto shown = terminal_->wait_for([&](const std::string& s) { return ends_with(s, wanted); }, 30s);
    for (const auto& pattern : row.also_shows) {
        EXPECT_TRUE(std::regex_search(shown.screen, std::regex(pattern))) << pattern << " in:\n" << shown.screen;
    }
    if (row.adopted != nullptr) {
        terminal_->wait_for_adopted(row.adopted, 1, 30s);
        EXPECT_EQ(describe_status(terminal_->adopted(row.adopted)[0].status), "exited 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, LabSheetCommand,
                         ::testing::Values(
                             // Exercise 5: the report's write fails, and yet the child exits 0.
                             SheetCommand{.name = "StraceShowsTheChildsStatus",
                                          .starts = "stty tostop; orphan_demo; strace",
                                          .ends_with_lines = {"+++ exited with 0 +++", "$"},
                                          .also_shows = {"= -1 EIO \\(Input/output error\\)"},
                                          .needs_root = false,
                                          .attaches = true,
                                          .adopted = nullptr},
                             // Exercise 4 as root: a copy that nobody can reach, limited to one process.
                             SheetCommand{.name = "RootRunsACopyAsAUser",
                                          .starts = "d=$(mktemp -d); chmod 755",
                                          .ends_with_lines = {line_on_screen(messages::kSplitting), "255", "$"},
                                          .also_shows = {},
                                          .needs_root = true,
                                          .attaches = false,
                                          .adopted = nullptr},
                             // Exercise 7: the child's pause ends first, so it reports
                             // the number from the first message, ends before its
                             // parent, and is collected by the adopter when that ends.
                             SheetCommand{.name = "PauseInTheParent",
                                          .starts = "d=$(mktemp -d); sed",
                                          .ends_with_lines = {std::string(messages::kParentDone) + "$"},
                                          .also_shows = {as_pattern(messages::kCurrentPidOpening) + "([0-9]+)\\n[^$]*" +
                                                         as_pattern(messages::kReportWords) + "\\1" +
                                                         as_pattern(messages::kParentDone) + "\\$$"},
                                          .needs_root = false,
                                          .attaches = false,
                                          .adopted = "late"}),
                         runs::name_of_row<SheetCommand>);

// A shell's first start for a new user, as the README tells it: zsh's menu
// for new users, which "0" ends for good with a ~/.zshrc of one comment;
// fish's greeting, which "set -U fish_greeting" turns off for later starts.
struct FirstStart {
    const char* name;
    Shell shell;
    const char* shows;               // on the first start
    std::vector<std::string> typed;  // then, each once the last is sent
    const char* then_shows;          // once what was typed has run
    std::size_t greetings;           // how often `shows` is on the screen then
};

void PrintTo(const FirstStart& row, std::ostream* os)
{
    *os << row.name;
}

class FirstStartOf : public ::testing::TestWithParam<FirstStart> {};

TEST_P(FirstStartOf, IsWhatTheReadmeSays)
{
    const auto& row = GetParam();
    if (::access(row.shell.path, X_OK) != 0) {
        GTEST_FAIL() << row.shell.path << " is not installed (Debian package " << row.shell.name << ")";
    }
    std::unique_ptr<LearnerHome> home;
    std::unique_ptr<ShellOnTerminal> terminal;
    if (!needs::met([&] {
            home = std::make_unique<LearnerHome>(LearnerHome::Start::First);
            terminal = std::make_unique<ShellOnTerminal>(home->command(row.shell), "/usr/bin");
        })) {
        return;
    }
    terminal->wait_for([&](const std::string& s) { return has(s, row.shows); }, 10s);
    for (const auto& line : row.typed) {
        terminal->type(line);
    }
    const auto seen = terminal->wait_for([&](const std::string& s) { return has(s, row.then_shows); }, 10s);
    std::size_t count = 0;
    for (auto at = seen.screen.find(row.shows); at != std::string::npos; at = seen.screen.find(row.shows, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, row.greetings) << seen.screen;
    if (row.shell.kind == sessions::ShellKind::Zsh) {
        std::ifstream rc(home->path() / ".zshrc");
        std::string first;
        ASSERT_TRUE(std::getline(rc, first)) << "zsh should have written ~/.zshrc";
        EXPECT_TRUE(first.starts_with("#")) << first;
        std::string more;
        EXPECT_FALSE(std::getline(rc, more)) << "~/.zshrc should hold one comment only";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, FirstStartOf,
    ::testing::Values(
        FirstStart{
            .name = "zsh",
            .shell = {.name = "zsh", .path = "/usr/bin/zsh", .kind = sessions::ShellKind::Zsh, .user = User::Nobody},
            .shows = "zsh-newuser-install",
            .typed = {"0", "echo started"},
            .then_shows = "\nstarted\n",
            .greetings = 1},
        // A second fish in the same home, started once the first has turned the greeting off.
        FirstStart{
            .name = "fish",
            .shell = {.name = "fish", .path = "/usr/bin/fish", .kind = sessions::ShellKind::Fish, .user = User::Nobody},
            .shows = "Welcome to fish, the friendly interactive shell",
            .typed = {"set -U fish_greeting", "fish", "echo started"},
            .then_shows = "\nstarted\n",
            .greetings = 1}),
    runs::name_of_row<FirstStart>);

// What learners try beyond the sheets, typed into bash as the README's
// "Things to try" gives it: how the orphan ends, and what the screen shows.
struct Try {
    const char* name;
    std::vector<std::string> typed;  // each line as soon as the last is sent
    const char* key;                 // pressed once the sleeping message shows, if any
    std::vector<std::string> after;  // typed after the key, once the shell has prompted again
    std::size_t orphans;             // the runs' children, all adopted here
    const char* child_status;        // each one's, as its adopter sees it
    std::vector<std::string> shows;  // patterns the screen must hold once they have ended
    std::vector<std::string> lacks;  // texts it must not
    // Where a race decides what the screen shows: each order it allows, named,
    // as a pattern; the screen must show one of them.
    std::vector<std::pair<std::string, std::string>> orders;
};

void PrintTo(const Try& row, std::ostream* os)
{
    *os << row.typed.front();
}

class ThingsToTry : public ::testing::TestWithParam<Try> {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/strace", X_OK) != 0 || ::access("/usr/bin/script", X_OK) != 0) {
            GTEST_FAIL() << "strace and script should be installed (Debian packages strace, bsdutils)";
        }
        needs::met([&] { terminal_ = std::make_unique<ShellOnTerminal>("/bin/bash", ORPHAN_DEMO_BIN_DIR); });
        if (terminal_) {
            without_leak_checks(*terminal_);
        }
    }
    std::unique_ptr<ShellOnTerminal> terminal_;
};

TEST_P(ThingsToTry, EndAsTheReadmeSays)
{
    const auto& row = GetParam();
    for (const auto& line : row.typed) {
        terminal_->type(line);
    }
    if (row.key != nullptr) {
        terminal_->wait_for([](const std::string& s) { return has(s, messages::kSleeping); }, 5s);
        terminal_->press(row.key);
        terminal_->wait_for([](const std::string& s) { return ends_with(s, "\n$"); }, 5s);
        for (const auto& line : row.after) {
            terminal_->type(line);
        }
    }
    terminal_->wait_for_adopted("orphan_demo", row.orphans, 30s);
    for (const auto& ended : terminal_->adopted("orphan_demo")) {
        EXPECT_EQ(describe_status(ended.status), row.child_status);
    }
    const auto shows_all = [&](const std::string& s) {
        return std::ranges::all_of(
            row.shows, [&](const std::string& pattern) { return std::regex_search(s, std::regex(pattern)); });
    };
    std::string screen;
    try {
        screen = terminal_->wait_for(shows_all, 5s).screen;
    } catch (const std::runtime_error& never) {
        ADD_FAILURE() << never.what();
        return;
    }
    for (const auto& text : row.lacks) {
        EXPECT_THAT(screen, Not(HasSubstr(text)));
    }
    if (!row.orders.empty()) {
        const auto seen = std::ranges::find_if(
            row.orders, [&](const auto& order) { return std::regex_search(screen, std::regex(order.second)); });
        if (seen == row.orders.end()) {
            ADD_FAILURE() << "the screen shows none of the orders the race allows:\n" << screen;
        } else {
            RecordProperty("order", seen->first);
            std::cout << "order seen: " << seen->first << '\n';
        }
    }
}

// The report's line, with any adopter's number and the prompt or text that may follow it.
std::string report_pattern()
{
    return as_pattern(messages::kReportWords) + "[0-9]+";
}

INSTANTIATE_TEST_SUITE_P(Tries, ThingsToTry,
                         ::testing::Values(
                             // strace waits for every process it follows, so the shell waits for the child.
                             Try{.name = "StraceFollowingTheChild",
                                 .typed = {"strace -f -o /dev/null orphan_demo"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {report_pattern() + "\\$$"},
                                 .lacks = {},
                                 .orders = {}},
                             // The program is the new terminal's own command: its end hangs the
                             // terminal up, and SIGHUP kills the child in the same group.
                             Try{.name = "ScriptRunningIt",
                                 .typed = {"script -q -c orphan_demo /dev/null"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "killed by SIGHUP",
                                 .shows = {as_pattern(messages::kParentDone) + "[^\\n]*\\$$"},
                                 .lacks = {messages::kReportWords},
                                 .orders = {}},
                             // The shell ends with the parent: the child, in a group of its own,
                             // sleeps on with no terminal, and its report goes nowhere.
                             Try{.name = "ExitRightAfter",
                                 .typed = {"orphan_demo; exit"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {as_pattern(messages::kParentDone)},
                                 .lacks = {messages::kReportWords},
                                 .orders = {}},
                             // The job is the parent: done at once, and said so at the next
                             // prompt, before the report. Which prompt is a race: the parent may
                             // end before bash prompts for the second line or only during the sleep.
                             Try{.name = "InTheBackground",
                                 .typed = {"orphan_demo &", "sleep 1"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {"\\[1\\]\\+ +Done +orphan_demo\\n", report_pattern() + "$"},
                                 .lacks = {},
                                 .orders = {{"done at the prompt after the sleep",
                                             "\\[1\\]\\+ +Done +orphan_demo\\n\\$ *\\n" + report_pattern() + "$"},
                                            {"done at the prompt before the sleep",
                                             "\\[1\\]\\+ +Done +orphan_demo\\n\\$ [^\\n]*sleep 1[^\\n]*\\n\\$ *\\n" +
                                                 report_pattern() + "$"}}},
                             // The parent is timed, not the child; through a pipe, both.
                             // Bounds: the parent's end is measured under 0.15 s even under the
                             // sanitizers on 2 busy cores, so under 0.5 s; the pipe's end comes
                             // with the child's, 5.0 s, so 5.0 to 5.5 s.
                             Try{.name = "Timed",
                                 .typed = {"time orphan_demo"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {"real +0m0\\.[0-4][0-9]{2}s"},
                                 .lacks = {},
                                 .orders = {}},
                             Try{.name = "TimedThroughAPipe",
                                 .typed = {"time orphan_demo | cat"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {"real +0m5\\.[0-4][0-9]{2}s"},
                                 .lacks = {},
                                 .orders = {}},
                             // Ctrl-Z stops the pipe's whole group, the child with it; its sleep
                             // runs on, so after six seconds fg brings the report at once.
                             Try{.name = "StoppedInAPipe",
                                 .typed = {"orphan_demo | cat"},
                                 .key = "C-z",
                                 .after = {"ps -o stat,comm", "sleep 6; fg"},
                                 .orphans = 1,
                                 .child_status = "exited 0",
                                 .shows = {"Stopped +orphan_demo \\| cat", "\\nT +orphan_demo\\n",
                                           "; fg\\norphan_demo \\| cat\\n\\n" + report_pattern() + "\\$$"},
                                 .lacks = {},
                                 .orders = {}},
                             // Two runs at once, each told by the prefix its pipe gives.
                             Try{.name = "TwoRunsToldApart",
                                 .typed = {"orphan_demo | sed 's/^/first: /' & orphan_demo | sed 's/^/second: /'"},
                                 .key = nullptr,
                                 .after = {},
                                 .orphans = 2,
                                 .child_status = "exited 0",
                                 .shows = {"first: " + report_pattern(), "second: " + report_pattern()},
                                 .lacks = {},
                                 .orders = {}}),
                         runs::name_of_row<Try>);

// A user, not root, for whom the limit on processes holds, and who meets
// fish as a learner does.
class AsAUser : public OnTerminal {};

TEST_P(AsAUser, OneProcessAllowedGivesTwoMessagesAndStatus255)
{
    const auto screen = typed_until(Session::FailedSplit, [](const std::string& s) { return ends_with(s, "\n$"); });
    EXPECT_THAT(without_pids(screen), AnyOfArray(screens_seen(Session::FailedSplit, GetParam().kind)));
}

TEST_P(AsAUser, AFileHoldsAllFiveOnceTheChildHasEnded)
{
    const std::string end = GetParam().kind == sessions::ShellKind::Fish ? "⏎\n$" : "$";
    const auto screen = typed_until(Session::File, [&](const std::string& s) { return has(s, report_line() + end); });
    EXPECT_THAT(without_pids(screen), AnyOfArray(screens_seen(Session::File, GetParam().kind)));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, AsAUser,
    ::testing::Values(
        Shell{.name = "bash", .path = "/bin/bash", .kind = sessions::ShellKind::Bourne, .user = User::Nobody},
        Shell{.name = "fish", .path = "/usr/bin/fish", .kind = sessions::ShellKind::Fish, .user = User::Nobody}),
    runs::name_of_row<Shell>);

// The documents that show sessions, and the sessions each must show.
enum class Format { Markdown, ManualPage };

struct Shows {
    Session session;
    sessions::ShellKind shell;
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

using sessions::ShellKind::Bourne;
using sessions::ShellKind::Fish;
using sessions::ShellKind::Zsh;

INSTANTIATE_TEST_SUITE_P(Documents, Documentation,
                         ::testing::Values(Document{.name = "Readme",
                                                    .path = ORPHAN_DEMO_SOURCE_DIR "/README.md",
                                                    .format = Format::Markdown,
                                                    .must_show = {{Session::Plain, Bourne},
                                                                  {Session::Plain, Zsh},
                                                                  {Session::Plain, Fish},
                                                                  {Session::Piped, Bourne},
                                                                  {Session::File, Bourne},
                                                                  {Session::FailedSplit, Bourne},
                                                                  {Session::File, Fish},
                                                                  {Session::Tostop, Bourne},
                                                                  {Session::Tostop, Fish}}},
                                           Document{.name = "LabSheet",
                                                    .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md",
                                                    .format = Format::Markdown,
                                                    .must_show = {{Session::Plain, Bourne},
                                                                  {Session::Piped, Bourne},
                                                                  {Session::Tostop, Bourne},
                                                                  {Session::Tostop, Fish},
                                                                  {Session::FailedSplit, Bourne}}},
                                           Document{.name = "StudentsSheet",
                                                    .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-student.md",
                                                    .format = Format::Markdown,
                                                    .must_show = {{Session::Plain, Bourne},
                                                                  {Session::Piped, Bourne},
                                                                  {Session::Tostop, Bourne},
                                                                  {Session::FailedSplit, Bourne}}},
                                           Document{.name = "ManualPage",
                                                    .path = ORPHAN_DEMO_MANUAL_PAGE,
                                                    .format = Format::ManualPage,
                                                    .must_show = {{Session::Plain, Bourne},
                                                                  {Session::Piped, Bourne},
                                                                  {Session::Tostop, Bourne},
                                                                  {Session::File, Bourne},
                                                                  {Session::FailedSplit, Bourne}}}),
                         runs::name_of_row<Document>);

}  // namespace
