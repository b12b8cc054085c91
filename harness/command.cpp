// SPDX-License-Identifier: MIT
#include "command.hpp"

#include "system_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace harness {
namespace {

// Reads what is ready on `fd` into `into`; false once its writers are gone.
bool read_some(int fd, std::string& into)
{
    std::array<char, 4096> buf{};
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
        into.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    check(n, "read");
    return false;
}

}  // namespace

Finished run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, Clock::duration bound)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = env;
    auto args_p = pointers_to(args);
    auto env_p = pointers_to(envs);
    auto [out_read, out_write] = make_pipe(O_CLOEXEC);
    auto [err_read, err_write] = make_pipe(O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int err = ::posix_spawnp(&pid, args.front().c_str(), &actions, &attr, args_p.data(), env_p.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err == ENOENT) {
        throw PlatformForbids(args.front() + " is not installed");
    }
    if (err != 0) {
        throw SystemCallFailed("posix_spawnp(" + args.front() + ")", err);
    }
    out_write.reset();
    err_write.reset();

    Finished done;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        if (Clock::now() - started > bound) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("harness: " + args.front() + " outlived its bound; it wrote:\n" + done.out +
                                     done.err);
        }
        // poll passes over a negative descriptor: the ends already closed.
        std::array<pollfd, 2> fds{
            {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) {
            throw SystemCallFailed("poll", errno);
        }
        if (out_open && fds[0].revents != 0) {
            out_open = read_some(out_read.get(), done.out);
        }
        if (err_open && fds[1].revents != 0) {
            err_open = read_some(err_read.get(), done.err);
        }
    }
    while (::waitpid(pid, &done.status, 0) < 0) {
        if (errno != EINTR) {
            throw SystemCallFailed("waitpid(" + args.front() + ")", errno);
        }
    }
    done.took = Clock::now() - started;
    return done;
}

}  // namespace harness
