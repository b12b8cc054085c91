// SPDX-License-Identifier: MIT
// A run of a program that may be untrusted and wrong: what was seen is kept
// when the run outlives its bound, and nothing it started outlives the run,
// however it tried to leave (its own session, its own group, a double fork).
#pragma once

#include "harness.hpp"

#include <optional>
#include <string>

namespace harness {

struct ContainedRun {
    Outcome outcome;
    // Why the run was ended before all its processes had ended, if it was.
    std::optional<std::string> ended_early;
};

// Starts `launch.program` as run_under_subreaper does, this process its
// subreaper where `as_subreaper` holds (otherwise orphans go to whichever
// ancestor adopts them). Throws as run_under_subreaper does before the
// program runs; once it runs, an overrun is reported, not thrown, and every
// child this process has is killed and reaped before the call returns.
ContainedRun run_contained(const Launch& launch, bool as_subreaper);

// Kills every child of this process, and the groups they lead, and reaps
// them, until none is left: what a subreaper adopts while it kills is
// killed in the next round.
void end_every_child();

}  // namespace harness
