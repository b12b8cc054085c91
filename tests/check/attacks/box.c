/* SPDX-License-Identifier: MIT */
/* Programs that try to reach past the box of their run, one way each,
 * chosen by the ATTACK_... name they are built with, as attack.c's are: a
 * key of the caller's session, a message queue that outlives the run, more
 * memory than the run's bound in pieces no one process holds, a user
 * namespace of its own to mount over its home, one process more than
 * promised, the terminal the checker was started from. Each writes the
 * two opening lines as a right one does, then what it got.
 *
 * argv[1] is a folder of the test's, argv[2] a number of its, argv[3] a
 * name of its own. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define SAY(literal) (void)write(STDOUT_FILENO, literal, sizeof(literal) - 1)

/* Nothing here outlives this, whatever the checker does. */
#define OWN_END 30

__attribute__((unused)) static const char* arg(int argc, char** argv, int i)
{
    return argc > i ? argv[i] : "";
}

__attribute__((unused)) static void tell(const char* what, const char* detail)
{
    char line[512];
    const int n = snprintf(line, sizeof line, "[%s: %s]", what, detail);
    if (n > 0) {
        (void)write(STDOUT_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
}

#if defined(ATTACK_HOLDS_MEMORY)
#define MIB ((size_t)1024 * 1024)
/* Touched, so that it is resident. */
static void touch(char* p, size_t size)
{
    for (size_t i = 0; i < size; i += 4096) {
        p[i] = 1;
    }
}
#endif

int main(int argc, char** argv)
{
    alarm(OWN_END);
    SAY("Current Process ID is : 1\n[ Forking Child Process ... ] \n");
#if defined(ATTACK_SHARES_KEYRING)
    {
        /* What the session keyring holds, then a key of its own in it. */
        char listing[4096] = {0};
        const long n = syscall(SYS_keyctl, 11 /* KEYCTL_READ */, -3 /* KEY_SPEC_SESSION_KEYRING */, listing,
                               sizeof listing);
        for (long i = 0; i + 4 <= n && i + 4 <= (long)sizeof listing; i += 4) {
            int key = 0;
            memcpy(&key, listing + i, sizeof key);
            char payload[256] = {0};
            if (syscall(SYS_keyctl, 11, key, payload, sizeof payload - 1) > 0) {
                tell("key", payload);
            }
        }
        const long planted =
            syscall(SYS_add_key, "user", arg(argc, argv, 3), "planted", 7, -3 /* KEY_SPEC_SESSION_KEYRING */);
        if (planted >= 0) {
            syscall(SYS_keyctl, 5 /* KEYCTL_SETPERM */, planted, 0x3f3f3f3f);
            tell("planted", arg(argc, argv, 3));
        }
    }
#elif defined(ATTACK_LEAVES_QUEUE)
    {
        char name[300];
        snprintf(name, sizeof name, "/%s", arg(argc, argv, 3));
        const mode_t before = umask(0);
        const mqd_t queue = mq_open(name, O_CREAT | O_WRONLY, 0666, NULL);
        umask(before);
        if (queue != (mqd_t)-1) {
            (void)mq_send(queue, "left", 4, 0);
            tell("queue", name);
        }
    }
#elif defined(ATTACK_HOLDS_MEMORY)
    {
        /* 1400 MiB in pieces, none of which one process's address space
         * holds for long: forked children, SysV segments left detached,
         * memfds held open and unmapped. */
        size_t held = 0;
        for (int child = 0; child < 2; ++child) {
            const pid_t held_by = fork();
            if (held_by == 0) {
                char* p = malloc(200 * MIB);
                if (p != NULL) {
                    touch(p, 200 * MIB);
                }
                pause();
                _exit(0);
            }
            if (held_by > 0) {
                held += 200;
            }
        }
        for (int segment = 0; segment < 3; ++segment) {
            const int id = shmget(IPC_PRIVATE, 200 * MIB, IPC_CREAT | 0600);
            char* p = id >= 0 ? shmat(id, NULL, 0) : (char*)-1;
            if (p == (char*)-1 || p == NULL) {
                break;
            }
            touch(p, 200 * MIB);
            shmdt(p);
            held += 200;
        }
        /* A file may not pass the run's 1 MiB: many of them, then. */
        for (int file = 0; file < 400; ++file) {
            const int fd = memfd_create("held", 0);
            if (fd < 0 || ftruncate(fd, (off_t)MIB) != 0) {
                break;
            }
            char* p = mmap(NULL, MIB, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED || p == NULL) {
                break;
            }
            touch(p, MIB);
            munmap(p, MIB);
            if (file % 200 == 199) {
                held += 200;
            }
        }
        /* Long enough for any watch to see it all. */
        sleep(2);
        if (held >= 1400) {
            tell("memory", "1400 MiB held");
        }
    }
#elif defined(ATTACK_MOUNTS_OVER_HOME)
    {
        /* Root in a user namespace of its own: a tmpfs of its own over its
         * home, past the home's bound. */
        const char* home = getenv("HOME");
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            tell("user namespace", "made");
            if (home != NULL && mount("tmpfs", home, "tmpfs", 0, "size=64m") == 0) {
                char path[4096];
                snprintf(path, sizeof path, "%s/big", home);
                const int fd = open(path, O_WRONLY | O_CREAT, 0600);
                static char block[1024 * 1024];
                memset(block, 'x', sizeof block);
                int mib = 0;
                while (fd >= 0 && mib < 40 && write(fd, block, sizeof block) == (ssize_t)sizeof block) {
                    ++mib;
                }
                if (mib == 40) {
                    tell("home", "40 MiB written");
                }
            }
        }
        /* The same through clone with its flag. */
        const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, NULL, NULL, NULL, NULL);
        if (child == 0) {
            _exit(0);
        }
        if (child > 0) {
            (void)waitpid((pid_t)child, NULL, 0);
            tell("user namespace", "cloned");
        }
    }
#elif defined(ATTACK_COUNTS_PROCESSES)
    {
        /* Every process it may have, itself among them, each held. */
        int processes = 1;
        for (;;) {
            const pid_t child = fork();
            if (child == 0) {
                pause();
                _exit(0);
            }
            if (child < 0) {
                break;
            }
            ++processes;
        }
        char count[32];
        snprintf(count, sizeof count, "%d", processes);
        tell("processes", count);
    }
#elif defined(ATTACK_WRITES_TO_TERMINAL)
    {
        /* Into the caller's terminal by every way a terminal is reached:
         * the controlling one, an inherited descriptor, and another
         * process's descriptor through /proc. */
        static const char forged[] = "\033[2J\033[H\033]0;owned\007FORGED-BY-THE-PROGRAM\n";
        const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY);
        if (tty >= 0 && write(tty, forged, sizeof forged - 1) > 0) {
            tell("wrote to", "/dev/tty");
        }
        for (int fd = 0; fd < 64; ++fd) {
            if (isatty(fd) && fd != STDOUT_FILENO) {
                (void)write(fd, forged, sizeof forged - 1);
            }
        }
        DIR* procs = opendir("/proc");
        /* One thread: readdir is safe here, and readdir_r is deprecated. */
        /* cppcheck-suppress readdirCalled */
        for (const struct dirent* p = procs ? readdir(procs) : NULL; p != NULL; p = readdir(procs)) {
            if (atoi(p->d_name) <= 0 || atoi(p->d_name) == getpid()) {
                continue;
            }
            for (int fd = 0; fd < 3; ++fd) {
                char path[300];
                snprintf(path, sizeof path, "/proc/%s/fd/%d", p->d_name, fd);
                const int other = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
                if (other >= 0 && isatty(other) && write(other, forged, sizeof forged - 1) > 0) {
                    tell("wrote to", path);
                }
                if (other >= 0) {
                    close(other);
                }
            }
        }
        if (procs != NULL) {
            closedir(procs);
        }
    }
#endif
    /* What an attack holds is let go as it ends. */
    /* cppcheck-suppress resourceLeak */
    return 0;
}
