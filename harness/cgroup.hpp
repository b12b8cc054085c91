// SPDX-License-Identifier: MIT
// A control group of a run's own, where the system lets the harness make
// one: with cgroup v1 as root (the cpu and memory hierarchies), or with
// cgroup v2 where the harness's own group is delegated to it with the cpu
// and memory controllers on for the groups below. In its own CPU group a
// run that spins takes its share and no more; in its own memory group it
// takes at most its limit, and the kernel kills it past that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace harness {

class RunGroup {
public:
    // A group named `name` below this process's own, with at most `memory`
    // bytes; nothing where the system does not let this process make one.
    static std::optional<RunGroup> make(const std::string& name, std::size_t memory);

    RunGroup(const RunGroup&) = delete;
    RunGroup& operator=(const RunGroup&) = delete;
    RunGroup(RunGroup&& other) noexcept;
    RunGroup& operator=(RunGroup&&) = delete;
    // Removed, once nothing is left in it.
    ~RunGroup();

    // The files a process writes its PID to, to join the group.
    [[nodiscard]] const std::vector<std::string>& joins() const { return procs_; }
    // Whether the kernel killed a process of the group for its memory.
    [[nodiscard]] bool memory_killed() const;

private:
    RunGroup() = default;
    std::vector<std::string> dirs_;
    std::vector<std::string> procs_;
    std::string memory_dir_;
    bool v2_ = false;
};

// Removes the empty groups `prefix.PID.N` below this process's own whose
// PID is no longer there: what a harness killed before it could remove
// its runs' groups left.
void remove_groups_left(const std::string& prefix);

// Why runs get no control group of their own here, or nothing where they do.
std::optional<std::string> why_no_run_groups();

// In the process that joins: writes its own PID into each of `joins`.
void join_group(const std::vector<std::string>& joins);

}  // namespace harness
