// One fault: the child ends with _exit, its texts unflushed.
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    printf("Current Process ID is : %d\n", getpid());
    printf("[ Forking Child Process ... ] \n");
    fflush(stdout);
    if (fork() == 0) {
        printf("Child Process is Sleeping ...");
        sleep(5);
        printf("\nOrphan Child's Parent ID : %d", getppid());
        _exit(0);
    }
    printf("Parent Process Completed ...");
    return 0;
}
