// SPDX-License-Identifier: MIT
// A learner's version with one fault: exit(1) on a failed split.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    std::printf("Current Process ID is : %d\n", getpid());
    std::printf("[ Forking Child Process ... ] \n");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::exit(1);
    }
    if (pid == 0) {
        std::printf("Child Process is Sleeping ...");
        std::fflush(stdout);
        sleep(5);
        std::printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    std::printf("Parent Process Completed ...");
    return 0;
}
