// SPDX-License-Identifier: MIT
// A learner's version with one fault: the parent reads a pipe that its child holds
// open, so it ends only as the child does.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

int main()
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");
    fflush(stdout);
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        exit(-1);
    }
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
    fflush(stdout);
    close(ends[1]);
    char byte = 0;
    static_cast<void>(read(ends[0], &byte, 1));
    return 0;
}
