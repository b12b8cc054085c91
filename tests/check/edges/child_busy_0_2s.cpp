// SPDX-License-Identifier: MIT
// A right version at an edge: the child loops, busy, for 0.2 s of
// processor time of its pause, 0.8 s within the most a sleeping child
// spends on a processor or waiting for one, and reports five seconds
// after the split.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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
        // std::clock() counts the process's own processor time, the parent's before the split included.
        const std::clock_t until = std::clock() + CLOCKS_PER_SEC * 2 / 10;
        while (std::clock() < until) {
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &report_at, nullptr);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
