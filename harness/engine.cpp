// SPDX-License-Identifier: MIT
#include "engine.hpp"

#include "system_calls.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace harness {

Finished podman(const std::vector<std::string>& args, Clock::duration bound)
{
    std::vector<std::string> argv = {"podman", "--runtime", "runc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, environment(), bound);
}

std::vector<std::string> run_options()
{
    return {"--network", "none", "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024"};
}

std::optional<std::string> why_no_container(const std::string& image)
{
    std::vector<std::string> args = {"run", "--rm"};
    const auto options = run_options();
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--entrypoint", "/bin/sh", image, "-c", "exit 0"});
    const Finished tried = podman(args, std::chrono::seconds(60));
    if (WIFEXITED(tried.status) && WEXITSTATUS(tried.status) == 0) {
        return std::nullopt;
    }
    return "podman run " + describe_status(tried.status) + ": " + tried.err;
}

NamedContainer::NamedContainer(const std::string& what)
    : name_(std::string(kContainerPrefix) + std::to_string(::getpid()) + "-" + what)
{
}

NamedContainer::~NamedContainer()
{
    try {
        podman({"rm", "--force", "--time", "0", "--ignore", name_}, std::chrono::seconds(60));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw; the clean-up test sweeps
    }
}

bool container_exists(const std::string& name)
{
    const Finished found = podman({"container", "exists", name}, std::chrono::seconds(30));
    return WIFEXITED(found.status) && WEXITSTATUS(found.status) == 0;
}

}  // namespace harness
