// SPDX-License-Identifier: MIT
#include "command.hpp"

#include "process.hpp"
#include "system_calls.hpp"
#include "watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>

namespace harness {

Finished run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, Clock::duration bound)
{
    auto [out_read, out_write] = make_pipe(O_CLOEXEC);
    auto [err_read, err_write] = make_pipe(O_CLOEXEC);
    set_nonblocking(out_read.get());
    set_nonblocking(err_read.get());
    const auto started = Clock::now();
    Spawn command;
    command.argv = argv;
    command.env = env;
    command.stdout_fd = out_write.get();
    command.stderr_fd = err_write.get();
    const pid_t pid = spawn(command);
    // Killed and reaped, however this call ends.
    GroupReaper reaper(pid);
    out_write.reset();
    err_write.reset();

    Finished done;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        if (Clock::now() - started > bound) {
            throw std::runtime_error("harness: " + argv.front() + " outlived its bound; it wrote:\n" + done.out +
                                     done.err);
        }
        // poll passes over a negative descriptor: the ends already closed.
        std::array<pollfd, 2> fds{{{.fd = out_open ? out_read.get() : -1, .events = POLLIN, .revents = 0},
                                   {.fd = err_open ? err_read.get() : -1, .events = POLLIN, .revents = 0}}};
        if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) {
            throw SystemCallFailed("poll", errno);
        }
        if (out_open && fds[0].revents != 0) {
            out_open = read_ready(out_read.get(), done.out);
        }
        if (err_open && fds[1].revents != 0) {
            err_open = read_ready(err_read.get(), done.err);
        }
    }
    const Exit ended = wait_for(pid, started);
    reaper.disarm();
    done.status = ended.status;
    done.took = ended.at;
    return done;
}

}  // namespace harness
