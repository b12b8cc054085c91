// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include "harness.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

namespace {

// `value_of` each process of /proc, summed over `root` and every process below it.
template <typename ValueOf>
std::size_t summed_over_tree(pid_t root, const ValueOf& value_of)
{
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, std::size_t> value;
    // Processes end while it reads: an entry that goes is passed over, never thrown.
    std::error_code unreadable;
    for (std::filesystem::directory_iterator it("/proc", unreadable), end; !unreadable && it != end;
         it.increment(unreadable)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const auto stat = stat_of(pid);
        if (const auto v = value_of(it->path()); stat && v) {
            parent_of[pid] = stat->ppid;
            value[pid] = *v;
        }
    }
    std::size_t sum = 0;
    for (const auto& [pid, v] : value) {
        // Up its parents to `root` or to the top; a chain is never longer than the table.
        pid_t up = pid;
        for (std::size_t step = 0; up > 1 && up != root && step < parent_of.size(); ++step) {
            const auto it = parent_of.find(up);
            up = it == parent_of.end() ? 0 : it->second;
        }
        if (up == root) {
            sum += v;
        }
    }
    return sum;
}

}  // namespace

std::size_t resident_of_tree(pid_t root)
{
    const std::size_t pages =
        summed_over_tree(root, [](const std::filesystem::path& proc) -> std::optional<std::size_t> {
            std::ifstream statm(proc / "statm");
            std::size_t size = 0;
            std::size_t resident = 0;
            if (statm >> size >> resident) {
                return resident;
            }
            return std::nullopt;
        });
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::chrono::milliseconds cpu_of_tree(pid_t root)
{
    const std::size_t ticks =
        summed_over_tree(root, [](const std::filesystem::path& proc) -> std::optional<std::size_t> {
            // Through getline: a process that ends meanwhile fails the read with
            // ESRCH, which the stream takes as a failed read, where a buffer's
            // iterator would throw it.
            std::ifstream stat(proc / "stat");
            std::string line;
            std::getline(stat, line);
            // The fields after the name, which may hold anything, up to its last ')'.
            const auto name_end = line.rfind(')');
            if (name_end == std::string::npos) {
                return std::nullopt;
            }
            std::istringstream fields(line.substr(name_end + 1));
            std::string skipped;
            // state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt
            for (int i = 0; i < 11 && fields >> skipped; ++i) {
            }
            std::size_t utime = 0;
            std::size_t stime = 0;
            std::size_t cutime = 0;
            std::size_t cstime = 0;
            if (fields >> utime >> stime >> cutime >> cstime) {
                return utime + stime + cutime + cstime;
            }
            return std::nullopt;
        });
    const auto per_second = static_cast<std::size_t>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds(ticks * 1000 / per_second);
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
