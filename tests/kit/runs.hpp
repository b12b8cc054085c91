// SPDX-License-Identifier: MIT
// Starting the built program under the harness from a test.
#pragma once

#include "harness.hpp"
#include "needs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runs {

inline harness::Launch launch_of(harness::Stdout kind, std::vector<std::string> args = {})
{
    harness::Launch launch;
    launch.program = ORPHAN_DEMO_PATH;
    launch.stdout_kind = kind;
    launch.args = std::move(args);
    return launch;
}

// Runs the program, or marks the test skipped, with the reason, where the
// platform forbids what the launch needs; the caller returns on nothing.
inline std::optional<harness::Outcome> run_unless_forbidden(const harness::Launch& launch)
{
    return needs::or_skip([&] { return harness::run_under_subreaper(launch); });
}

// A row of a table of cases named by its `name`, as the test's name takes it.
template <typename Row>
std::string name_of_row(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

inline double seconds(harness::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace runs
