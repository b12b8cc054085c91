// SPDX-License-Identifier: MIT
// An interactive shell on a real terminal: tmux renders the screen, the keys
// are typed into it as a user types them, and the screen is read with tmux's
// own capture. The test process is the child subreaper of everything the
// session starts, so an orphan made in the shell is adopted and reaped here,
// and when the session ends nothing it started is left running; what the
// test process started itself (a daemon, another session) is left alone.
#pragma once

#include "harness.hpp"
#include "process.hpp"

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct Cursor {
    int column;
    int line;
};

class ShellOnTerminal {
public:
    // Starts `shell` interactively (no start-up files, prompt "$ ") on a new
    // terminal of 100 columns, with `path_dir` first on its PATH, and waits
    // for its first prompt. Throws PlatformForbids where tmux is missing;
    // any other failure to start it is an error.
    ShellOnTerminal(const std::string& shell, const std::string& path_dir);

    // A program the terminal runs as its own process, with no shell between,
    // as `tmux new-session PROGRAM` and `xterm -e PROGRAM` run it: the
    // session leader that holds the terminal.
    struct Command {
        std::vector<std::string> argv;
    };
    // Starts `command` so, with the same settings; its screen stays to be
    // read once it has ended.
    ShellOnTerminal(const Command& command, const std::string& path_dir);
    ShellOnTerminal(const ShellOnTerminal&) = delete;
    ShellOnTerminal& operator=(const ShellOnTerminal&) = delete;
    ShellOnTerminal(ShellOnTerminal&&) = delete;
    ShellOnTerminal& operator=(ShellOnTerminal&&) = delete;
    ~ShellOnTerminal();

    // Types `line` and Enter; returns when the keys have been sent.
    Clock::time_point type(std::string_view line);

    // Presses one key, named as tmux names it ("C-c" for Ctrl-C).
    Clock::time_point press(const std::string& key);

    // The screen as a user sees it, scrolled back to its first line: its
    // lines joined by line ends, without the blanks at their ends, the empty
    // lines below the last text dropped.
    [[nodiscard]] std::string screen();
    [[nodiscard]] Cursor cursor();

    // Looks at the screen every 20 ms, reaping whatever ends meanwhile, until
    // `done` holds for it; returns that screen and when it was seen. Throws
    // with the screen as it was when `bound` runs out.
    struct Seen {
        std::string screen;
        Clock::time_point at;
    };
    Seen wait_for(const std::function<bool(const std::string&)>& done, Clock::duration bound);

    // Waits until the terminal's own process has ended; throws when `bound`
    // runs out.
    void wait_for_end(Clock::duration bound);

    // The processes running `command` that ended as children of the test
    // process while the session lived: the orphans it adopted. By name,
    // since tmux leaves orphans of its own as it starts its server.
    [[nodiscard]] std::vector<Exit> adopted(const std::string& command) const;

    // Waits until `count` of them have been reaped; throws when `bound` runs out.
    // The tests give 30 s, where an orphan ends about 5 s after its start:
    // a bound against a hang, not a time they assert, so that sanitized
    // programs on a loaded machine meet it too.
    void wait_for_adopted(const std::string& command, std::size_t count, Clock::duration bound);

    // Waits until an adopted process running `command` other than `program`
    // has been reaped, and returns it: the child of the program whose PID
    // message 1 showed. Where what started the program ends first, the
    // program is adopted here too, and ends before its child. Throws when
    // `bound` runs out.
    Exit wait_for_child_of(pid_t program, const std::string& command, Clock::duration bound);

    // The PID of the terminal's own process: the shell, or the command.
    [[nodiscard]] pid_t pane_pid() const { return shell_; }

    // The session's working directory and HOME, removed with it.
    [[nodiscard]] const std::string& home() const { return dir_; }

private:
    void start(const std::vector<std::string>& argv, const std::string& path_dir,
               const std::function<void()>& until_ready);
    std::string tmux(const std::vector<std::string>& args);
    void reap_ready();
    void note_sessions();
    [[nodiscard]] bool started_here(pid_t pid) const;
    void end_everything();

    // The session's orphans come here while it lives; the first member, so
    // the last to go, after everything of the session has ended.
    Subreaper adopting_;
    std::string dir_;
    std::string socket_;
    std::string config_;
    pid_t server_ = 0;
    pid_t shell_ = 0;
    Clock::time_point started_;
    struct Reaped {
        Exit exit;
        std::string command;
    };
    std::vector<Reaped> reaped_;
    // The sessions that the terminal's processes were seen in, and the test
    // process's own children before the terminal started: what is, and what
    // is not, the terminal's to end.
    std::set<pid_t> sessions_;
    std::vector<pid_t> children_before_;
};

}  // namespace harness
