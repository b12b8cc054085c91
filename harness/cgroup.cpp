// SPDX-License-Identifier: MIT
#include "cgroup.hpp"

#include "system_calls.hpp"
#include "wait.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace harness {
namespace {

constexpr const char* kCgroupRoot = "/sys/fs/cgroup";

struct Place {
    std::vector<std::string> cpu_memory;  // v1: the cpu and the memory group of this process; v2: its one group
    bool v2 = false;
};

bool writable(const std::string& dir)
{
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string first_line(const std::string& path)
{
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

bool has_word(const std::string& words, const std::string& word)
{
    std::istringstream in(words);
    return std::ranges::any_of(std::vector<std::string>(std::istream_iterator<std::string>(in), {}),
                               [&](const std::string& w) { return w == word; });
}

// Where this process's groups are, and whether groups can be made below them.
std::optional<Place> place_here(std::string& why)
{
    struct statfs fs = {};
    if (::statfs(kCgroupRoot, &fs) != 0) {
        why = std::string(kCgroupRoot) + " is not there";
        return std::nullopt;
    }
    std::ifstream own("/proc/self/cgroup");
    Place place;
    if (fs.f_type == CGROUP2_SUPER_MAGIC) {
        for (std::string line; std::getline(own, line);) {
            if (line.starts_with("0::")) {
                const std::string dir = std::string(kCgroupRoot) + line.substr(3);
                if (!writable(dir) || !has_word(first_line(dir + "/cgroup.subtree_control"), "cpu") ||
                    !has_word(first_line(dir + "/cgroup.subtree_control"), "memory")) {
                    why = "the checker's control group (" + dir +
                          ") is not delegated to it with the cpu and memory controllers on below it";
                    return std::nullopt;
                }
                place.v2 = true;
                place.cpu_memory = {dir};
                return place;
            }
        }
        why = "the checker's control group is not known";
        return std::nullopt;
    }
    std::string cpu;
    std::string memory;
    for (std::string line; std::getline(own, line);) {
        // "4:memory:/path", "1:cpu,cpuacct:/path"
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string list = controllers;
        std::ranges::replace(list, ',', ' ');
        const std::string dir = std::string(kCgroupRoot) + "/" + controllers + line.substr(second + 1);
        if (has_word(list, "cpu")) {
            cpu = dir;
        }
        if (has_word(list, "memory")) {
            memory = dir;
        }
    }
    if (cpu.empty() || memory.empty()) {
        why = "cgroup v1 has no cpu or no memory hierarchy here";
        return std::nullopt;
    }
    if (!writable(cpu) || !writable(memory)) {
        why = "cgroup v1 lets only root make control groups";
        return std::nullopt;
    }
    place.cpu_memory = {cpu, memory};
    return place;
}

void write_text(const std::string& path, const std::string& text)
{
    const Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0 || ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw SystemCallFailed("write(" + path + ")", errno);
    }
}

}  // namespace

std::optional<std::string> why_no_run_groups()
{
    std::string why;
    if (place_here(why)) {
        return std::nullopt;
    }
    return why;
}

std::optional<RunGroup> RunGroup::make(const std::string& name, std::size_t memory)
{
    std::string why;
    const auto place = place_here(why);
    if (!place) {
        return std::nullopt;
    }
    RunGroup group;
    group.v2_ = place->v2;
    try {
        for (const auto& parent : place->cpu_memory) {
            std::string dir = parent;
            dir.append("/").append(name);
            check(::mkdir(dir.c_str(), 0755), "mkdir(control group)");
            group.dirs_.push_back(dir);
            group.procs_.push_back(dir + "/cgroup.procs");
        }
        group.memory_dir_ = group.dirs_.back();
        if (group.v2_) {
            write_text(group.memory_dir_ + "/memory.max", std::to_string(memory));
            write_text(group.memory_dir_ + "/memory.swap.max", "0");
        } else {
            write_text(group.memory_dir_ + "/memory.limit_in_bytes", std::to_string(memory));
        }
    } catch (const SystemCallFailed&) {
        return std::nullopt;  // the destructor removes what was made
    }
    return group;
}

RunGroup::RunGroup(RunGroup&& other) noexcept
    : dirs_(std::move(other.dirs_)), procs_(std::move(other.procs_)), memory_dir_(std::move(other.memory_dir_)),
      v2_(other.v2_)
{
    other.dirs_.clear();
}

RunGroup::~RunGroup()
{
    for (const auto& dir : dirs_) {
        // A process killed a moment ago may still be leaving it.
        (void)wait_until([&] { return ::rmdir(dir.c_str()) == 0 || errno != EBUSY; }, std::chrono::seconds(2),
                         std::chrono::milliseconds(5));
    }
}

bool RunGroup::memory_killed() const
{
    if (memory_dir_.empty()) {
        return false;
    }
    std::ifstream in(memory_dir_ + (v2_ ? "/memory.events" : "/memory.oom_control"));
    for (std::string key; in >> key;) {
        long value = 0;
        in >> value;
        if (key == "oom_kill" && value > 0) {
            return true;
        }
    }
    return false;
}

void remove_groups_left(const std::string& prefix)
{
    std::string why;
    const auto place = place_here(why);
    if (!place) {
        return;
    }
    for (const auto& parent : place->cpu_memory) {
        std::error_code unreadable;
        for (const auto& entry : std::filesystem::directory_iterator(parent, unreadable)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix + ".")) {
                continue;
            }
            const std::string pid =
                name.substr(prefix.size() + 1, name.find('.', prefix.size() + 1) - prefix.size() - 1);
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
                std::filesystem::exists("/proc/" + pid)) {
                continue;
            }
            ::rmdir(entry.path().c_str());  // fails, and is left, where anything is still in it
        }
    }
}

void join_group(const std::vector<std::string>& joins)
{
    for (const auto& procs : joins) {
        write_text(procs, std::to_string(::getpid()));
    }
}

}  // namespace harness
