/* SPDX-License-Identifier: MIT */
/* A right version as the algorithm gives it: printf alone, never flushed.
 * On a pipe or a file the child inherits messages 1 and 2 in its buffer
 * and writes them again; message 3 waits in its buffer for message 4. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void)
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");
    pid_t pid = fork();
    if (pid < 0) {
        exit(-1);
    }
    if (pid == 0) {
        printf("Child Process is Sleeping ...");
        sleep(5);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
