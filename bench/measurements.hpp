// SPDX-License-Identifier: MIT
// What the benchmark measures, each from a state it has seen reached: the
// parent's end as a calling shell waits for it, the orphan's memory once it
// is in its sleep, its CPU time over its whole life, the pause on a pipe,
// the writes it makes, and the cost of many copies started at once, as a
// class on one lab server starts them.
#pragma once

#include "lineup.hpp"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Fills each program's parent_ms (`launches` of each, alternated, a new
// order each round) and, for those with orphans, its dirty_kb and
// child_cpu_ms. A run that never reaches the state its figure needs gives
// no figure, and says why in `faults`.
void measure_launches(const std::vector<Program*>& programs, int launches, std::vector<std::string>& faults);
void measure_orphans(const std::vector<Program*>& programs, std::vector<std::string>& faults);

// Message 3 to message 4 on a pipe, in seconds, of `runs` runs side by side;
// and the writes on a pipe of one run, counted with strace, where it is
// installed.
struct Pause {
    std::vector<double> seconds;  // one for each run that wrote both
    std::optional<int> writes;
};
Pause measure_pause(const std::string& demo, int runs, std::vector<std::string>& faults);

// N copies started at once, as one user, on one pipe.
struct Class {
    std::size_t copies = 0;
    uid_t user = 0;
    std::optional<double> parents_ended_s;  // the gate's opening to the last parent's end
    std::optional<double> all_reported_s;   // the gate's opening to the last report
    std::size_t parents_exit_zero = 0;
    std::size_t reports = 0;
    std::vector<double> dirty_kb;      // of each orphan seen in its sleep
    std::vector<double> child_cpu_ms;  // of each orphan, over its life
};
Class measure_class(const std::string& demo, std::size_t copies, uid_t user, std::vector<std::string>& faults);

double median(std::vector<double> v);

}  // namespace bench
