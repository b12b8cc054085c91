// SPDX-License-Identifier: MIT
#include "terminal.hpp"

#include "command.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    check(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "prctl(PR_SET_CHILD_SUBREAPER)");
    std::string dir = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
    dir += "/orphan_demo_terminal.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        throw SystemCallFailed("mkdtemp", errno);
    }
    dir_ = dir;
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
    const auto deadline = Clock::now() + bound;
    for (;;) {
        reap_ready();
        Seen seen{.screen = screen(), .at = Clock::now()};
        if (done(seen.screen)) {
            return seen;
        }
        if (seen.at > deadline) {
            throw std::runtime_error("harness: the screen never came to what was awaited; it shows:\n" + seen.screen);
        }
        std::this_thread::sleep_for(kTick);
    }
}

void ShellOnTerminal::wait_for_end(Clock::duration bound)
{
    const auto deadline = Clock::now() + bound;
    for (reap_ready(); tmux({"display-message", "-p", "#{pane_dead}"}) != "1\n"; reap_ready()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("harness: the terminal's command never ended; the screen shows:\n" + screen());
        }
        std::this_thread::sleep_for(kTick);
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
    const auto deadline = Clock::now() + bound;
    for (reap_ready(); adopted(command).size() < count; reap_ready()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("harness: " + std::to_string(adopted(command).size()) + " orphans running " +
                                     command + " reaped, not " + std::to_string(count) + "; the screen shows:\n" +
                                     screen());
        }
        std::this_thread::sleep_for(kTick);
    }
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
    while (auto ended = reap_named()) {
        if (ended->pid != server_ && ended->pid != shell_) {
            reaped_.push_back(
                {.exit = {.pid = ended->pid, .status = ended->status, .at = Clock::now() - started_, .cpu = {}},
                 .command = std::move(ended->command)});
        }
    }
}

// The terminal first, which hangs up the shell; whatever the session left
// has by then been adopted by the test process, which kills it.
void ShellOnTerminal::end_everything()
{
    if (server_ > 0) {
        ::kill(server_, SIGKILL);
    }
    if (shell_ > 0) {
        ::kill(shell_, SIGKILL);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::vector<pid_t> left;
        try {
            left = children_of(::getpid());
        } catch (const SystemCallFailed&) {
            break;
        }
        if (left.empty() || Clock::now() > deadline) {
            break;
        }
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace harness
