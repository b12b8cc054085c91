// SPDX-License-Identifier: MIT
// A right version at an edge: the child writes message 3 0.5 s
// after the split, a second within the latest it may, and reports five
// seconds after the split.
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
        const timespec first{.tv_sec = 0, .tv_nsec = 500'000'000};
        nanosleep(&first, nullptr);
        printf("Child Process is Sleeping ...");
        fflush(stdout);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &report_at, nullptr);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
