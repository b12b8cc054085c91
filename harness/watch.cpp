// SPDX-License-Identifier: MIT
#include "watch.hpp"

#include "proc.hpp"
#include "process.hpp"
#include "start.hpp"
#include "system_calls.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace harness {
namespace {

void read_file_from(int fd, std::string& into, std::size_t limit)
{
    std::array<char, 4096> buf{};
    while (into.size() < limit) {
        const ssize_t n =
            ::pread(fd, buf.data(), std::min(buf.size(), limit - into.size()), static_cast<off_t>(into.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        check(n, "pread");
        if (n == 0) {
            return;
        }
        into.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Whether `text` holds `part`, in either case, and a digit after it: a
// report is whole once its number has come, and a program that writes it
// in pieces (Python's print, unbuffered, writes each argument apart) has
// the parent let go only then, not between the words and the number.
bool holds_with_number_after(std::string_view text, std::string_view part)
{
    const auto alike = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    // NOLINTNEXTLINE(modernize-use-ranges): clang 14 cannot compile ranges::search with this predicate.
    const auto* const at = std::search(text.begin(), text.end(), part.begin(), part.end(), alike);
    return at != text.end() && std::any_of(at + static_cast<std::ptrdiff_t>(part.size()), text.end(),
                                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The command name a process runs under, or "" where it has ended.
std::string command_of(pid_t pid)
{
    std::string command;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), command);
    return command;
}

std::optional<Clock::duration> waits_of(pid_t pid)
{
    const auto times = scheduler_times_of(pid);
    return times ? std::optional<Clock::duration>(times->waited) : std::nullopt;
}

std::optional<Clock::duration> own_waits()
{
    const auto times = own_scheduler_times();
    return times ? std::optional<Clock::duration>(times->waited) : std::nullopt;
}

}  // namespace

GroupReaper::~GroupReaper()
{
    if (!armed_) {
        return;
    }
    // Killing the first process of a PID namespace kills the whole namespace.
    ::kill(-group_, SIGKILL);
    ::kill(group_, SIGKILL);  // in case it never got its own group
    for (const pid_t which : {-group_, group_}) {
        try {
            while (reap(which, true, Clock::now())) {
            }
        } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): ECHILD, none left
        }
    }
}

Watch::Watch(const Launch& launch, Outcome& run, Sources sources, Clock::time_point launched)
    : launch_(launch), run_(run), fds_(sources), launched_(launched), out_is_file_(launch.stdout_kind == Stdout::File),
      out_open_(!out_is_file_)
{
    if (launch.hold_parent_until || launch.hold_parent_for) {
        hold_.emplace(run.started_pid);
    }
}

void Watch::until_all_ended()
{
    const auto deadline = launched_ + launch_.bound;
    while (out_open_ || err_open_ || children_left_) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("harness: the run outlived its bound; output so far: \"" + run_.out + "\"");
        }
        if (run_.split_seen && !started_ended_) {
            // What the watch waits from here to the look that finds the
            // started process ended puts its end off: that one look alone.
            run_.split_seen->watch_waited = own_waits();
        }
        wait_for_output();
        read_output();
        note_wait();
        look_at_processes();
        reap_ready();
        if (hold_ && hold_->holding() &&
            ((launch_.hold_parent_until && holds_with_number_after(run_.out, *launch_.hold_parent_until)) ||
             (launch_.hold_parent_for && since_launch() >= *launch_.hold_parent_for) || held_parent_alone())) {
            hold_->release();
        }
    }
    // A file has no end to wait for: whatever is in it now is all there is.
    read_output();
    read_init_records();
}

void Watch::wait_for_output()
{
    std::array<pollfd, 2> fds{};
    nfds_t nfds = 0;
    if (out_open_) {
        fds.at(nfds++) = {.fd = fds_.out_fd, .events = POLLIN, .revents = 0};
    }
    if (err_open_) {
        fds.at(nfds++) = {.fd = fds_.err_fd, .events = POLLIN, .revents = 0};
    }
    constexpr auto kTick = std::chrono::milliseconds(10);  // how often a file and the processes are looked at
    const auto from = since_launch();
    const int ready = ::poll(fds.data(), nfds, static_cast<int>(kTick.count()));
    if (ready < 0 && errno != EINTR) {
        throw SystemCallFailed("poll", errno);
    }
    if (!out_open_) {
        return;
    }
    // poll looks once more as it times out, so at least a tick after it was
    // called nothing had come; where only standard error woke it, nothing had
    // come as it was called.
    if (ready == 0) {
        read_up_to_ = std::max(read_up_to_, from + kTick);
    } else if (ready > 0 && fds[0].revents == 0) {
        read_up_to_ = std::max(read_up_to_, from);
    }
}

void Watch::read_output()
{
    const auto size_before = run_.out.size();
    const auto read_from = since_launch();
    // One byte past the limit tells a program that reached it from one that went past it.
    const std::size_t limit = launch_.output_limit == 0 ? std::string::npos : launch_.output_limit + 1;
    if (out_is_file_) {
        read_file_from(fds_.out_fd, run_.out, limit);
    } else if (out_open_) {
        out_open_ = read_ready(fds_.out_fd, run_.out, limit);
        if (!out_open_) {
            run_.out_closed_at = since_launch();
        }
    }
    if (err_open_) {
        err_open_ = read_ready(fds_.err_fd, run_.err, limit);
    }
    if (run_.out.size() != size_before) {
        const auto read_at = since_launch();
        run_.arrivals.push_back({.at = read_at, .size = run_.out.size(), .lag = read_at - read_up_to_});
    }
    // What came before this read began, it has read.
    read_up_to_ = std::max(read_up_to_, read_from);
    if (!run_.output_cut && (run_.out.size() >= limit || run_.err.size() >= limit)) {
        // Past the limit nothing more is read: a writer without end is
        // stopped, and its output, no longer drained, is let go.
        run_.output_cut = true;
        ::kill(-run_.started_pid, SIGKILL);
        out_open_ = false;
        err_open_ = false;
    }
}

void Watch::read_init_records()
{
    if (fds_.init_fd < 0) {
        return;
    }
    read_ready(fds_.init_fd, init_bytes_);
    for (std::size_t at = 0; at + sizeof(ReapedInside) <= init_bytes_.size(); at += sizeof(ReapedInside)) {
        ReapedInside record{};
        std::memcpy(&record, init_bytes_.data() + at, sizeof record);
        run_.reaped_by_init.push_back(record);
    }
}

void Watch::reap_ready()
{
    try {
        while (const auto ended = reap(-1, false, launched_)) {
            on_reaped(*ended);
        }
    } catch (const SystemCallFailed& failed) {
        if (failed.error != ECHILD) {
            throw;
        }
        // The parent re-parents its orphans before it can be reaped,
        // so once it has been, no children means none are left.
        children_left_ = !started_ended_;
    }
}

void Watch::look_at_processes()
{
    // Enough for any tree a right program or a usual fault makes; a fork
    // bomb's is not followed further.
    constexpr std::size_t kMostFollowed = 32;
    std::vector<pid_t> parents;
    if (!started_ended_) {
        parents.push_back(run_.started_pid);
    }
    std::ranges::transform(run_.sightings, std::back_inserter(parents), &Sighting::pid);
    const auto now = since_launch();
    for (const pid_t parent : parents) {
        std::vector<pid_t> children;
        try {
            children = children_of(parent);
        } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): it has ended and been collected
            continue;
        }
        const std::string parent_command = command_of(parent);
        for (const pid_t child : children) {
            const std::string command = command_of(child);
            const bool like_parent = !command.empty() && command == parent_command;
            if (parent == run_.started_pid && !run_.split_seen) {
                run_.split_seen = Outcome::SplitSeen{.at = now,
                                                     .parent_waited = waits_of(parent),
                                                     .watch_waited = own_waits(),
                                                     .watch_waited_at_end = std::nullopt};
            }
            const auto it = std::ranges::find(run_.sightings, child, &Sighting::pid);
            if (it != run_.sightings.end()) {
                it->last = now;
                it->like_parent = command.empty() ? it->like_parent : like_parent;
            } else if (run_.sightings.size() < kMostFollowed) {
                run_.sightings.push_back(
                    {.pid = child, .parent = parent, .first = now, .last = now, .like_parent = like_parent});
            }
        }
    }
}

bool Watch::held_parent_alone() const
{
    // Every child it made has ended (a zombie, since the held parent cannot
    // collect it): nothing is left to write what the hold waits for.
    std::vector<pid_t> children;
    try {
        children = children_of(run_.started_pid);
    } catch (const SystemCallFailed&) {
        return false;
    }
    return !children.empty() && std::ranges::all_of(children, [](pid_t child) {
        const auto stat = stat_of(child);
        return !stat || stat->state == 'Z' || stat->state == 'X';
    });
}

void Watch::on_reaped(const Exit& ended)
{
    if (WIFSTOPPED(ended.status) && hold_) {
        hold_->on_stop(ended.pid, ended.status);
    } else if (ended.pid == run_.started_pid) {
        run_.started = ended;
        started_ended_ = true;
        if (run_.split_seen) {
            run_.split_seen->watch_waited_at_end = own_waits();
        }
    } else {
        run_.adopted.push_back(ended);
    }
}

void Watch::note_wait()
{
    if (!launch_.note_waits || started_ended_) {
        return;
    }
    if (auto call = waiting_call_of(run_.started_pid);
        call && std::ranges::find(run_.started_waited, *call) == run_.started_waited.end()) {
        run_.started_waited.push_back(std::move(*call));
    }
}

Clock::duration Watch::since_launch() const
{
    return Clock::now() - launched_;
}

}  // namespace harness
