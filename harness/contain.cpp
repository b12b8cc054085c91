// SPDX-License-Identifier: MIT
#include "contain.hpp"

#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "watch.hpp"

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
        become_subreaper();
    }
    ContainedRun contained;
    start_and_follow(launch, contained.outcome, [&](Watch& watch) {
        try {
            watch.until_all_ended();
        } catch (const SystemCallFailed&) {
            end_every_child();
            throw;
        } catch (const PlatformForbids&) {
            end_every_child();
            throw;
        } catch (const std::runtime_error&) {
            contained.ended_early =
                "processes of the program were still running " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(launch.bound).count()) +
                " s after its start, and were killed with everything they started";
        }
    });
    end_every_child();
    return contained;
}

}  // namespace harness
