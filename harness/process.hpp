// SPDX-License-Identifier: MIT
// Starting another program as a shell starts a command, reading what it
// writes, and reaping it with what it cost: the pieces that the harness's
// runs, its terminals and engines, and the benchmark all start, read and
// reap with.
#pragma once

#include "harness.hpp"
#include "system_calls.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct Spawn {
    // argv[0] is looked up on PATH where it has no slash, and is the
    // program's own argv[0], as a shell passes the word typed.
    std::vector<std::string> argv;
    std::vector<std::string> env = environment();
    int stdout_fd = -1;  // -1: /dev/null, as stdin always is
    int stderr_fd = -1;
    // Where set (a Gate's held_fd), the program is executed only once the
    // gate opens: so many copies start at once.
    int gate_fd = -1;
    // Where set, the program runs as this user and group, with no
    // supplementary groups, and so within that user's limits.
    std::optional<uid_t> as_user;
    // Where set, called in the new process last before exec, with system
    // calls only, failing through fail_in_child (a namespace of its own, a
    // signal at its parent's end).
    std::function<void(int failure_fd)> before_exec;
};

// Holds the programs started through it before their exec until it opens.
class Gate {
public:
    Gate();
    [[nodiscard]] int held_fd() const { return read_.get(); }
    // Lets `held` programs go on at once: a byte for each, in one write.
    void open(std::size_t held);

private:
    Fd read_, write_;
};

// While it lives, this process is the child subreaper of what it starts, so
// that an orphan below it is adopted here, not by init: its PID is known and
// its status collected here. Held by whoever starts and collects those
// processes (a run's worker, the checker, a test, a terminal session, the
// benchmark); what was set before is put back when it goes.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
    Subreaper(Subreaper&&) = delete;
    Subreaper& operator=(Subreaper&&) = delete;

private:
    int before_ = 0;
};

// Starts `spawn.argv` in a process group of its own and returns its PID.
// Throws PlatformForbids where the program is not installed, and
// SystemCallFailed where anything else failed before it ran; with a gate,
// nothing is known until the gate opens, and a failure shows as exit 127.
pid_t spawn(const Spawn& spawn);

// Reads what is ready on the non-blocking `fd` into `into`, up to `limit`
// bytes in all; false once its writers are all gone (EIO, for a
// pseudo-terminal's master).
bool read_ready(int fd, std::string& into, std::size_t limit = std::string::npos);

// User and system time, as wait4 and getrusage give it.
std::chrono::microseconds cpu_time_of(const rusage& usage);

// Waits for `pid` to end and reaps it, as wait4 does.
Exit wait_for(pid_t pid, Clock::time_point since);

// Reaps `pid` (-1: any child; below -1: any in that group; __WALL) as
// wait4 does, with the group it ended in and, where `named`, the name it
// ran under; nothing where `wait` is false and none has ended yet. Throws
// ECHILD and other errors as SystemCallFailed. The one reaper: every other
// way to wait here is made of it.
std::optional<Exit> reap(pid_t pid, bool wait, Clock::time_point since, bool named = false);

// A copy of a program in a folder of its own that every user can reach, to
// run it as another user: the build tree may not be theirs to reach (a home
// of mode 0700 above it). Removed when it goes.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program);
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    ReachableCopy(ReachableCopy&&) = delete;
    ReachableCopy& operator=(ReachableCopy&&) = delete;
    ~ReachableCopy();

    [[nodiscard]] const std::string& dir() const { return dir_; }
    [[nodiscard]] std::string path() const;

private:
    std::string dir_;
    std::string name_;
};

// A child that ended, reaped, with the name it ran under.
struct NamedExit {
    pid_t pid;
    int status;  // as waitpid reports it
    std::string command;
};

// reap() of any child that has ended, named; nothing where none has, or
// none is left.
std::optional<NamedExit> reap_named();

// What a process reports through a close-on-exec pipe when it fails between
// its split and exec; a successful exec closes the pipe unwritten.
struct ChildFailure {
    enum class Kind : int {
        Call,      // a call that should not fail
        Facility,  // a facility the platform may refuse (seccomp, ptrace, a namespace, a mount)
        Exec,      // the exec itself
    };
    int err;
    Kind kind;
    std::array<char, 48> call;
};

// In the new process: reports the failed `call` with errno and exits 127.
[[noreturn]] void fail_in_child(int failure_fd, const char* call, ChildFailure::Kind kind = ChildFailure::Kind::Call);

// The same for a facility the platform may refuse: where it does (EPERM,
// EACCES, ENOSYS), the harness throws PlatformForbids rather than a fault.
[[noreturn]] void refused_in_child(int failure_fd, const char* call);

// In the harness: what the new process reported, or nothing once it ran.
std::optional<ChildFailure> failure_of_child(int failure_read);

// Whether what the new process reported is the platform refusing a facility
// it asked for, as the call's own site said it may be, not a fault.
bool platform_forbids(const ChildFailure& failure);

// What every new process that the harness starts does between its split and
// exec, with system calls only: a process group of its own, its standard
// streams, then what its starter asks; a failure goes to `failure_fd`.
struct ChildExec {
    const char* file;  // looked up on PATH where it has no slash
    char* const* argv;
    char* const* envp;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int failure_fd;
    int gate_fd = -1;                 // read a byte from it first, where set
    std::optional<uid_t> as_user{};   // as Spawn's
    std::optional<gid_t> in_group{};  // as Launch's
    const std::function<void(int failure_fd)>* before_exec = nullptr;
};

[[noreturn]] void exec_child(const ChildExec& exec);

}  // namespace harness
