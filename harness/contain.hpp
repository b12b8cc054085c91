// SPDX-License-Identifier: MIT
// A run of a program that may be untrusted and wrong: what was seen is kept
// when the run outlives its bound, and nothing it started outlives the run,
// however it tried to leave (its own session, its own group, a double fork).
//
// The whole run is one tree of processes: a worker, which bounds the run and
// ends whatever is left of it; where the system allows, the first process
// of new PID, mount, network and IPC namespaces (and of a user namespace,
// where the harness is not root); the starter, which starts the program,
// watches it and sends what it saw through a pipe; and the program. Run as
// root, the program runs as a user of its own, and nothing of the harness
// does.
#pragma once

#include "harness.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The program's home in a run with namespaces: empty, its own.
constexpr const char* kHome = "/home/run";

// What one run may take. The count of processes is the run's own where it
// has a user of its own or a user namespace; otherwise it is the user's,
// and `processes` is a limit over all the user has (RLIM_INFINITY: the
// user's limit, as it is).
struct Limits {
    rlim_t processes = 16;
    std::chrono::seconds cpu{10};
    rlim_t file_size = 1024L * 1024;
    // Every run ends within this of its start, whatever the program does.
    Clock::duration bound = std::chrono::seconds(12);
    // Where not 0, the memory of all the run's processes, summed, as the
    // worker sees it every 20 ms (memory_of_tree): past it the run is
    // ended. For a run that no control group bounds.
    std::size_t resident = 0;
    // Where not 0, the CPU time of all the run's processes, summed, as the
    // worker sees it every 20 ms: past it the run is ended. `cpu` bounds
    // each process alone, and a run of many processes may take many times it.
    std::chrono::seconds cpu_total{0};
    // Where the user's other processes share the count (no user of the
    // run's own, no user namespace), `processes` is the room above the
    // user's count as the run starts, not a count of its own: others may
    // start or end processes while the checker runs.
    bool above_users_count = false;
};

// How the run is made, as the system allows it.
struct Confinement {
    bool namespaces = false;
    bool root = false;
    uid_t uid = 0;  // where root: the program's own user
    // The namespaces' first process (with no namespaces, the worker), not
    // the starter, adopts the program's orphans.
    bool first_adopts = false;
    Limits limits{};
    // The cgroup.procs files of the run's own control groups, where it has
    // them (RunGroup::joins): the worker joins them first, and everything
    // of the run is in them.
    std::vector<std::string> joins{};
    // Files out of the run's reach: where it has a mount namespace, each is
    // covered by an empty device in its root (the reference program and
    // the checker, wherever installed).
    std::vector<std::string> hidden{};
    // Files whose copies no process of the run may execute, by content,
    // however named and wherever put: one that does is killed, and the run
    // is told as having written nothing of its own.
    std::vector<std::string> references{};
};

// What one run came to.
struct RunResult {
    enum class Status {
        Done,         // it ran to its end, or was ended and what it did is known
        NotRunHere,   // the system forbids what it needs; `why` says what
        CheckerFault  // the harness itself could not run it; `why` says why
    };
    Status status = Status::NotRunHere;
    std::string why;
    // Why the run was ended before its processes all ended, where it was:
    // it outlived its bound, or its adopter was killed.
    std::optional<std::string> ended_early;
    Outcome outcome;

    bool operator==(const RunResult&) const = default;
};

std::string encode(const RunResult& result);
RunResult decode_result(std::string_view bytes);

// Starts the run's worker, a child of this process; the run's result comes
// on `result_fd` (the worker's end of a pipe, close it here once this
// returns), and the worker's status is to be read with reap().
pid_t start_contained(const Launch& launch, const Confinement& confinement, int result_fd);

// What a run came to: the bytes its worker sent, or, where none came or
// they were cut short, what the worker's status tells.
RunResult result_of_run(std::string_view bytes, int worker_status, const Limits& limits);

// Asks every run to end now, as at its bound, where SIGINT, SIGTERM or
// SIGHUP comes: the harness passes it on to its workers with SIGTERM.
void end_runs_on_stop_signals();
bool stop_asked();

// Whether this system lets the harness make a run's namespaces; where it
// does not, what it said.
std::optional<std::string> why_no_namespaces();

// Starts `launch.program` in this process, the caller being the subreaper
// where it has made itself one: the starter's part of a run. Throws
// PlatformForbids or SystemCallFailed where the program cannot be started;
// once it runs, an overrun is reported, not thrown, and every child this
// process has is killed and reaped before the call returns.
// Where `counted` is set, the processes of that user are counted when the
// run is ended at its bound, as the kernel counts them against its limit.
struct ContainedRun {
    Outcome outcome;
    std::optional<std::string> ended_early;
    std::optional<std::size_t> processes_at_end;
};
ContainedRun run_contained(const Launch& launch, std::optional<uid_t> counted = std::nullopt);

// What `uid` owns under `folder`, the topmost path of each: what a run
// leaves there, to be removed with it. Entries that go while it looks are
// passed over.
std::vector<std::string> owned_under(const std::string& folder, uid_t uid);

// Kills every child of this process, and the groups they lead, and reaps
// them, until none is left: what a subreaper adopts while it kills is
// killed in the next round.
void end_every_child();

}  // namespace harness
