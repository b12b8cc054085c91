// SPDX-License-Identifier: MIT
// The benchmark's table, its classroom scale, and its verdict: each target
// with its figure, met or missed.
#pragma once

#include "lineup.hpp"
#include "measurements.hpp"

#include <string>
#include <vector>

namespace bench {

void print_table(const std::vector<Program*>& programs, int launches);
void print_pause(const Pause& pause);
void print_classes(const std::vector<Class>& classes);

// Prints every target with its figure and returns those missed, by name.
std::vector<std::string> judge(Lineup& lineup, const Pause& pause, const std::vector<Class>& classes);

}  // namespace bench
