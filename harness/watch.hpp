// SPDX-License-Identifier: MIT
// Watching a started program from outside until it and everything it left
// behind have ended: what reaches its output and when, and how each of its
// processes ends. Whatever happens, nothing it started is left running.
#pragma once

#include "faults.hpp"
#include "harness.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace harness {

// Kills the started process's group and reaps it, unless the run has
// already seen it all end.
class GroupReaper {
public:
    explicit GroupReaper(pid_t group) : group_(group) {}
    GroupReaper(const GroupReaper&) = delete;
    GroupReaper& operator=(const GroupReaper&) = delete;
    GroupReaper(GroupReaper&&) = delete;
    GroupReaper& operator=(GroupReaper&&) = delete;
    ~GroupReaper();
    void disarm() { armed_ = false; }

private:
    pid_t group_;
    bool armed_ = true;
};

// Watches a run from the split until its output is closed and the started
// process and every orphan it left have been reaped.
class Watch {
public:
    struct Sources {
        int out_fd;
        int err_fd;
        int init_fd;  // -1: no init
    };

    Watch(const Launch& launch, Outcome& run, Sources sources, Clock::time_point launched);

    void until_all_ended();

private:
    void wait_for_output();
    void read_output();
    void read_init_records();
    void reap_ready();
    void note_wait();
    void look_at_processes();
    void on_reaped(const Exit& ended);
    [[nodiscard]] bool held_parent_alone() const;
    [[nodiscard]] Clock::duration since_launch() const;

    const Launch& launch_;
    Outcome& run_;
    Sources fds_;
    Clock::time_point launched_;
    bool out_is_file_;
    bool out_open_;
    bool err_open_ = true;
    bool started_ended_ = false;
    bool children_left_ = true;
    std::string init_bytes_;
    std::optional<SplitHold> hold_;
    // Since the launch: before this, nothing on standard output was left
    // unread (the reader had read it all, or a poll had found nothing).
    Clock::duration read_up_to_{};
};

// Starts `launch` in a process group of its own and, once the program runs,
// hands the watch of it to `follow`; should anything throw before `follow`
// returns, the group is killed and reaped.
void start_and_follow(const Launch& launch, Outcome& run, const std::function<void(Watch&)>& follow);

}  // namespace harness
