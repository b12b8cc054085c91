// SPDX-License-Identifier: MIT
// A right version that writes its report in two pieces, the number 10 ms
// after the words, as Python's print does unbuffered (a write for each
// argument): a parent held at its split until the report has come is let
// go only once the number has.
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
        const timespec pause{.tv_sec = 4, .tv_nsec = 990'000'000};
        nanosleep(&pause, nullptr);
        const pid_t parent = getppid();
        printf("\nOrphan Child's Parent ID :");
        fflush(stdout);
        const timespec between{.tv_sec = 0, .tv_nsec = 10'000'000};
        nanosleep(&between, nullptr);
        printf(" %d", parent);
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
