// SPDX-License-Identifier: MIT
// A learner's version with one fault: the child writes message 3 2.5 s
// after the split, a second past the latest it may, and still reports five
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
        const timespec first{.tv_sec = 2, .tv_nsec = 500'000'000};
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
