// SPDX-License-Identifier: MIT
#include "process.hpp"

#include "proc.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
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
#include <utility>

namespace harness {

void fail_in_child(int failure_fd, const char* call, ChildFailure::Kind kind)
{
    ChildFailure failure{.err = errno, .kind = kind, .call = {}};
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

void refused_in_child(int failure_fd, const char* call)
{
    fail_in_child(failure_fd, call, ChildFailure::Kind::Facility);
}

bool platform_forbids(const ChildFailure& failure)
{
    return failure.kind == ChildFailure::Kind::Facility &&
           (failure.err == EPERM || failure.err == EACCES || failure.err == ENOSYS);
}

void exec_child(const ChildExec& exec)
{
    if (::setpgid(0, 0) != 0) {
        fail_in_child(exec.failure_fd, "setpgid");
    }
    if (::dup2(exec.stdin_fd, 0) < 0 || ::dup2(exec.stdout_fd, 1) < 0 || ::dup2(exec.stderr_fd, 2) < 0) {
        fail_in_child(exec.failure_fd, "dup2");
    }
    if (exec.gate_fd >= 0) {
        char byte = 0;
        while (::read(exec.gate_fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (exec.as_user) {
        const uid_t id = *exec.as_user;
        const gid_t group = exec.in_group.value_or(0);
        if (::setgroups(exec.in_group ? 1 : 0, &group) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0) {
            fail_in_child(exec.failure_fd, "setgroups/setresgid/setresuid");
        }
    }
    if (exec.before_exec != nullptr) {
        (*exec.before_exec)(exec.failure_fd);
    }
    ::execvpe(exec.file, exec.argv, exec.envp);
    fail_in_child(exec.failure_fd, "execvpe", ChildFailure::Kind::Exec);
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

Subreaper::Subreaper()
{
    check(::prctl(PR_GET_CHILD_SUBREAPER, &before_, 0, 0, 0), "prctl(PR_GET_CHILD_SUBREAPER)");
    check(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "prctl(PR_SET_CHILD_SUBREAPER)");
}

Subreaper::~Subreaper()
{
    // Taking back what the kernel let us set cannot fail.
    static_cast<void>(::prctl(PR_SET_CHILD_SUBREAPER, before_, 0, 0, 0));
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

    const ChildExec exec{.file = argv[0],
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .stdin_fd = devnull.get(),
                         .stdout_fd = out,
                         .stderr_fd = err,
                         .failure_fd = failure_write.get(),
                         .gate_fd = spawn.gate_fd,
                         .as_user = spawn.as_user,
                         .before_exec = spawn.before_exec ? &spawn.before_exec : nullptr};
    const pid_t pid = check(::fork(), "fork");
    if (pid == 0) {
        exec_child(exec);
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
    (void)wait_for(pid, Clock::now());
    if (failure->kind == ChildFailure::Kind::Exec && failure->err == ENOENT) {
        throw PlatformForbids(args.front() + " is not installed");
    }
    if (platform_forbids(*failure)) {
        throw PlatformForbids(std::string(failure->call.data()) + " (" + args.front() +
                              "): " + errno_text(failure->err));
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

ReachableCopy::ReachableCopy(const std::string& program)
    : dir_(make_temporary_folder("orphan_demo_copy")), name_(std::filesystem::path(program).filename().string())
{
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
    try {
        auto ended = reap(-1, false, Clock::now(), true);
        if (!ended) {
            return std::nullopt;
        }
        return NamedExit{.pid = ended->pid, .status = ended->status, .command = std::move(ended->command)};
    } catch (const SystemCallFailed& failed) {
        if (failed.error != ECHILD) {
            throw;
        }
        return std::nullopt;
    }
}

namespace {

// What /proc still tells of a zombie, before it is reaped: the group it ran
// in, its parent, what it wrote and waited, and the name it ran under.
Exit as_it_lies_ended(pid_t pid, bool named)
{
    Exit seen{};
    seen.group = ::getpgid(pid);
    if (const auto stat = stat_of(pid)) {
        seen.parent = stat->ppid;
    }
    seen.written = written_by(pid).value_or(-1);
    if (const auto times = scheduler_times_of(pid)) {
        seen.waited = times->waited;
    }
    if (named) {
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), seen.command);
    }
    return seen;
}

}  // namespace

std::optional<Exit> reap(pid_t pid, bool wait, Clock::time_point since, bool named)
{
    // As waitid names what wait4's `pid` does: any child, a group, or one.
    idtype_t which = P_PID;
    auto id = static_cast<id_t>(pid);
    if (pid == -1) {
        which = P_ALL;
        id = 0;
    } else if (pid < 0) {
        which = P_PGID;
        id = static_cast<id_t>(-pid);
    }
    for (;;) {
        // A child that has ended is looked at before it is reaped, while a
        // zombie still has the group it ran in and the name it ran under;
        // then that one is reaped, and only that one: a child that ends
        // between the look and the reaping waits for the next call, or,
        // waiting, is waited for unreaped and looked at too.
        siginfo_t ended{};
        Exit looked{};
        if (::waitid(which, id, &ended, WEXITED | (wait ? 0 : WNOHANG) | WNOWAIT | __WALL) == 0) {
            if (ended.si_pid == 0) {
                return std::nullopt;
            }
            looked = as_it_lies_ended(ended.si_pid, named);
        } else if (errno == EINTR) {
            continue;
        }
        const pid_t target = ended.si_pid > 0 ? ended.si_pid : pid;
        int status = 0;
        rusage usage{};
        const pid_t reaped = ::wait4(target, &status, (wait ? 0 : WNOHANG) | __WALL, &usage);
        if (reaped > 0) {
            // The child looked at, or, where the look failed, one of which nothing was read.
            Exit seen = std::move(looked);
            seen.pid = reaped;
            seen.status = status;
            seen.at = Clock::now() - since;
            seen.cpu = cpu_time_of(usage);
            return seen;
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
