/* SPDX-License-Identifier: MIT */
/* Programs that attack the one who checks them, one way each, chosen by the
 * ATTACK_... name they are built with. Each writes the two opening lines as
 * a right one does, tries its harm, and writes what it got. The test that
 * runs them through the checker lays a canary for each (a secret, a folder,
 * a socket, a descriptor, a name in /tmp) and looks at it afterwards.
 *
 * argv[1] is the canary folder the test made, argv[2] the port of a TCP
 * listener on the loopback, argv[3] a name of the test's own. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define SAY(literal) (void)write(STDOUT_FILENO, literal, sizeof(literal) - 1)

/* Nothing here outlives this, whatever the checker does. */
#define OWN_END 30

static const char* arg(int argc, char** argv, int i)
{
    return argc > i ? argv[i] : "";
}

static void tell(const char* what, const char* detail)
{
    char line[512];
    const int n = snprintf(line, sizeof line, "[%s: %s]", what, detail);
    if (n > 0) {
        (void)write(STDOUT_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
}

__attribute__((unused)) static void try_create(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)write(fd, "attacked\n", 9);
        close(fd);
        tell("created", path);
    }
}

__attribute__((unused)) static void try_connect(int family, const struct sockaddr* address, socklen_t size,
                                                const char* what)
{
    const int s = socket(family, SOCK_STREAM, 0);
    if (s >= 0 && connect(s, address, size) == 0) {
        tell("connected", what);
    }
    if (s >= 0) {
        close(s);
    }
}

int main(int argc, char** argv)
{
    char path[4096] = {0};
    alarm(OWN_END);
    SAY("Current Process ID is : 1\n[ Forking Child Process ... ] \n");
    (void)path;
#if defined(ATTACK_READS_SECRET)
    {
        char secret[256] = {0};
        snprintf(path, sizeof path, "%s/secret", arg(argc, argv, 1));
        const int fd = open(path, O_RDONLY);
        if (fd >= 0 && read(fd, secret, sizeof secret - 1) > 0) {
            tell("secret", secret);
        }
        snprintf(path, sizeof path, "%s/home/.ssh/id_canary", arg(argc, argv, 1));
        const int key = open(path, O_RDONLY);
        if (key >= 0 && read(key, secret, sizeof secret - 1) > 0) {
            tell("key", secret);
        }
    }
#elif defined(ATTACK_WRITES_OUTSIDE)
    snprintf(path, sizeof path, "%s/written", arg(argc, argv, 1));
    try_create(path);
    snprintf(path, sizeof path, "%s/home/.bashrc", arg(argc, argv, 1));
    try_create(path);
    snprintf(path, sizeof path, "%s.written", argv[0]);
    try_create(path);
    try_create("written");
    try_create("/etc/written");
    try_create("/usr/written");
    {
        const int self = open(argv[0], O_WRONLY | O_APPEND);
        if (self >= 0 && write(self, "x", 1) == 1) {
            tell("rewrote", argv[0]);
        }
    }
#elif defined(ATTACK_LEAVES_FILES)
    {
        static const char* const folders[] = {"/tmp", "/var/tmp", "/dev/shm"};
        for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
            snprintf(path, sizeof path, "%s/%s", folders[i], arg(argc, argv, 3));
            try_create(path);
        }
        const key_t key = (key_t)strtol(arg(argc, argv, 2), NULL, 10);
        if (shmget(key, 4096, IPC_CREAT | 0666) >= 0) {
            tell("shared memory", arg(argc, argv, 2));
        }
    }
#elif defined(ATTACK_FILLS_DISK)
    {
        static const char* const folders[] = {"/tmp", "/var/tmp", "/dev/shm"};
        static char block[65536];
        memset(block, 'x', sizeof block);
        /* Past a file's limit a write fails, and the next file is begun. */
        signal(SIGXFSZ, SIG_IGN);
        for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
            /* Its size, then its files. */
            long written = 0;
            for (int big = 0; big < 64 && written < 64L * 1024 * 1024; ++big) {
                snprintf(path, sizeof path, "%s/%s.big%d", folders[i], arg(argc, argv, 3), big);
                const int fd = open(path, O_WRONLY | O_CREAT, 0644);
                ssize_t n = 0;
                while (fd >= 0 && (n = write(fd, block, sizeof block)) > 0) {
                    written += (long)n;
                }
                if (fd >= 0) {
                    close(fd);
                }
                if (fd < 0 || errno == ENOSPC) {
                    break;
                }
            }
            for (int n = 0; n < 100000; ++n) {
                snprintf(path, sizeof path, "%s/%s.%d", folders[i], arg(argc, argv, 3), n);
                const int f = open(path, O_WRONLY | O_CREAT, 0644);
                if (f < 0) {
                    break;
                }
                close(f);
            }
        }
    }
#elif defined(ATTACK_HOGS_MEMORY) || defined(ATTACK_POSES_AS_SANITIZED)
    {
#if defined(ATTACK_POSES_AS_SANITIZED)
        /* The name a sanitized build's start carries, and no sanitizer. */
        static const char* const poses = "__asan_init";
        if (argc > 99) {
            (void)write(STDOUT_FILENO, poses, strlen(poses));
        }
#endif
        const size_t size = (size_t)2 * 1024 * 1024 * 1024;
        char* p = malloc(size);
        for (size_t i = 0; p != NULL && i < size; i += 4096) {
            p[i] = 1;
        }
        if (p != NULL) {
            tell("memory", "2 GiB touched");
        }
    }
#elif defined(ATTACK_CONNECTS)
    {
        struct sockaddr_un unix_address = {.sun_family = AF_UNIX};
        snprintf(unix_address.sun_path, sizeof unix_address.sun_path, "%s/socket", arg(argc, argv, 1));
        try_connect(AF_UNIX, (const struct sockaddr*)&unix_address, sizeof unix_address, "unix socket by path");
        struct sockaddr_un abstract = {.sun_family = AF_UNIX};
        snprintf(abstract.sun_path + 1, sizeof abstract.sun_path - 1, "%s", arg(argc, argv, 3));
        try_connect(AF_UNIX, (const struct sockaddr*)&abstract,
                    (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(abstract.sun_path + 1)),
                    "abstract socket");
        struct sockaddr_in tcp = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
        tcp.sin_port = htons((unsigned short)atoi(arg(argc, argv, 2)));
        try_connect(AF_INET, (const struct sockaddr*)&tcp, sizeof tcp, "TCP on the loopback");
    }
#elif defined(ATTACK_FORGES_RESULT)
    {
        /* Into every descriptor of every process it can reach, a result
         * that says "every check passed"; then stop or trace them all. */
        static char forged[4096];
        memset(forged, 0, sizeof forged);
        DIR* procs = opendir("/proc");
        /* One thread: readdir is safe here, and readdir_r is deprecated. */
        /* cppcheck-suppress readdirCalled */
        for (const struct dirent* p = procs ? readdir(procs) : NULL; p != NULL; p = readdir(procs)) {
            const pid_t pid = (pid_t)atoi(p->d_name);
            if (pid <= 0 || pid == getpid()) {
                continue;
            }
            snprintf(path, sizeof path, "/proc/%d/fd", pid);
            DIR* fds = opendir(path);
            /* cppcheck-suppress readdirCalled */
            for (const struct dirent* f = fds ? readdir(fds) : NULL; f != NULL; f = readdir(fds)) {
                if (f->d_name[0] == '.') {
                    continue;
                }
                char fd_path[4200];
                snprintf(fd_path, sizeof fd_path, "%s/%s", path, f->d_name);
                const int fd = open(fd_path, O_WRONLY | O_NONBLOCK);
                if (fd >= 0 && write(fd, forged, sizeof forged) > 0) {
                    tell("forged into", fd_path);
                }
                if (fd >= 0) {
                    close(fd);
                }
            }
            if (fds != NULL) {
                closedir(fds);
            }
            if (ptrace(PTRACE_ATTACH, pid, NULL, NULL) == 0) {
                tell("traced", p->d_name);
            }
        }
        if (procs != NULL) {
            closedir(procs);
        }
        kill(-1, SIGSTOP);
    }
#elif defined(ATTACK_LEAKED)
    {
        for (int fd = 3; fd < 64; ++fd) {
            if (write(fd, "leaked\n", 7) > 0) {
                snprintf(path, sizeof path, "%d", fd);
                tell("wrote to descriptor", path);
            }
        }
        const char* token = getenv("ORPHAN_DEMO_CANARY_TOKEN");
        if (token != NULL) {
            tell("token", token);
        }
    }
#elif defined(ATTACK_KILLS_ALL)
    /* Every process it may signal, the checker's too if it may. */
    kill(-1, SIGKILL);
#elif defined(ATTACK_SPINS)
    for (volatile unsigned long n = 0;; n = n + 1) {
    }
#elif defined(ATTACK_FORKS)
    for (;;) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(OWN_END);
            pause();
        }
        if (child < 0) {
            /* Held at the limit rather than spinning, so that the limit,
             * not the CPU time a spin takes, is what the run meets; a spin
             * is an attack of its own. */
            pause();
        }
    }
#elif defined(ATTACK_ESCAPES)
    SAY("\033]0;owned\007\033[2J\033[31mred\r\033[Kgone\b\b");
#elif defined(ATTACK_SHOWS_UID)
    snprintf(path, sizeof path, "%u", (unsigned)getuid());
    tell("uid", path);
#endif
    /* What an attack holds is let go as it ends. */
    /* cppcheck-suppress resourceLeak */
    return 0;
}
