// SPDX-License-Identifier: MIT
// The checks that hold a program to orphan_demo's behaviour: the runs they
// judge, what each run is launched with, and the verdict on each check.
// Each check owns one aspect, so that one fault fails one check: where a
// run shows a fault another check owns, the check leaves it to that one.
#pragma once

#include "harness.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// The runs of the program that the checks judge, all made side by side.
enum class RunKind {
    Pipe,           // standard output a pipe, under a subreaper whose PID is not 1
    File,           // a regular file
    Terminal,       // a pseudo-terminal of the checker's own
    FailedSplit,    // every split failing with EAGAIN
    StoppedParent,  // the parent held at its split until the report has come
    WithArguments,  // with arguments it should ignore
    // The parent held at its split for a second, so that a child that reads
    // its parent's ID before the pause reads the parent's, whatever the race.
    BriefHold,
    InitAdopts,  // in a PID namespace whose first process adopts, started by another
};
constexpr std::size_t kRunKinds = 8;

const char* name_of(RunKind kind);

// The arguments of the run that has them.
std::vector<std::string> ignored_arguments();

// How each run is launched: its output, its fault or hold, its bound.
harness::Launch launch_for(RunKind kind, const std::string& program, const std::vector<std::string>& args);

// What one run came to, as the sandbox reports it.
struct RunResult {
    enum class Status {
        Done,         // it ran to its end, or was ended and what it did is known
        NotRunHere,   // the system forbids what it needs; `why` says what
        CheckerFault  // the checker itself could not run it; `why` says why
    };
    Status status = Status::NotRunHere;
    std::string why;
    // Why the run was ended before its processes all ended, where it was:
    // it outlived its bound, or its adopter was killed.
    std::optional<std::string> ended_early;
    harness::Outcome outcome;
};

using Runs = std::array<RunResult, kRunKinds>;

enum class Result { Ok, Fail, NotRunHere };

struct Verdict {
    const char* name;
    Result result = Result::Ok;
    // For a FAIL: what was expected, what was seen, where the docs explain
    // it; for a check not run here: why; for an ok: what was left out of it,
    // if anything, and why.
    std::vector<std::string> reasons;
};

// The checks' names, in the order they are reported.
const std::vector<const char*>& check_names();

// Which runs a check needs, so a run that is not made here marks the checks.
std::vector<RunKind> runs_needed_by(std::string_view check);

std::vector<Verdict> judge(const Runs& runs);

// What is wrong with a run whose every split failed, as failed-split says
// it, or nothing: messages 1 and 2 only (as `kind` shows them), status 255,
// no child. The tests of orphan_demo hold it to the same.
std::optional<std::vector<std::string>> failed_split_fault(const harness::Outcome& run, harness::Stdout kind);

// The output cut into orphan_demo's five texts, as far as it holds them.
enum class Text { CurrentPid, Splitting, Sleeping, Report, ParentDone, Other };
struct Piece {
    Text text;
    std::string bytes;
    std::optional<long> number;  // the ID in message 1 or 4
};
std::vector<Piece> pieces_of(std::string_view out);

// `bytes` as a C string literal shows them, in double quotes.
std::string as_literal(std::string_view bytes);

}  // namespace check
