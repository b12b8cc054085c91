// SPDX-License-Identifier: MIT
#include "engine.hpp"

#include "process.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

namespace harness {

namespace {

bool succeeded(const Finished& finished)
{
    return WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0;
}

// Gone, or a zombie yet to be reaped.
bool has_ended(pid_t pid)
{
    // Read through the stream, which reports a process that ends as it is
    // read instead of throwing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// The name under `state_dir` by which a daemon's folder is found, and
// swept should the test be killed.
std::string daemon_link(const std::string& state_dir)
{
    return state_dir + "/dockerd-" + std::to_string(::getpid());
}

// A daemon's sockets, containerd's among them, must fit in a socket
// address (108 bytes) whatever the build folder, so its folder is a short
// one under /tmp, linked from `state_dir`.
std::string make_daemon_dir(const std::string& state_dir)
{
    std::string dir = make_temporary_folder("orphan-demo-dockerd", "/tmp");
    try {
        std::filesystem::create_directories(state_dir);
        const std::string link = daemon_link(state_dir);
        std::filesystem::remove(link);
        std::filesystem::create_directory_symlink(dir, link);
    } catch (...) {
        std::filesystem::remove(dir);
        throw;
    }
    return dir;
}

}  // namespace

ContainerEngine::ContainerEngine(EngineSetup setup) : setup_(std::move(setup))
{
    if (setup_.engine == Engine::Podman) {
        (void)(*this)({"--version"}, std::chrono::seconds(30));
        return;
    }
    (void)run_command({"dockerd", "--version"}, environment(), std::chrono::seconds(30));
    (void)run_command({setup_.docker_client, "--version"}, environment(), std::chrono::seconds(30));
    const std::string dir = make_daemon_dir(setup_.state_dir);
    socket_ = "unix://" + dir + "/docker.sock";
    const Fd daemon_log(check(::open((dir + "/dockerd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                              "open(dockerd.log)"));
    Spawn daemon;
    daemon.argv = {
        "dockerd",     "--iptables=false", "--ip6tables=false", "--bridge=none",      "--data-root", dir + "/data",
        "--exec-root", dir + "/exec",      "--pidfile",         dir + "/dockerd.pid", "--host",      socket_};
    daemon.stdout_fd = daemon_log.get();
    daemon.stderr_fd = daemon_log.get();
    daemon_ = spawn(daemon);
    try {
        // Measured: 3.0 s idle and up to 9 s with every core busy and other
        // daemons starting beside it.
        bool up = false;
        (void)wait_until(
            [&] {
                up = succeeded((*this)({"version"}, std::chrono::seconds(30)));
                return up || has_ended(daemon_);
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        if (!up) {
            std::ifstream log(dir + "/dockerd.log");
            throw std::runtime_error("dockerd did not come up; its log:\n" +
                                     std::string(std::istreambuf_iterator<char>(log), {}));
        }
        const Finished loaded = run_command({"sh", "-c", R"(podman save "$1" | "$2" --host "$3" load)", "sh",
                                             setup_.image, setup_.docker_client, socket_},
                                            environment(), std::chrono::seconds(120));
        if (!succeeded(loaded)) {
            throw std::runtime_error("podman save | docker load " + describe_status(loaded.status) + ": " + loaded.err);
        }
    } catch (...) {
        stop_daemon();
        throw;
    }
}

ContainerEngine::~ContainerEngine()
{
    stop_daemon();
}

void ContainerEngine::stop_daemon()
{
    if (setup_.engine != Engine::Docker) {
        return;
    }
    if (daemon_ != 0) {
        // dockerd stops its containers and containerd as it ends.
        ::kill(daemon_, SIGTERM);
        const pid_t daemon = daemon_;
        if (!wait_until([daemon] { return has_ended(daemon); }, std::chrono::seconds(30),
                        std::chrono::milliseconds(50))) {
            ::kill(daemon_, SIGKILL);
        }
        // A terminal's reaping may have taken it already.
        try {
            (void)wait_for(daemon_, Clock::now());
        } catch (const SystemCallFailed&) {  // NOLINT(bugprone-empty-catch): ECHILD, reaped by it
        }
        daemon_ = 0;
    }
    // Where something of the daemon's is still mounted below it, the folder
    // stays, with its link, for the run's sweep.
    const std::string link = daemon_link(setup_.state_dir);
    std::error_code failed;
    const auto dir = std::filesystem::read_symlink(link, failed);
    if (!failed) {
        std::filesystem::remove_all(dir, failed);
    }
    if (!failed) {
        std::filesystem::remove(link, failed);
    }
}

std::vector<std::string> ContainerEngine::command(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv;
    if (setup_.engine == Engine::Podman) {
        argv = {"podman", "--runtime", "runc"};
    } else {
        argv = {setup_.docker_client, "--host", socket_};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Finished ContainerEngine::operator()(const std::vector<std::string>& args, Clock::duration bound) const
{
    return run_command(command(args), environment(), bound);
}

bool ContainerEngine::container_exists(const std::string& name) const
{
    return succeeded((*this)({"container", "inspect", name}, std::chrono::seconds(30)));
}

NamedContainer::NamedContainer(const ContainerEngine& engine, const std::string& prefix, const std::string& what)
    : engine_(engine), name_(prefix + std::to_string(::getpid()) + "-" + what)
{
}

NamedContainer::~NamedContainer()
{
    try {
        // At once: a process 1 that sleeps ignores the SIGTERM of a stop.
        // docker's --force kills at once; podman's would wait ten seconds.
        (void)engine_(engine_.kind() == Engine::Podman
                          ? std::vector<std::string>{"rm", "--force", "--time", "0", "--ignore", name_}
                          : std::vector<std::string>{"rm", "--force", name_},
                      std::chrono::seconds(60));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw; the clean-up test sweeps
    }
}

}  // namespace harness
