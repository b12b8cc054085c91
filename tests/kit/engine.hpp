// SPDX-License-Identifier: MIT
// A real container engine, podman or Docker, as a user runs it: every run is
// of a container the test names, and the container is removed when the test
// is done with it, whatever happened. Docker talks to a daemon of the test's
// own, started for it and stopped when it goes, so no daemon of the machine's
// is touched and none is left behind.
#pragma once

#include "command.hpp"
#include "harness.hpp"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace harness {

enum class Engine { Podman, Docker };

// What an engine needs from the tests: the client's path for Docker, where a
// private daemon keeps its files, the image to load into it from podman's
// store, and what every `run` takes before the image.
struct EngineSetup {
    Engine engine;
    std::string docker_client;
    std::string state_dir;
    std::string image;
    std::vector<std::string> run_options;
};

class ContainerEngine {
public:
    // For Docker, starts dockerd (no iptables, no bridge, its own data root,
    // exec root and socket in a short folder under /tmp, linked from
    // `state_dir` as dockerd-PID) and loads the image into it.
    // Throws PlatformForbids where the engine is not installed, and
    // std::runtime_error where it is but does not come up.
    explicit ContainerEngine(EngineSetup setup);
    ContainerEngine(const ContainerEngine&) = delete;
    ContainerEngine& operator=(const ContainerEngine&) = delete;
    ContainerEngine(ContainerEngine&&) = delete;
    ContainerEngine& operator=(ContainerEngine&&) = delete;
    ~ContainerEngine();

    // The command line that runs the engine with `args`, as a shell or a
    // terminal is given it: podman with runc, the runtime that works on every
    // host here (crun cannot start containers where cgroups are in hybrid
    // mode); docker on the private daemon's socket.
    [[nodiscard]] std::vector<std::string> command(const std::vector<std::string>& args) const;
    Finished operator()(const std::vector<std::string>& args, Clock::duration bound) const;

    [[nodiscard]] bool container_exists(const std::string& name) const;
    [[nodiscard]] Engine kind() const { return setup_.engine; }
    [[nodiscard]] const std::vector<std::string>& run_options() const { return setup_.run_options; }

private:
    EngineSetup setup_;
    std::string socket_;
    pid_t daemon_ = 0;
    void stop_daemon();
};

// A container's name, `prefix` then this test process's PID then `what`,
// removed with `rm --force` when it goes.
class NamedContainer {
public:
    NamedContainer(const ContainerEngine& engine, const std::string& prefix, const std::string& what);
    NamedContainer(const NamedContainer&) = delete;
    NamedContainer& operator=(const NamedContainer&) = delete;
    NamedContainer(NamedContainer&&) = delete;
    NamedContainer& operator=(NamedContainer&&) = delete;
    ~NamedContainer();

    [[nodiscard]] const std::string& name() const { return name_; }

private:
    const ContainerEngine& engine_;
    std::string name_;
};

}  // namespace harness
