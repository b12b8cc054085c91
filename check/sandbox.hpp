// SPDX-License-Identifier: MIT
// The sandbox the checker runs a learner's program in, one run a worker
// process: a PID, mount and network namespace of its own where the system
// allows one (in a user namespace where the checker is not root), otherwise
// the worker as the subreaper of everything the program starts. Each run has
// its own limits on processes, CPU time, output and wall time; run as root,
// the program runs as an unprivileged user ID of its own.
#pragma once

#include "checks.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

// Processes of the program's own in one run (its own parent and child are
// two), past which a split fails.
constexpr int kProcessLimit = 16;
constexpr int kCpuSeconds = 10;
constexpr long kFileLimit = 1024L * 1024;
// The address space of each of the program's processes, where no control
// group bounds the run; a run's own memory group holds all its processes,
// the checker's and its folders' pages among them.
constexpr std::size_t kMemoryLimit = std::size_t{256} * 1024 * 1024;
constexpr std::size_t kGroupMemory = std::size_t{512} * 1024 * 1024;
// Every run ends within this of its start, whatever the program does.
constexpr auto kRunBound = std::chrono::seconds(12);

// The control groups of a checker's runs and builds: PREFIX.PID.NAME, which
// a later checker removes once PID is gone.
constexpr const char* kGroupPrefix = "orphan_demo_check";

struct Containment {
    bool root = false;
    bool namespaces = false;
    std::string why_not;      // where namespaces are refused: what the kernel said
    bool run_groups = false;  // a CPU and memory control group a run
    std::string why_no_groups;

    // Whether the runs' processes count against one limit, the user's: not
    // root, and no user namespace.
    [[nodiscard]] bool shared_count() const { return !root && !namespaces; }
};

// Tries, once, whether this system lets the checker make the namespaces.
Containment probe_containment();

// Why `program` cannot be run by the user the checker would run it as, if
// it cannot (missing, not a file, not executable, not readable by that user),
// that user having `group` where it is given.
std::optional<std::string> why_not_runnable(const std::string& program, const Containment& containment,
                                            std::optional<gid_t> group = std::nullopt);

struct Job {
    std::string program;  // an absolute path
    std::vector<std::string> args;
    // Run as root, a group each run of it has, and no other program's: its
    // copy is for that group alone.
    std::optional<gid_t> group{};
};

struct Checked {
    Runs runs;
    std::chrono::duration<double> took{};
};

// Thrown where the checker was asked to stop (SIGINT, SIGTERM, SIGHUP) and
// has ended every run.
struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Makes every run of each job side by side, up to `jobs` programs at once,
// and hands each program's runs to `done` as soon as they have all ended.
void run_jobs(const std::vector<Job>& all, std::size_t jobs, const Containment& containment,
              const std::function<void(std::size_t, const Checked&)>& done);

}  // namespace check
