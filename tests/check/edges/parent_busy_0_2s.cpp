// SPDX-License-Identifier: MIT
// A right version at an edge: the parent loops, busy, until it has
// used 0.2 s of processor time, 0.3 s within the most it may use in all.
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
    // std::clock() counts the process's own processor time, its start included.
    while (std::clock() < CLOCKS_PER_SEC * 2 / 10) {
    }
    printf("Parent Process Completed ...");
    return 0;
}
