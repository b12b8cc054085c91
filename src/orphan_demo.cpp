// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main()
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");

    // On a pipe or a file stdout is fully buffered: unflushed, both
    // processes would inherit these two lines and write them twice.
    fflush(stdout);

    const pid_t pid = fork();
    if (pid < 0) {
        exit(-1);
    }

    if (pid == 0) {
        printf("Child Process is Sleeping ...");
        // No line end, so without this the announcement would only be
        // seen after the pause, together with the report.
        fflush(stdout);
        sleep(5);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }

    printf("Parent Process Completed ...");
    return 0;
}
