// SPDX-License-Identifier: MIT
// The verdict as people and graders read it: a readable report, TAP version
// 13 (what prove reads), and Gradescope's results.json.
#pragma once

#include "checks.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace check {

enum class Format { Text, Tap, Gradescope };

struct ProgramVerdict {
    std::string program;
    std::vector<Verdict> verdicts;
    std::chrono::duration<double> took{};
};

// One program's report, or a class's (`in_class`: each check named with its
// program, and a summary table in the text form).
std::string report(const std::vector<ProgramVerdict>& programs, Format format, bool in_class);

// `text` as a JSON string, in double quotes.
std::string json_string(std::string_view text);

bool passed(const ProgramVerdict& program);

}  // namespace check
