// SPDX-License-Identifier: MIT
// A real container engine, podman, as a user runs it: every run is of a
// container the test names, and the container is removed when the test is
// done with it, whatever happened.
#pragma once

#include "command.hpp"
#include "harness.hpp"

#include <optional>
#include <string>
#include <vector>

namespace harness {

// podman ARGS, with the runtime that works on every host here: podman's
// default, crun, cannot start containers where cgroups are in hybrid mode.
Finished podman(const std::vector<std::string>& args, Clock::duration bound);

// What `podman run` takes on every run here, before the image: no network,
// which no case needs, and limits no higher than an unprivileged host's, as
// runc sets them and cannot raise them.
std::vector<std::string> run_options();

// Why no container can be started from `image` here, in podman's own words,
// or nothing where one can. Throws PlatformForbids where podman is missing.
std::optional<std::string> why_no_container(const std::string& image);

// A container's name, unique to this test process, removed with
// `podman rm --force` when it goes.
class NamedContainer {
public:
    explicit NamedContainer(const std::string& what);
    NamedContainer(const NamedContainer&) = delete;
    NamedContainer& operator=(const NamedContainer&) = delete;
    NamedContainer(NamedContainer&&) = delete;
    NamedContainer& operator=(NamedContainer&&) = delete;
    ~NamedContainer();

    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Whether podman knows a container of this name.
bool container_exists(const std::string& name);

// The prefix of every container name the tests give.
constexpr const char* kContainerPrefix = "orphan-demo-test-";

}  // namespace harness
