// SPDX-License-Identifier: MIT
// A harness that starts a program as a black box, the way a shell or a
// container engine would, and watches everything it does from outside: what
// reaches its standard output and standard error and when, and how each of
// its processes ends.
//
// The harness's process that starts the program is a child subreaper, so an
// orphan left by the program is adopted by the harness wherever the tests run
// (a container, a service manager's scope, a login shell): the harness knows
// the PID that adopts it and collects its exit status itself.
//
// Every system call the harness relies on is checked; a failure throws
// SystemCallFailed naming the call and errno. Where the platform forbids a
// facility that a launch asks for (ptrace, seccomp, a PID or mount namespace
// in a locked-down container, a program not installed), it throws
// PlatformForbids instead, and only then, so that a test can skip with the
// reason; anything else is a failure. Whatever happens, no process is left behind: on a
// failure or when the bound runs out, the program's whole process group (or
// PID namespace) is killed and reaped before the call returns.
//
// The pieces, one file each: system_calls (checked calls), process
// (starting any program, reading its output, reaping it with its cost),
// proc (what /proc tells of a process), messages (the program's texts and
// the outputs its race allows), start (the program's process, its output
// and its namespace), faults (a failing split, a held parent), watch
// (watching and reaping), run (the whole of one run), contain (a run of an
// untrusted program, which keeps what it saw and ends every child), command
// (another program run to its end), terminal (a shell or a command on a
// real terminal), engine (podman and the containers the tests name), sshd
// (a private sshd), wait (waiting until something holds). The checker, the
// tests and the benchmark share them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;

enum class Stdout {
    Pipe,
    File,
    Terminal,  // the slave of a pseudo-terminal, in its default modes
};

const char* name_of(Stdout kind);

// The PID namespace the program starts in.
enum class PidNamespace {
    Shared,  // the harness's own
    // A new one with the program as its first process, as an engine starts
    // a container's entry point when no init is asked for. Every new one
    // comes with a mount namespace and a /proc of its own, as a container's.
    ProgramFirst,
    // A new one whose first process is an init, as an engine's --init
    // (catatonit, tini) is: it starts the program, reaps whatever ends in
    // the namespace, and ends with the program's status as soon as the
    // program has ended, which kills the rest of the namespace.
    UnderInit,
    // A new one whose first process starts the program and stays until
    // everything in the namespace has ended, reaping it, as an entry point
    // that goes on after the program (`sh -c 'orphan_demo; sleep 6'`).
    UnderEntryPointThatStays,
};

struct Launch {
    std::string program;
    std::vector<std::string> args;  // after argv[0]
    Stdout stdout_kind = Stdout::Pipe;
    PidNamespace pid_namespace = PidNamespace::Shared;

    // Make every way of splitting a process (clone, clone3, fork, vfork) fail
    // with EAGAIN in the started process, through a seccomp filter installed
    // before the program is executed.
    bool fail_split = false;

    // Trace the started process and hold it at its split until this text,
    // and a digit after it, have reached standard output, or every child it
    // made has ended; the new child is let go at once.
    std::optional<std::string> hold_parent_until;
    // Or hold it until this long after the launch, whichever comes first.
    std::optional<Clock::duration> hold_parent_for;

    // After this long the whole process group is killed and the run fails.
    Clock::duration bound = std::chrono::seconds(30);

    // Past this many bytes on standard output or standard error, reading
    // stops and the process group is killed (0: no limit).
    std::size_t output_limit = 0;

    // While the started process lives, note each time it is seen blocked
    // in a call that waits (for a child, a time, a signal, its input).
    bool note_waits = false;

    // Standard input a pipe that holds these bytes and is held open to the
    // end, rather than /dev/null.
    std::optional<std::string> stdin_bytes;

    // The program's whole environment, where set; otherwise the harness's.
    std::optional<std::vector<std::string>> env;
    // Where set, the program runs as this user and group, with no
    // supplementary groups, while the harness that watches it does not.
    std::optional<uid_t> as_user;
    // With as_user, the one supplementary group it has: what it may reach
    // of files shared with its other runs alone.
    std::optional<gid_t> in_group;
    // Where not 0, the address space each of the program's processes may
    // take (RLIMIT_AS), set last before exec.
    std::size_t address_space = 0;
    // The program is untrusted: every call that makes a socket (EACCES) or
    // a user namespace fails in it and all it starts
    // (socket_refusing_filter), and it has a session keyring of its own,
    // set last before exec.
    bool confined = false;
    // Where set, that session keyring is the one the program's runs share,
    // made by the first of them: one a program, not one a run, so that a
    // class checked as one user stays within that user's quota of keys.
    std::string session_keyring{};
};

// A piece of output as it arrived, as the size of all output so far.
struct Arrival {
    Clock::duration at;  // since the launch
    std::size_t size;
    // How much earlier it may have come: since the reader last read, or
    // last found nothing to read in a poll, whichever was later.
    Clock::duration lag{};

    bool operator==(const Arrival&) const = default;
};

struct Exit {
    pid_t pid;
    int status;          // as waitpid reports it
    Clock::duration at;  // since the launch
    // User and system time over the process's whole life, as wait4 reports
    // it (the time of children it reaped itself included).
    std::chrono::microseconds cpu{};
    // Its process group, read as it lay ended and not yet reaped (0: not read).
    pid_t group = 0;
    std::string command{};  // the name it ran under, where it was asked for
    // Read as it lay ended, as `group` is (0 and -1: not read): the process
    // that collects it, and the bytes it wrote over its life as the kernel
    // counts them (with those of any child it collected itself).
    pid_t parent = 0;
    long written = -1;
    // Its time runnable but waiting for a processor, over its life, read as
    // `group` is (none: not read).
    std::optional<Clock::duration> waited{};

    bool operator==(const Exit&) const = default;
};

// A process of the program seen running as the child of another of its
// processes: one that the program itself may collect, which the harness then
// never reaps.
struct Sighting {
    pid_t pid;
    pid_t parent;
    Clock::duration first;  // since the launch, as often as the watch looks
    Clock::duration last;
    // Under its parent's command name when last seen: a copy of its parent
    // (a split of the program itself), not another program it started.
    bool like_parent = false;

    bool operator==(const Sighting&) const = default;
};

// A process that the init of a PID namespace reaped.
struct ReapedInside {
    pid_t pid;  // as the namespace numbers it
    int status;

    bool operator==(const ReapedInside&) const = default;
};

struct Outcome {
    pid_t started_pid = 0;
    pid_t adopter_pid = 0;  // the harness itself
    // Where the process that starts the program is not the one that adopts
    // its orphans: that one (0: they are one).
    pid_t first_adopter_pid = 0;
    std::string out;
    std::string err;
    std::vector<Arrival> arrivals;
    // When the last writer closed standard output (a pipe or a terminal).
    std::optional<Clock::duration> out_closed_at;
    Exit started{};                            // the process the harness started
    std::vector<Exit> adopted;                 // orphans the harness adopted and reaped
    std::vector<ReapedInside> reaped_by_init;  // by the first process, where it is not the program
    bool output_cut = false;                   // the output went past the launch's limit
    // The waiting calls the started process was seen in (note_waits), each once.
    std::vector<std::string> started_waited;
    // How many of stdin_bytes were left unread when the run ended.
    std::optional<std::size_t> stdin_unread;
    std::vector<Sighting> sightings;  // children of the started process and of theirs
    // The split as the watch first saw it, a child listed under the started
    // process, for how long that process took to end after it: what that
    // process had waited for a processor by then, and what the watch had
    // waited as it began the look that found the end, and as it found it.
    // None where the started process ended before any child of its was seen.
    struct SplitSeen {
        Clock::duration at{};  // since the launch
        std::optional<Clock::duration> parent_waited{};
        std::optional<Clock::duration> watch_waited{};
        std::optional<Clock::duration> watch_waited_at_end{};

        bool operator==(const SplitSeen&) const = default;
    };
    std::optional<SplitSeen> split_seen;

    // When the first occurrence of `text` had fully arrived on standard
    // output, or nothing if it never did.
    [[nodiscard]] std::optional<Clock::duration> arrival_of(std::string_view text) const;

    bool operator==(const Outcome&) const = default;
};

// An outcome as bytes, to send it from the process that watched the run to
// the one that judges it, and back: every field, so that what one side
// fills in the other reads (decode throws std::runtime_error on bytes cut
// short or too long).
std::string encode(const Outcome& outcome);
Outcome decode_outcome(std::string_view bytes);

struct SystemCallFailed : std::runtime_error {
    SystemCallFailed(const std::string& call, int err);
    int error;  // the call's errno
};

struct PlatformForbids : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts `launch.program` with a new process group, waits until it and every
// process it left behind have ended, and reports what it saw. It runs in the
// tree of a contained run (contain.hpp), with the caller's own rights: the
// harness's process that starts it adopts what it leaves. Where the run
// outlives `launch.bound`, it is ended with all it started, and the call
// throws std::runtime_error, as it does where the harness fails.
Outcome run_under_subreaper(const Launch& launch);

// "exited 0", "killed by SIGKILL", ...: a status as a reader wants to see it.
std::string describe_status(int status);

}  // namespace harness
