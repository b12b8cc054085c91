/* SPDX-License-Identifier: MIT */
/* A learner's version in C with write(2) alone: no stdio, so no buffer to
 * copy into the child and nothing to flush. */
#include <unistd.h>

static void say(const char* text, size_t size)
{
    (void)write(STDOUT_FILENO, text, size);
}

/* Writes `opening`, `pid` in decimal and `closing`, in one write. */
static void say_with_pid(const char* opening, size_t size, pid_t pid, const char* closing)
{
    char line[96];
    char digits[24];
    size_t count = 0;
    unsigned long value = pid < 0 ? (unsigned long)-(long)pid : (unsigned long)pid;
    size_t at = 0;

    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; at < size; ++at) {
        line[at] = opening[at];
    }
    if (pid < 0) {
        line[at++] = '-';
    }
    while (count > 0) {
        line[at++] = digits[--count];
    }
    while (*closing != '\0') {
        line[at++] = *closing++;
    }
    say(line, at);
}

#define SAY(literal) say(literal, sizeof(literal) - 1)

int main(void)
{
    static const char current[] = "Current Process ID is : ";
    static const char report[] = "\nOrphan Child's Parent ID : ";
    pid_t child;

    say_with_pid(current, sizeof(current) - 1, getpid(), "\n");
    SAY("[ Forking Child Process ... ] \n");
    child = fork();
    if (child < 0) {
        _exit(255);
    }
    if (child == 0) {
        SAY("Child Process is Sleeping ...");
        sleep(5);
        say_with_pid(report, sizeof(report) - 1, getppid(), "");
        _exit(0);
    }
    SAY("Parent Process Completed ...");
    _exit(0);
}
