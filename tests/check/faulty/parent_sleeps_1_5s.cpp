// SPDX-License-Identifier: MIT
// A learner's version with one fault: the parent sleeps 1.5 s before it
// ends, a second past the longest it may stay blocked after the split.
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
        sleep(5);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    const timespec a_while{.tv_sec = 1, .tv_nsec = 500'000'000};
    nanosleep(&a_while, nullptr);
    printf("Parent Process Completed ...");
    return 0;
}
