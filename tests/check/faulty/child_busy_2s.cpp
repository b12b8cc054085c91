// SPDX-License-Identifier: MIT
// A learner's version with one fault: the child loops, busy, for 2 s of its
// pause, a second past the most a sleeping child spends on a processor or
// waiting for one, and still reports five seconds after the split.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + (static_cast<double>(t.tv_nsec) / 1e9);
}

}  // namespace

int main()
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        exit(-1);
    }
    if (pid == 0) {
        timespec report_at{};
        clock_gettime(CLOCK_MONOTONIC, &report_at);
        report_at.tv_sec += 5;
        printf("Child Process is Sleeping ...");
        fflush(stdout);
        // Busy for a span of wall time, not of processor time, so that a
        // loaded machine stretches neither the span nor the pause.
        const double until = now() + 2.0;
        while (now() < until) {
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &report_at, nullptr);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
