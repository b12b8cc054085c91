// SPDX-License-Identifier: MIT
// A right version at an edge: a pause of 4.98 s, 30 ms within the
// shortest the pause allows before the scheduler's waits are counted.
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
        const timespec pause{.tv_sec = 4, .tv_nsec = 980'000'000};
        nanosleep(&pause, nullptr);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
