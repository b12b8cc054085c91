// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <tuple>

namespace harness {

void fail_in_child(int failure_fd, const char* call)
{
    ChildFailure failure{.err = errno, .call = {}};
    std::strncpy(failure.call.data(), call, failure.call.size() - 1);
    [[maybe_unused]] const ssize_t ignored = ::write(failure_fd, &failure, sizeof failure);
    ::_exit(127);
}

std::optional<ChildFailure> failure_of_child(int failure_read)
{
    ChildFailure failure{};
    ssize_t got = 0;
    do {
        got = ::read(failure_read, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    check(got, "read(failure pipe)");
    if (got == 0) {
        return std::nullopt;
    }
    return failure;
}

Gate::Gate()
{
    std::tie(read_, write_) = make_pipe(O_CLOEXEC);
}

void Gate::open(std::size_t held)
{
    const std::string bytes(held, 'g');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(write_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        done += static_cast<std::size_t>(check(n, "write(gate)"));
    }
}

pid_t spawn(const Spawn& spawn)
{
    std::vector<std::string> args = spawn.argv;
    std::vector<std::string> envs = spawn.env;
    const auto argv = pointers_to(args);
    const auto envp = pointers_to(envs);
    const Fd devnull(check(::open("/dev/null", O_RDWR | O_CLOEXEC), "open(/dev/null)"));
    const int out = spawn.stdout_fd >= 0 ? spawn.stdout_fd : devnull.get();
    const int err = spawn.stderr_fd >= 0 ? spawn.stderr_fd : devnull.get();
    auto [failure_read, failure_write] = make_pipe(O_CLOEXEC);

    const pid_t pid = check(::fork(), "fork");
    if (pid == 0) {
        const int report = failure_write.get();
        if (::setpgid(0, 0) != 0) {
            fail_in_child(report, "setpgid");
        }
        if (::dup2(devnull.get(), 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            fail_in_child(report, "dup2");
        }
        if (spawn.gate_fd >= 0) {
            char byte = 0;
            while (::read(spawn.gate_fd, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        if (spawn.as_user) {
            const uid_t id = *spawn.as_user;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
                fail_in_child(report, "setgroups/setresgid/setresuid");
            }
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        fail_in_child(report, "execvpe");
    }
    failure_write.reset();
    // With a gate, the new process is held before exec: its report would
    // come only once the gate opens.
    if (spawn.gate_fd >= 0) {
        return pid;
    }
    const auto failure = failure_of_child(failure_read.get());
    if (!failure) {
        return pid;
    }
    ::waitpid(pid, nullptr, 0);
    if (std::string_view(failure->call.data()) == "execvpe" && failure->err == ENOENT) {
        throw PlatformForbids(args.front() + " is not installed");
    }
    throw SystemCallFailed(std::string(failure->call.data()) + "(" + args.front() + ")", failure->err);
}

bool read_ready(int fd, std::string& into, std::size_t limit)
{
    std::array<char, 4096> buf{};
    while (into.size() < limit) {
        const ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), limit - into.size()));
        if (n > 0) {
            into.append(buf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return true;
        }
        if (errno == EIO) {  // a pseudo-terminal whose slave is closed everywhere
            return false;
        }
        throw SystemCallFailed("read", errno);
    }
    return true;
}

std::chrono::microseconds cpu_time_of(const rusage& usage)
{
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

Exit wait_for(pid_t pid, Clock::time_point since)
{
    for (;;) {
        if (auto ended = reap(pid, true, since)) {
            return *ended;
        }
    }
}

ReachableCopy::ReachableCopy(const std::string& program) : name_(std::filesystem::path(program).filename().string())
{
    const char* tmpdir = std::getenv("TMPDIR");
    dir_ = std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/orphan_demo_copy.XXXXXX";
    if (::mkdtemp(dir_.data()) == nullptr) {
        throw SystemCallFailed("mkdtemp", errno);
    }
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(program, path());
}

ReachableCopy::~ReachableCopy()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ReachableCopy::path() const
{
    return dir_ + "/" + name_;
}

std::optional<NamedExit> reap_named()
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;  // ECHILD
        }
        if (info.si_pid == 0) {
            return std::nullopt;
        }
        NamedExit ended{.pid = info.si_pid, .status = 0, .command = {}};
        std::getline(std::ifstream("/proc/" + std::to_string(ended.pid) + "/comm"), ended.command);
        while (::waitpid(ended.pid, &ended.status, 0) < 0) {
            if (errno != EINTR) {
                throw SystemCallFailed("waitpid", errno);
            }
        }
        return ended;
    }
}

std::optional<Exit> reap(pid_t pid, bool wait, Clock::time_point since)
{
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t reaped = ::wait4(pid, &status, (wait ? 0 : WNOHANG) | __WALL, &usage);
        if (reaped > 0) {
            return Exit{.pid = reaped, .status = status, .at = Clock::now() - since, .cpu = cpu_time_of(usage)};
        }
        if (reaped == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw SystemCallFailed("wait4", errno);
        }
    }
}

}  // namespace harness
