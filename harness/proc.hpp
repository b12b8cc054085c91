// SPDX-License-Identifier: MIT
// What /proc tells of a running process: its children, its parent, group
// and session, whether it is in its sleep, and its own dirty memory. Nothing where
// the process is gone.
#pragma once

#include <sys/types.h>

#include <optional>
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

// Private_Dirty of /proc/PID/smaps_rollup, in kB.
std::optional<long> private_dirty_kb(pid_t pid);

}  // namespace harness
