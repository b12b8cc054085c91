// SPDX-License-Identifier: MIT
// What the tests that run containers share: the options every container
// takes, from tests/peers/run_options (which the scripts read too), the
// setup of an engine on the run's own image, and systemd booted in a
// container.
#pragma once

#include "command.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace containers {

// The words of `a`, then those of `b`: a command line put together.
inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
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

// Asks `done` every 100 ms; throws with `why` where it has not held within
// 30 s.
inline void until(const std::function<bool()>& done, const std::function<std::string()>& why)
{
    if (!harness::wait_until(done, std::chrono::seconds(30), std::chrono::milliseconds(100))) {
        throw std::runtime_error(why());
    }
}

// Throws PlatformForbids where there is no image to boot systemd in; the
// Peers.images test fails where mmdebstrap is there and cannot make it.
inline void require_systemd_image()
{
    if (harness::run_command({"podman", "image", "exists", ORPHAN_DEMO_SYSTEMD_IMAGE}, harness::environment(),
                             std::chrono::seconds(30))
            .status != 0) {
        throw harness::PlatformForbids("no image " ORPHAN_DEMO_SYSTEMD_IMAGE
                                       " to boot systemd in, and no mmdebstrap to make it");
    }
}

// Boots systemd in the container `name`, with the program at
// /usr/local/bin/orphan_demo, and returns once it is up.
inline void boot_systemd(const harness::ContainerEngine& engine, const std::string& name)
{
    auto args = joined({"run", "--detach", "--rm", "--name", name, "--systemd=always"}, engine.run_options());
    args = joined(args, {"-v", ORPHAN_DEMO_STATIC_PATH ":/usr/local/bin/orphan_demo:ro", ORPHAN_DEMO_SYSTEMD_IMAGE,
                         "/sbin/init"});
    const harness::Finished booted = engine(args, std::chrono::seconds(60));
    if (booted.status != 0) {
        throw std::runtime_error("podman run --systemd " + harness::describe_status(booted.status) + ": " + booted.err);
    }
    std::string state;
    until(
        [&] {
            state = engine({"exec", name, "systemctl", "is-system-running"}, std::chrono::seconds(30)).out;
            return state == "running\n" || state == "degraded\n";
        },
        [&] { return "systemd never came up; it says: " + state; });
}

// What `read` gives once the report is due. It would come five seconds
// after the start, so it is looked for until `patience` has gone by, or
// until it is there after those five seconds.
inline std::string once_report_due(const std::function<std::string()>& read, std::chrono::seconds patience)
{
    const auto started = harness::Clock::now();
    std::string text;
    (void)harness::wait_until(
        [&] {
            text = read();
            return harness::Clock::now() - started > messages::kPause &&
                   text.find(messages::kReportWords) != std::string::npos;
        },
        patience, std::chrono::milliseconds(200));
    return text;
}

}  // namespace containers
