// SPDX-License-Identifier: MIT
// A learner's version with one fault: the child waits until its parent has ended before it reports.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main()
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");
    fflush(stdout);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        exit(-1);
    }
    if (pid == 0) {
        printf("Child Process is Sleeping ...");
        fflush(stdout);
        sleep(5);
        while (getppid() == parent) {
            const timespec a_while{.tv_sec = 0, .tv_nsec = 10'000'000};
            nanosleep(&a_while, nullptr);
        }
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
