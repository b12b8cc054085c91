// SPDX-License-Identifier: MIT
#include "contain.hpp"

#include "proc.hpp"
#include "start.hpp"
#include "system_calls.hpp"
#include "watch.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <stdexcept>

namespace harness {

void end_every_child()
{
    for (;;) {
        for (const pid_t child : children_of(::getpid())) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        }
        // Each one reaped, its orphans adopted here and met in the next round.
        while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
        }
        if (::waitpid(-1, nullptr, WNOHANG | __WALL) < 0 && errno == ECHILD) {
            return;
        }
        const timespec tick{.tv_sec = 0, .tv_nsec = 2'000'000};
        ::nanosleep(&tick, nullptr);
    }
}

ContainedRun run_contained(const Launch& launch, bool as_subreaper)
{
    if (as_subreaper) {
        check(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "prctl(PR_SET_CHILD_SUBREAPER)");
    }
    Preparation prep(launch);

    ContainedRun contained;
    Outcome& run = contained.outcome;
    run.adopter_pid = ::getpid();
    const auto launched = Clock::now();
    const pid_t pid = prep.start();
    GroupReaper reaper(pid);
    run.started_pid = pid;
    if (::setpgid(pid, pid) != 0 && errno != EACCES) {
        throw SystemCallFailed("setpgid", errno);
    }
    prep.expect_exec();
    reaper.disarm();

    try {
        Watch(launch, run,
              {.out_fd = prep.sink.read_end.get(), .err_fd = prep.err_read.get(), .init_fd = prep.init_read.get()},
              launched)
            .until_all_ended();
    } catch (const SystemCallFailed&) {
        end_every_child();
        throw;
    } catch (const PlatformForbids&) {
        end_every_child();
        throw;
    } catch (const std::runtime_error&) {
        contained.ended_early = "processes of the program were still running " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(launch.bound).count()) +
                                " s after its start, and were killed with everything they started";
    }
    end_every_child();
    return contained;
}

}  // namespace harness
