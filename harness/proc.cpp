// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include "harness.hpp"

#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace harness {
namespace {

std::string proc_of(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

}  // namespace

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc_of(pid) + "/task", error)) {
        std::ifstream listing(task.path() / "children");
        for (pid_t child = 0; listing >> child;) {
            children.push_back(child);
        }
    }
    if (error) {
        throw SystemCallFailed("opendir(/proc/" + std::to_string(pid) + "/task)", error.value());
    }
    return children;
}

std::optional<ProcessStat> stat_of(pid_t pid)
{
    std::ifstream stat(proc_of(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    // The fields after the command, which may itself hold spaces and brackets.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    ProcessStat found{};
    if (!(fields >> found.state >> found.ppid >> found.group >> found.session)) {
        return std::nullopt;
    }
    return found;
}

bool in_sleep_call(pid_t pid)
{
    std::ifstream syscall_file(proc_of(pid) + "/syscall");
    long nr = -1;
    syscall_file >> nr;
    return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

std::optional<long> private_dirty_kb(pid_t pid)
{
    std::ifstream rollup(proc_of(pid) + "/smaps_rollup");
    const std::string key = "Private_Dirty:";
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with(key)) {
            long kb = 0;
            if (std::istringstream(line.substr(key.size())) >> kb) {
                return kb;
            }
        }
    }
    return std::nullopt;
}

}  // namespace harness
