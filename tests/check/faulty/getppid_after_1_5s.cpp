// SPDX-License-Identifier: MIT
// A learner's version with one fault: getppid read 1.5 s into the pause, as
// a shell's $(ps ...) can read it on a loaded machine, after a parent that
// ends at once has ended but before the sleep is over.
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
        printf("Child Process is Sleeping ...");
        fflush(stdout);
        const timespec first{.tv_sec = 1, .tv_nsec = 500'000'000};
        nanosleep(&first, nullptr);
        const pid_t parent = getppid();
        const timespec rest{.tv_sec = 3, .tv_nsec = 500'000'000};
        nanosleep(&rest, nullptr);
        printf("\nOrphan Child's Parent ID : %d", parent);
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
