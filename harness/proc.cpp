// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include "harness.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace harness {
namespace {

std::string proc_of(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

std::optional<SchedulerTimes> scheduler_times_in(const std::string& file)
{
    std::ifstream schedstat(file);
    long long ran = 0;
    long long waited = 0;
    if (!(schedstat >> ran >> waited)) {
        return std::nullopt;
    }
    return SchedulerTimes{.ran = std::chrono::nanoseconds(ran), .waited = std::chrono::nanoseconds(waited)};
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

std::optional<SchedulerTimes> scheduler_times_of(pid_t pid)
{
    return scheduler_times_in(proc_of(pid) + "/schedstat");
}

std::optional<SchedulerTimes> own_scheduler_times()
{
    return scheduler_times_in("/proc/thread-self/schedstat");
}

std::size_t processes_of(uid_t uid)
{
    std::size_t count = 0;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        bool mine = false;
        std::size_t threads = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:")) {
                mine = static_cast<uid_t>(std::stoul(line.substr(4))) == uid;
            } else if (line.starts_with("Threads:")) {
                threads = std::stoul(line.substr(8));
            }
        }
        if (mine) {
            count += threads;
        }
    }
    return count;
}

std::size_t resident_of_tree(pid_t root)
{
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, std::size_t> pages_of;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const auto stat = stat_of(pid);
        std::ifstream statm(entry.path() / "statm");
        std::size_t size = 0;
        std::size_t resident = 0;
        if (stat && statm >> size >> resident) {
            parent_of[pid] = stat->ppid;
            pages_of[pid] = resident;
        }
    }
    std::size_t pages = 0;
    for (const auto& [pid, resident] : pages_of) {
        // Up its parents to `root` or to the top; a chain is never longer than the table.
        pid_t up = pid;
        for (std::size_t step = 0; up > 1 && up != root && step < parent_of.size(); ++step) {
            const auto it = parent_of.find(up);
            up = it == parent_of.end() ? 0 : it->second;
        }
        if (up == root) {
            pages += resident;
        }
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<long> written_by(pid_t pid)
{
    std::ifstream io(proc_of(pid) + "/io");
    for (std::string field; io >> field;) {
        long value = 0;
        if (!(io >> value)) {
            break;
        }
        if (field == "wchar:") {
            return value;
        }
    }
    return std::nullopt;
}

bool in_sleep_call(pid_t pid)
{
    std::ifstream syscall_file(proc_of(pid) + "/syscall");
    long nr = -1;
    syscall_file >> nr;
    return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

std::optional<std::string> waiting_call_of(pid_t pid)
{
    // "NR ARG1 ..." while blocked in a call, "running" otherwise.
    std::ifstream syscall_file(proc_of(pid) + "/syscall");
    long nr = -1;
    std::string first_arg;
    if (!(syscall_file >> nr >> first_arg)) {
        return std::nullopt;
    }
    // Each call's number and name.
    static const std::vector<std::pair<long, const char*>> waits = {
        {SYS_wait4, "wait4"},
        {SYS_waitid, "waitid"},
        {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_rt_sigsuspend, "rt_sigsuspend"},
        {SYS_rt_sigtimedwait, "rt_sigtimedwait"},
        {SYS_pselect6, "pselect6"},
        {SYS_ppoll, "ppoll"},
        {SYS_epoll_pwait, "epoll_pwait"},
#ifdef SYS_pause
        {SYS_pause, "pause"},
#endif
#ifdef SYS_select
        {SYS_select, "select"},
#endif
#ifdef SYS_poll
        {SYS_poll, "poll"},
#endif
#ifdef SYS_epoll_wait
        {SYS_epoll_wait, "epoll_wait"},
#endif
    };
    const auto it = std::ranges::find(waits, nr, &std::pair<long, const char*>::first);
    if (it != waits.end()) {
        return it->second;
    }
    if ((nr == SYS_read || nr == SYS_readv) && first_arg == "0x0") {
        return "read of standard input";
    }
    return std::nullopt;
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
