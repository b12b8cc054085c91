// SPDX-License-Identifier: MIT
// A learner's version with one fault: a pause that runs 0.4 s late.
#include <sys/wait.h>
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
        const timespec late{.tv_sec = 0, .tv_nsec = 400'000'000};
        nanosleep(&late, nullptr);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
