// SPDX-License-Identifier: MIT
#include "terminal.hpp"

#include "command.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace harness {
namespace {

constexpr auto kTick = std::chrono::milliseconds(20);

// The harness's own environment, less what would tie tmux to a session the
// tests may themselves be running in.
std::vector<std::string> client_environment()
{
    std::vector<std::string> env = environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("TMUX=") || e.starts_with("TMUX_PANE="); });
    return env;
}

}  // namespace

ShellOnTerminal::ShellOnTerminal(const std::string& shell, const std::string& path_dir)
{
    std::vector<std::string> argv = {shell};
    if (std::filesystem::path(shell).filename() == "bash") {
        argv.insert(argv.end(), {"--norc", "--noprofile"});
    }
    argv.emplace_back("-i");
    start(argv, path_dir,
          [this] { wait_for([](const std::string& s) { return s == "$"; }, std::chrono::seconds(10)); });
}

ShellOnTerminal::ShellOnTerminal(const Command& command, const std::string& path_dir)
{
    start(command.argv, path_dir, [] {});
}

void ShellOnTerminal::start(const std::vector<std::string>& argv, const std::string& path_dir,
                            const std::function<void()>& until_ready)
{
    children_before_ = children_of(::getpid());
    dir_ = make_temporary_folder("orphan_demo_terminal");
    socket_ = dir_ + "/tmux";
    config_ = dir_ + "/tmux.conf";
    try {
        // A command that ends leaves its screen to be read.
        std::ofstream(config_) << "set-option -g remain-on-exit on\n";
        std::vector<std::string> command = {"new-session",
                                            "-d",
                                            "-x",
                                            "100",
                                            "-y",
                                            "30",
                                            "-c",
                                            dir_,
                                            "env",
                                            "-i",
                                            "PATH=" + path_dir + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                            "HOME=" + dir_,
                                            "TERM=screen",
                                            "PS1=$ "};
        command.insert(command.end(), argv.begin(), argv.end());
        tmux(command);
        std::istringstream pids(tmux({"display-message", "-p", "#{pid} #{pane_pid}"}));
        pids >> server_ >> shell_;
        started_ = Clock::now();
        sessions_ = {server_, shell_};
        until_ready();
    } catch (...) {
        end_everything();
        throw;
    }
}

ShellOnTerminal::~ShellOnTerminal()
{
    end_everything();
}

Clock::time_point ShellOnTerminal::type(std::string_view line)
{
    tmux({"send-keys", "-l", std::string(line)});
    tmux({"send-keys", "Enter"});
    return Clock::now();
}

Clock::time_point ShellOnTerminal::press(const std::string& key)
{
    tmux({"send-keys", key});
    return Clock::now();
}

std::string ShellOnTerminal::screen()
{
    // -N keeps the blanks written at a line's end, but tmux 3.5 pads the
    // cursor's line with more; a user cannot tell either from an empty cell.
    // The scrollback too (-S -): a command that writes as the session starts
    // may see its first line scrolled away as tmux sizes the pane.
    std::istringstream captured(tmux({"capture-pane", "-p", "-N", "-S", "-"}));
    std::string text;
    for (std::string line; std::getline(captured, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

Cursor ShellOnTerminal::cursor()
{
    std::istringstream at(tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}));
    Cursor c{};
    at >> c.column >> c.line;
    return c;
}

ShellOnTerminal::Seen ShellOnTerminal::wait_for(const std::function<bool(const std::string&)>& done,
                                                Clock::duration bound)
{
    Seen seen;
    const bool came = wait_until(
        [&] {
            reap_ready();
            seen = {.screen = screen(), .at = Clock::now()};
            return done(seen.screen);
        },
        bound, kTick);
    if (!came) {
        throw std::runtime_error("harness: the screen never came to what was awaited; it shows:\n" + seen.screen);
    }
    return seen;
}

void ShellOnTerminal::wait_for_end(Clock::duration bound)
{
    const auto ended = [this] {
        reap_ready();
        return tmux({"display-message", "-p", "#{pane_dead}"}) == "1\n";
    };
    if (!wait_until(ended, bound, kTick)) {
        throw std::runtime_error("harness: the terminal's command never ended; the screen shows:\n" + screen());
    }
}

std::vector<Exit> ShellOnTerminal::adopted(const std::string& command) const
{
    std::vector<Exit> ended;
    for (const auto& r : reaped_) {
        if (r.command == command) {
            ended.push_back(r.exit);
        }
    }
    return ended;
}

void ShellOnTerminal::wait_for_adopted(const std::string& command, std::size_t count, Clock::duration bound)
{
    const auto reaped = [&] {
        reap_ready();
        return adopted(command).size() >= count;
    };
    if (!wait_until(reaped, bound, kTick)) {
        throw std::runtime_error("harness: " + std::to_string(adopted(command).size()) + " orphans running " + command +
                                 " reaped, not " + std::to_string(count) + "; the screen shows:\n" + screen());
    }
}

Exit ShellOnTerminal::wait_for_child_of(pid_t program, const std::string& command, Clock::duration bound)
{
    const auto child = [&]() -> std::optional<Exit> {
        const auto ended = adopted(command);
        const auto it = std::ranges::find_if(ended, [&](const Exit& e) { return e.pid != program; });
        return it == ended.end() ? std::nullopt : std::optional<Exit>(*it);
    };
    const auto reaped = [&] {
        reap_ready();
        return child().has_value();
    };
    if (!wait_until(reaped, bound, kTick)) {
        throw std::runtime_error("harness: no child of " + std::to_string(program) + " running " + command +
                                 " reaped; the screen shows:\n" + screen());
    }
    return *child();
}

// Runs one tmux command to its end and returns what it printed. Every
// client is waited for here, so reap_ready() never takes one.
std::string ShellOnTerminal::tmux(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    Finished done;
    try {
        done = run_command(argv, client_environment(), std::chrono::seconds(10));
    } catch (const PlatformForbids&) {
        throw PlatformForbids("tmux is not installed (Debian package tmux)");
    }
    // Only a missing tmux is the platform's; a tmux that fails, even before
    // its server has started, is a fault to see, not a reason to skip.
    if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
        throw std::runtime_error("harness: tmux " + args.front() + " " + describe_status(done.status) + ": " +
                                 done.err);
    }
    return done.out;
}

void ShellOnTerminal::reap_ready()
{
    note_sessions();
    while (auto ended = reap_named()) {
        if (ended->pid != server_ && ended->pid != shell_) {
            reaped_.push_back(
                {.exit = {.pid = ended->pid, .status = ended->status, .at = Clock::now() - started_, .cpu = {}},
                 .command = std::move(ended->command)});
        }
    }
}

// The sessions of everything below the tmux server now, so that an orphan
// of one is known as the terminal's once it has been adopted.
void ShellOnTerminal::note_sessions()
{
    std::vector<pid_t> below = {server_};
    while (!below.empty()) {
        const pid_t pid = below.back();
        below.pop_back();
        if (const auto stat = stat_of(pid)) {
            sessions_.insert(stat->session);
        }
        try {
            const auto children = children_of(pid);
            below.insert(below.end(), children.begin(), children.end());
        } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): gone meanwhile
        }
    }
}

// A child of the test process is the terminal's where it runs in a session
// that the terminal's processes ran in, or else where it came after the
// terminal started and is in a session other than the test process's own
// (one that a program in the terminal made, as sudo and script do, and ended
// before it was seen). Whatever the test process started itself is in its
// own session, or was there before.
bool ShellOnTerminal::started_here(pid_t pid) const
{
    const auto stat = stat_of(pid);
    if (!stat) {
        return false;
    }
    if (sessions_.contains(stat->session)) {
        return true;
    }
    return stat->session != ::getsid(0) && std::ranges::find(children_before_, pid) == children_before_.end();
}

// The terminal first, which hangs up the shell; whatever the session left
// has by then been adopted by the test process, which ends it and reaps it,
// and nothing else.
void ShellOnTerminal::end_everything()
{
    if (server_ > 0) {
        note_sessions();
        ::kill(server_, SIGKILL);
    }
    if (shell_ > 0) {
        ::kill(shell_, SIGKILL);
    }
    const auto none_left = [this] {
        std::vector<pid_t> left;
        try {
            left = children_of(::getpid());
        } catch (const SystemCallFailed&) {
            return true;
        }
        std::erase_if(left, [this](pid_t pid) { return !started_here(pid); });
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : left) {
            try {
                (void)reap(pid, false, started_);
            } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): reaped already
            }
        }
        return left.empty();
    };
    (void)wait_until(none_left, std::chrono::seconds(5), std::chrono::milliseconds(5));
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace harness
