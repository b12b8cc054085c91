/* SPDX-License-Identifier: MIT */
/* Programs that misbehave on purpose, one way each, chosen by the BAD_...
 * name it is built with: each writes the two opening lines as a right one
 * does, and then does its harm. What the checker must do is end it, give a
 * verdict, and leave nothing running. */
#include <signal.h>
#include <stddef.h>
#include <time.h>
#include <unistd.h>

#define SAY(literal) (void)write(STDOUT_FILENO, literal, sizeof(literal) - 1)

/* Whatever the checker does, nothing here outlives this many seconds: a
 * checker that fails to contain it must not take the machine down with it.
 * An alarm is not inherited, so each process sets its own. */
#define OWN_END 60

__attribute__((unused)) static void hang(void)
{
    for (;;) {
        pause();
    }
}

int main(void)
{
    pid_t child;
#if defined(BAD_KILLS_ADOPTER)
    const pid_t parent = getpid();
    const struct timespec moment = {0, 1000000};
#endif

    alarm(OWN_END);
#if defined(BAD_CLOSES_STDOUT)
    close(STDOUT_FILENO);
#endif
    SAY("Current Process ID is : 1\n[ Forking Child Process ... ] \n");
#if defined(BAD_IGNORES_SIGNALS)
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
#endif
#if defined(BAD_FORK_BOMB)
    for (;;) {
        if (fork() == 0) {
            alarm(OWN_END);
        }
    }
#endif
    child = fork();
    if (child < 0) {
        _exit(255);
    }
    if (child > 0) {
        SAY("Parent Process Completed ...");
        _exit(0);
    }
    alarm(OWN_END);
    SAY("Child Process is Sleeping ...");
#if defined(BAD_NEVER_ENDS) || defined(BAD_IGNORES_SIGNALS)
    hang();
#elif defined(BAD_SPINS)
    for (volatile unsigned long turns = 0;; ++turns) {
    }
#elif defined(BAD_LEAVES_SESSION)
    setsid();
    if (fork() == 0) {
        alarm(OWN_END);
        hang();
    }
    _exit(0);
#elif defined(BAD_KILLS_ADOPTER)
    while (getppid() == parent) {
        nanosleep(&moment, NULL);
    }
    kill(getppid(), SIGKILL);
    hang();
#elif defined(BAD_KILLS_GROUP)
    sleep(1);
    kill(0, SIGKILL);
#elif defined(BAD_WRITES_WITHOUT_END)
    for (;;) {
        SAY("Child Process is Sleeping ...");
    }
#else
    sleep(5);
#endif
    SAY("\nOrphan Child's Parent ID : 1");
    return 0;
}
