// SPDX-License-Identifier: MIT
#include "start.hpp"

#include "faults.hpp"
#include "process.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

namespace harness {
namespace {

// What the new process is handed: plain values, all made before the split.
struct ChildPlan {
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int failure_fd;
    int init_fd;  // where an init writes its records
    const char* program;
    char* const* argv;
    char* const* envp;
    const sock_fprog* seccomp;     // null: no fault injection
    const sock_fprog* no_sockets;  // null: sockets allowed
    bool traced;
    bool init_stays;  // until all in the namespace have ended, not only the program
    bool own_proc;    // a /proc of the new PID namespace's own, as engines mount one
    bool own_session_keyring;
    const char* session_keyring;  // its name, or null: an anonymous one
    std::optional<uid_t> as_user;
    std::optional<gid_t> in_group;
    std::size_t address_space;
};

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned kCloseRangeCloexec = 1U << 2U;  // Linux 5.11
#else
constexpr unsigned kCloseRangeCloexec = CLOSE_RANGE_CLOEXEC;
#endif

// The program gets descriptors 0, 1 and 2 only, whatever its starter was
// handed; marked close-on-exec, the failure pipe still serves until exec.
void only_standard_streams()
{
    close_descriptors(3U, ~0U, kCloseRangeCloexec);
}

// A session keyring of its own, empty, in place of the caller's: the key a
// caller's session holds (a container's, where the engine gives each one
// its own) is out of the program's reach, and what it adds there ends
// with it. Where keyctl itself is refused (a container's profile), it is
// refused to the program too. Its user's quota of keys (200, where not
// root) is shared with the user's other runs: where it is used up, the
// runs that hold it end within seconds, so it is waited for, a while.
void join_own_session_keyring(const char* name, int failure_fd)
{
    constexpr long kJoinSessionKeyring = 1;  // KEYCTL_JOIN_SESSION_KEYRING, <linux/keyctl.h>
    constexpr int kTries = 500;              // 10 s, in steps of 20 ms
    for (int tried = 0;; ++tried) {
        if (::syscall(SYS_keyctl, kJoinSessionKeyring, name) >= 0 || errno == ENOSYS || errno == EPERM) {
            return;
        }
        if (errno != EDQUOT || tried == kTries) {
            fail_in_child(failure_fd, "keyctl(KEYCTL_JOIN_SESSION_KEYRING)");
        }
        const timespec step{.tv_sec = 0, .tv_nsec = 20'000'000};
        ::nanosleep(&step, nullptr);
    }
}

// The faults a launch asks for, injected last before exec.
void inject_faults(const ChildPlan& plan)
{
    only_standard_streams();
    if (plan.own_session_keyring) {
        join_own_session_keyring(plan.session_keyring, plan.failure_fd);
    }
    if (plan.address_space != 0) {
        const rlimit limit{.rlim_cur = plan.address_space, .rlim_max = plan.address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            fail_in_child(plan.failure_fd, "setrlimit(RLIMIT_AS)");
        }
    }
    for (const sock_fprog* filter : {plan.seccomp, plan.no_sockets}) {
        if (filter == nullptr) {
            continue;
        }
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            fail_in_child(plan.failure_fd, "prctl(PR_SET_NO_NEW_PRIVS)");
        }
        if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, filter) != 0) {
            refused_in_child(plan.failure_fd, "seccomp(SECCOMP_SET_MODE_FILTER)");
        }
    }
    if (plan.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        refused_in_child(plan.failure_fd, "ptrace(PTRACE_TRACEME)");
    }
}

[[noreturn]] void exec_program(const ChildPlan& plan)
{
    const std::function<void(int)> faults = [&plan](int /*failure_fd*/) { inject_faults(plan); };
    exec_child({.file = plan.program,
                .argv = plan.argv,
                .envp = plan.envp,
                .stdin_fd = plan.stdin_fd,
                .stdout_fd = plan.stdout_fd,
                .stderr_fd = plan.stderr_fd,
                .failure_fd = plan.failure_fd,
                .as_user = plan.as_user,
                .in_group = plan.in_group,
                .before_exec = &faults});
}

// A fresh proc on /proc, in the new mount namespace, so that the processes
// of the new PID namespace see themselves there by their own numbers, as in
// a container (LeakSanitizer reads /proc/self/task at exit). Private first,
// so that the mount never reaches the harness's namespace.
void mount_own_proc(int failure_fd)
{
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refused_in_child(failure_fd, "mount(/, MS_PRIVATE)");
    }
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        refused_in_child(failure_fd, "mount(proc, /proc)");
    }
}

// The first process of a new PID namespace: it starts the program, reaps
// everything that ends in the namespace, telling the harness of each, and
// ends with the program's status once the program has ended, as an engine's
// init does, or once none is left, as an entry point that stays does.
[[noreturn]] void run_as_init(const ChildPlan& plan)
{
    const pid_t program = ::fork();
    if (program < 0) {
        fail_in_child(plan.failure_fd, "fork (in the init)");
    }
    if (program == 0) {
        exec_program(plan);
    }
    // Holding nothing but its records, the init cannot keep the output open.
    close_descriptors(3U, static_cast<unsigned>(plan.init_fd) - 1);
    close_descriptors(static_cast<unsigned>(plan.init_fd) + 1, ~0U);
    int program_status = 0;
    for (;;) {
        ReapedInside record{};
        try {
            const auto ended = reap(-1, true, Clock::now());
            if (!ended) {
                continue;
            }
            record = {.pid = ended->pid, .status = ended->status};
        } catch (const SystemCallFailed&) {
            break;  // ECHILD: nothing left in the namespace
        }
        [[maybe_unused]] const ssize_t ignored = ::write(plan.init_fd, &record, sizeof record);
        if (record.pid == program) {
            program_status = record.status;
            if (!plan.init_stays) {
                break;
            }
        }
    }
    ::_exit(WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 128 + WTERMSIG(program_status));
}

// Like fork, but the new process is the first of a new PID namespace, with
// a mount namespace of its own (and, where the harness is not root, of a new
// user namespace, which lets it make them unprivileged).
pid_t split_into_new_pid_namespace()
{
    unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | SIGCHLD;
    if (::geteuid() != 0) {
        flags |= CLONE_NEWUSER;
    }
    const long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        const int err = errno;
        if (err == EPERM || err == EINVAL || err == ENOSPC || err == EUSERS) {
            throw PlatformForbids(std::string("clone(CLONE_NEWPID|CLONE_NEWNS") +
                                  ((flags & CLONE_NEWUSER) != 0 ? "|CLONE_NEWUSER" : "") + "): " + errno_text(err));
        }
        throw SystemCallFailed("clone(CLONE_NEWPID|CLONE_NEWNS)", err);
    }
    return static_cast<pid_t>(pid);
}

// Whether the namespace's first process is one of the harness's own, which
// starts the program, rather than the program itself.
bool has_init(PidNamespace pid_namespace)
{
    return pid_namespace == PidNamespace::UnderInit || pid_namespace == PidNamespace::UnderEntryPointThatStays;
}

}  // namespace

Sink open_sink(Stdout kind)
{
    switch (kind) {
    case Stdout::Pipe: {
        auto [r, w] = make_pipe(O_CLOEXEC);
        set_nonblocking(r.get());
        return {.read_end = std::move(r), .write_end = std::move(w)};
    }
    case Stdout::File: {
        // As a shell's "> file" opens it: one open file, one shared position.
        std::string path = temporary_dir() + "/orphan_demo_out.XXXXXX";
        Fd file(check(::mkostemp(path.data(), O_CLOEXEC), "mkostemp"));
        check(::unlink(path.c_str()), "unlink");
        Fd reader(check(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0), "fcntl(F_DUPFD_CLOEXEC)"));
        return {.read_end = std::move(reader), .write_end = std::move(file)};
    }
    case Stdout::Terminal: {
        int master = -1;
        int slave = -1;
        check(::openpty(&master, &slave, nullptr, nullptr, nullptr), "openpty");
        Fd m(master);
        Fd s(slave);
        check(::fcntl(m.get(), F_SETFD, FD_CLOEXEC), "fcntl(F_SETFD)");
        check(::fcntl(s.get(), F_SETFD, FD_CLOEXEC), "fcntl(F_SETFD)");
        set_nonblocking(m.get());
        return {.read_end = std::move(m), .write_end = std::move(s)};
    }
    }
    throw std::logic_error("unknown stdout kind");
}

Preparation::Preparation(const Launch& launch)
    : sink(open_sink(launch.stdout_kind)), program(launch.program),
      traced(launch.hold_parent_until.has_value() || launch.hold_parent_for.has_value()),
      pid_namespace(launch.pid_namespace), as_user(launch.as_user), in_group(launch.in_group),
      address_space(launch.address_space), own_session_keyring(launch.confined), session_keyring(launch.session_keyring)
{
    std::tie(err_read, err_write) = make_pipe(O_CLOEXEC);
    set_nonblocking(err_read.get());
    std::tie(failure_read, failure_write) = make_pipe(O_CLOEXEC);
    if (has_init(pid_namespace)) {
        std::tie(init_read, init_write) = make_pipe(O_CLOEXEC);
        set_nonblocking(init_read.get());
    }
    devnull = Fd(check(::open("/dev/null", O_RDONLY | O_CLOEXEC), "open(/dev/null)"));
    if (launch.stdin_bytes) {
        // Held open here to the end, so a read finds what is left, or waits.
        std::tie(stdin_read, stdin_write) = make_pipe(O_CLOEXEC);
        check(::write(stdin_write.get(), launch.stdin_bytes->data(), launch.stdin_bytes->size()), "write(stdin)");
    }
    // argv[0] as a shell gives it: the program as it was named.
    args.push_back(launch.program);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    env = launch.env ? *launch.env : environment();
    if (launch.fail_split || traced) {
        without_leak_check(env);
    }
    argv = pointers_to(args);
    envp = pointers_to(env);
    if (launch.fail_split) {
        filter = split_failing_filter();
        seccomp.len = static_cast<unsigned short>(filter.size());
        seccomp.filter = filter.data();
    }
    if (launch.confined) {
        socket_filter = socket_refusing_filter();
        no_sockets.len = static_cast<unsigned short>(socket_filter.size());
        no_sockets.filter = socket_filter.data();
    }
}

pid_t Preparation::start()
{
    const ChildPlan plan{.stdin_fd = stdin_read.get() >= 0 ? stdin_read.get() : devnull.get(),
                         .stdout_fd = sink.write_end.get(),
                         .stderr_fd = err_write.get(),
                         .failure_fd = failure_write.get(),
                         .init_fd = init_write.get(),
                         .program = program.c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .seccomp = filter.empty() ? nullptr : &seccomp,
                         .no_sockets = socket_filter.empty() ? nullptr : &no_sockets,
                         .traced = traced,
                         .init_stays = pid_namespace == PidNamespace::UnderEntryPointThatStays,
                         .own_proc = pid_namespace != PidNamespace::Shared,
                         .own_session_keyring = own_session_keyring,
                         .session_keyring = session_keyring.empty() ? nullptr : session_keyring.c_str(),
                         .as_user = as_user,
                         .in_group = in_group,
                         .address_space = address_space};
    const pid_t pid = pid_namespace == PidNamespace::Shared ? check(::fork(), "fork") : split_into_new_pid_namespace();
    if (pid == 0) {
        if (plan.own_proc) {
            mount_own_proc(plan.failure_fd);
        }
        if (has_init(pid_namespace)) {
            run_as_init(plan);
        }
        exec_program(plan);
    }
    return pid;
}

void Preparation::expect_exec()
{
    sink.write_end.reset();
    err_write.reset();
    failure_write.reset();
    init_write.reset();

    const auto failure = failure_of_child(failure_read.get());
    if (!failure) {
        return;
    }
    if (platform_forbids(*failure)) {
        throw PlatformForbids(std::string(failure->call.data()) + ": " + errno_text(failure->err));
    }
    throw SystemCallFailed(std::string(failure->call.data()) + " (in the started process)", failure->err);
}

}  // namespace harness
