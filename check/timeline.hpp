// SPDX-License-Identifier: MIT
// One run drawn as a timeline: a lane a process of the program, each write
// at the time it came with its message number and text, the split, the
// parent's end, the re-parenting and to whom, who collected each exit, and
// the moment each failed check concerns. Made from the run's record alone,
// so the same record always draws the same picture.
#pragma once

#include "checks.hpp"
#include "harness.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct Lane {
    enum class Role { Started, Child, Further };
    pid_t pid;
    Role role;
    harness::Clock::duration from{};  // its start as the record bounds it
    harness::Clock::duration to{};    // its end, or the last time it was seen
    bool end_seen = false;            // ended and collected in the record's sight
    std::string end;                  // "exited 0", "killed by SIGKILL", or empty
    pid_t collected_by = 0;           // 0: not known
    std::string collector;            // what that process is
};

struct Mark {
    enum class Kind { Start, Write, Split, End, Adopted, Failed };
    Kind kind;
    std::size_t lane;
    harness::Clock::duration at;
    int message = 0;    // 1 to 5 for a write of one of the texts, 0 otherwise
    std::string label;  // what the picture writes beside it
    std::string title;  // what a screen reader says of it
    pid_t other = 0;    // the split's new process, the adopter, the collector
};

struct Timeline {
    std::vector<Lane> lanes;
    std::vector<Mark> marks;  // in the order they happened
    // Failed checks that concern another run than this one, with that run.
    std::vector<std::string> elsewhere;
    // Writes past the most a picture draws, which a program that writes
    // without end would make unreadable.
    std::size_t writes_left_out = 0;
};

// `run` is the pipe run; `verdicts`, where given, mark the failed checks.
Timeline timeline_of(const harness::Outcome& run, const std::vector<Verdict>& verdicts);

// The timeline as a self-contained SVG picture, `heading` its title.
std::string svg_of(const Timeline& timeline, std::string_view heading);

// `text` with &, <, > and quotes written as XML entities.
std::string xml_escaped(std::string_view text);

}  // namespace check
