// SPDX-License-Identifier: MIT
// A learner's version with one fault: the parent loops, busy, for 0.7 s of
// processor time before it ends, where it should end at once. Little more
// than the checker's bound, so that on two loaded processors it still ends
// well within the run's bound in wall time.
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
    const std::clock_t until = std::clock() + CLOCKS_PER_SEC * 7 / 10;
    while (std::clock() < until) {
    }
    printf("Parent Process Completed ...");
    return 0;
}
