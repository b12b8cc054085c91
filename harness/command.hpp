// SPDX-License-Identifier: MIT
// Running another program (tmux, podman, sudo) to its end, as a shell runs a
// command: its standard output and standard error read in full, its status
// and how long it took. It runs in a process group of its own, killed whole
// if it outlives its bound.
#pragma once

#include "harness.hpp"

#include <string>
#include <vector>

namespace harness {

struct Finished {
    std::string out;
    std::string err;
    int status = 0;  // as waitpid reports it
    Clock::duration took{};
};

// Runs `argv` (looked up on PATH) with `env` and standard input on
// /dev/null. Throws PlatformForbids where the program is not installed, and
// std::runtime_error, with what it wrote so far, where it outlives `bound`.
Finished run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, Clock::duration bound);

}  // namespace harness
