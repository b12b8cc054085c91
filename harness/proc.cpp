// SPDX-License-Identifier: MIT
#include "proc.hpp"

#include "harness.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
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

std::vector<pid_t> tree_of(pid_t root)
{
    // Down the children lists, which cost what the tree holds, not what
    // the machine runs; one that ends meanwhile has none.
    std::vector<pid_t> tree{root};
    for (std::size_t next = 0; next < tree.size(); ++next) {
        try {
            const auto children = children_of(tree[next]);
            tree.insert(tree.end(), children.begin(), children.end());
        } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): gone, and its children with it
        }
    }
    return tree;
}

namespace {

// Pss of smaps_rollup; where that cannot be read, the resident set of statm.
std::size_t proportional_of(pid_t pid)
{
    std::ifstream rollup(proc_of(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) {
            std::size_t kb = 0;
            if (std::istringstream(line.substr(4)) >> kb) {
                return kb * 1024;
            }
        }
    }
    std::ifstream statm(proc_of(pid) + "/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    if (statm >> size >> resident) {
        return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }
    return 0;
}

// The bytes of each memfd `pid` holds open, by the file, so that one held
// by many counts once.
void memfds_of(pid_t pid, std::map<std::pair<dev_t, ino_t>, std::size_t>& sizes)
{
    const std::string fds = proc_of(pid) + "/fd";
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator(fds, unreadable)) {
        std::error_code gone;
        if (!std::filesystem::read_symlink(entry.path(), gone).string().starts_with("/memfd:")) {
            continue;
        }
        struct stat st = {};
        if (::stat(entry.path().c_str(), &st) == 0) {
            sizes[{st.st_dev, st.st_ino}] = static_cast<std::size_t>(st.st_blocks) * 512;
        }
    }
}

// The bytes of one table's rows in `column`, of `owner`'s rows or all.
std::size_t column_sum(const char* table, const char* column, std::optional<uid_t> owner)
{
    const auto rows = sysvipc_rows(table);
    return std::accumulate(rows.begin(), rows.end(), std::size_t{0}, [&](std::size_t bytes, const auto& row) {
        const bool counted =
            row.contains("uid") && row.contains(column) && (!owner || row.at("uid") == std::to_string(*owner));
        return counted ? bytes + std::stoull(row.at(column)) : bytes;
    });
}

}  // namespace

std::vector<std::map<std::string, std::string>> sysvipc_rows(const char* table)
{
    std::ifstream in(table);
    std::string header;
    std::getline(in, header);
    std::istringstream names(header);
    const std::vector<std::string> columns{std::istream_iterator<std::string>(names), {}};
    std::vector<std::map<std::string, std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::map<std::string, std::string> row;
        std::size_t read = 0;
        while (read < columns.size() && words >> row[columns[read]]) {
            ++read;
        }
        if (read == columns.size()) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::size_t memory_of_tree(pid_t root)
{
    std::size_t bytes = 0;
    std::map<std::pair<dev_t, ino_t>, std::size_t> memfds;
    for (const pid_t pid : tree_of(root)) {
        bytes += proportional_of(pid);
        memfds_of(pid, memfds);
    }
    for (const auto& [file, size] : memfds) {
        bytes += size;
    }
    return bytes;
}

std::size_t ipc_bytes(std::optional<uid_t> owner)
{
    return column_sum("/proc/sysvipc/shm", "rss", owner) + column_sum("/proc/sysvipc/msg", "cbytes", owner);
}

std::chrono::milliseconds cpu_of_tree(pid_t root)
{
    std::size_t ticks = 0;
    for (const pid_t pid : tree_of(root)) {
        // Through getline: a process that ends meanwhile fails the read with
        // ESRCH, which the stream takes as a failed read, where a buffer's
        // iterator would throw it.
        std::ifstream stat(proc_of(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name, which may hold anything, up to its last ')'.
        const auto name_end = line.rfind(')');
        if (name_end == std::string::npos) {
            continue;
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
            ticks += utime + stime + cutime + cstime;
        }
    }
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
