// SPDX-License-Identifier: MIT
// What the tests that run containers share: the options every container
// takes, from tests/peers/run_options (which the scripts read too), and the
// setup of an engine on the run's own image.
#pragma once

#include "engine.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace containers {

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What every container here is run with, before the image.
inline std::vector<std::string> run_options()
{
    std::ifstream in(ORPHAN_DEMO_SOURCE_DIR "/tests/peers/run_options");
    std::vector<std::string> options;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) {
            options.push_back(line);
        }
    }
    if (options.empty()) {
        throw std::runtime_error("no options in " ORPHAN_DEMO_SOURCE_DIR "/tests/peers/run_options");
    }
    return options;
}

inline harness::EngineSetup setup_of(harness::Engine engine)
{
    return {.engine = engine,
            .docker_client = ORPHAN_DEMO_DOCKER,
            .state_dir = ORPHAN_DEMO_STATE_DIR,
            .image = ORPHAN_DEMO_TEST_IMAGE,
            .run_options = run_options()};
}

}  // namespace containers
