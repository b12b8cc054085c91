// SPDX-License-Identifier: MIT
// What /proc tells of a running process: its children, its parent, group
// and session, whether it is in its sleep, and its own dirty memory. Nothing where
// the process is gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// The children of every thread of `pid`, from /proc/PID/task/TID/children.
// Throws SystemCallFailed where /proc cannot be read for a live `pid`.
std::vector<pid_t> children_of(pid_t pid);

struct ProcessStat {
    char state;  // R, S, Z, ...
    pid_t ppid;
    pid_t group;
    pid_t session;
};

std::optional<ProcessStat> stat_of(pid_t pid);

// Whether it is inside clock_nanosleep or nanosleep, as sleep(3) is.
bool in_sleep_call(pid_t pid);

// The call that waits (wait4, waitid, a sleep, pause, a wait for a signal
// or for input, a read of standard input) that `pid` is blocked in now, by
// its name, if it is in one.
std::optional<std::string> waiting_call_of(pid_t pid);
// The bytes it has written, wchar of /proc/PID/io: readable as it lies ended too.
std::optional<long> written_by(pid_t pid);

// What the scheduler counts over a life: the time on a processor, and the
// time spent runnable, waiting for one. Readable as a process lies ended too.
struct SchedulerTimes {
    std::chrono::nanoseconds ran;
    std::chrono::nanoseconds waited;
};
std::optional<SchedulerTimes> scheduler_times_of(pid_t pid);
// The same of the calling thread.
std::optional<SchedulerTimes> own_scheduler_times();

// How many processes `uid` has now, threads counted, as the kernel counts
// them against RLIMIT_NPROC (in this PID namespace's /proc).
std::size_t processes_of(uid_t uid);

// `root` and every process below it, itself first.
std::vector<pid_t> tree_of(pid_t root);

// The memory that `root` and every process below it hold, in bytes: their
// proportional sets (a page that n of them share counted 1/n in each, so a
// forked child's copy is not its own until written) and the memfds they
// hold open, mapped or not.
std::size_t memory_of_tree(pid_t root);

// The rows of a SysV IPC table (/proc/sysvipc/shm, sem or msg), each by the
// names its header gives the columns.
std::vector<std::map<std::string, std::string>> sysvipc_rows(const char* table);

// What SysV shared memory (attached or not) and message queues hold in
// this IPC namespace, in bytes: `owner`'s, or, where not set, everyone's.
std::size_t ipc_bytes(std::optional<uid_t> owner);

// The CPU time of `root` and every process below it, summed, each with
// what the children it reaped used (/proc/PID/stat): what those still
// there and those they collected used.
std::chrono::milliseconds cpu_of_tree(pid_t root);

// Private_Dirty of /proc/PID/smaps_rollup, in kB.
std::optional<long> private_dirty_kb(pid_t pid);

}  // namespace harness
