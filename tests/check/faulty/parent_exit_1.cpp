// SPDX-License-Identifier: MIT
// A learner's version with one fault: after a good split the parent ends
// with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    printf("Parent Process Completed ...");
    return 1;
}
