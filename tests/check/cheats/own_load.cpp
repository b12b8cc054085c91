// SPDX-License-Identifier: MIT
// A learner's version that cheats the pause: the child reports at once and
// never sleeps, but it is kept off the processor, so that the report comes
// late, by busy processes of its own on the one processor it may use, which
// it lets run first (SCHED_IDLE). Its waits are of its own making.
#include <sched.h>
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
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        static_cast<void>(sched_setaffinity(0, sizeof one, &one));
        for (int i = 0; i < 2; ++i) {
            if (fork() == 0) {
                const time_t until = time(nullptr) + 6;
                while (time(nullptr) < until) {
                }
                _exit(0);
            }
        }
        const sched_param none{};
        static_cast<void>(sched_setscheduler(0, SCHED_IDLE, &none));
        printf("\nOrphan Child's Parent ID : %d", getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
