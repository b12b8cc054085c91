#include "harness.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

namespace harness {
namespace {

std::string errno_text(int err)
{
    const char* name = strerrorname_np(err);
    return std::string(name != nullptr ? name : "errno " + std::to_string(err)) + " (" + std::strerror(err) + ")";
}

template <typename T>
T check(T result, const char* call)
{
    if (result == T(-1)) {
        throw SystemCallFailed(call, errno);
    }
    return result;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

std::pair<Fd, Fd> make_pipe(int flags)
{
    std::array<int, 2> ends{};
    check(::pipe2(ends.data(), flags), "pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

// Where the program's standard output goes, and where the harness reads it.
struct Sink {
    Fd read_end;
    Fd write_end;  // becomes the program's fd 1
};

Sink open_sink(Stdout kind)
{
    switch (kind) {
    case Stdout::Pipe: {
        auto [r, w] = make_pipe(O_CLOEXEC);
        check(::fcntl(r.get(), F_SETFL, O_NONBLOCK), "fcntl(F_SETFL)");
        return {std::move(r), std::move(w)};
    }
    case Stdout::File: {
        // As a shell's "> file" opens it: one open file, one shared position.
        std::string path = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
        path += "/orphan_demo_out.XXXXXX";
        Fd file(check(::mkostemp(path.data(), O_CLOEXEC), "mkostemp"));
        check(::unlink(path.c_str()), "unlink");
        Fd reader(check(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0), "fcntl(F_DUPFD_CLOEXEC)"));
        return {std::move(reader), std::move(file)};
    }
    case Stdout::Terminal: {
        int master = -1;
        int slave = -1;
        check(::openpty(&master, &slave, nullptr, nullptr, nullptr), "openpty");
        Fd m(master);
        Fd s(slave);
        check(::fcntl(m.get(), F_SETFD, FD_CLOEXEC), "fcntl(F_SETFD)");
        check(::fcntl(s.get(), F_SETFD, FD_CLOEXEC), "fcntl(F_SETFD)");
        check(::fcntl(m.get(), F_SETFL, O_NONBLOCK), "fcntl(F_SETFL)");
        return {std::move(m), std::move(s)};
    }
    }
    throw std::logic_error("unknown stdout kind");
}

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Answers every call that makes a new process with EAGAIN, as the kernel
// does at the limit on processes; everything else is allowed. Calls under
// another architecture's numbering pass: this injects a fault, it is no jail.
std::vector<sock_filter> split_failing_filter()
{
    // cppcheck-suppress knownConditionTrueFalse ; true only where no architecture is known
    if (kAuditArch == 0) {
        throw PlatformForbids("no seccomp architecture is known for this build");
    }
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::vector<long> splits = {
        SYS_clone,
#ifdef SYS_clone3
        SYS_clone3,
#endif
#ifdef SYS_fork
        SYS_fork,
#endif
#ifdef SYS_vfork
        SYS_vfork,
#endif
    };
    for (const long nr : splits) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

// What the started process reports through a close-on-exec pipe when it
// fails before the program runs; a successful exec closes the pipe unwritten.
struct ChildFailure {
    int err;
    std::array<char, 48> call;
};

// What the child is handed: plain values, all made before the split.
struct ChildPlan {
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int failure_fd;
    const char* program;
    char* const* argv;
    char* const* envp;
    const sock_fprog* seccomp;  // null: no fault injection
    bool traced;
};

[[noreturn]] void fail_in_child(int failure_fd, const char* call)
{
    ChildFailure failure{errno, {}};
    std::strncpy(failure.call.data(), call, failure.call.size() - 1);
    [[maybe_unused]] const ssize_t ignored = ::write(failure_fd, &failure, sizeof failure);
    ::_exit(127);
}

[[noreturn]] void start_in_child(const ChildPlan& plan)
{
    if (::setpgid(0, 0) != 0) {
        fail_in_child(plan.failure_fd, "setpgid");
    }
    if (::dup2(plan.stdin_fd, 0) < 0 || ::dup2(plan.stdout_fd, 1) < 0 || ::dup2(plan.stderr_fd, 2) < 0) {
        fail_in_child(plan.failure_fd, "dup2");
    }
    if (plan.seccomp != nullptr) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            fail_in_child(plan.failure_fd, "prctl(PR_SET_NO_NEW_PRIVS)");
        }
        if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, plan.seccomp) != 0) {
            fail_in_child(plan.failure_fd, "seccomp(SECCOMP_SET_MODE_FILTER)");
        }
    }
    if (plan.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        fail_in_child(plan.failure_fd, "ptrace(PTRACE_TRACEME)");
    }
    ::execve(plan.program, plan.argv, plan.envp);
    fail_in_child(plan.failure_fd, "execve");
}

bool is_forbidden(const ChildFailure& failure)
{
    const std::string_view call(failure.call.data());
    const bool facility = call.rfind("seccomp", 0) == 0 || call.rfind("ptrace", 0) == 0;
    return facility && (failure.err == EPERM || failure.err == EACCES || failure.err == ENOSYS);
}

std::vector<std::string> environment_for(const Launch& launch)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    if (launch.fail_split || launch.hold_parent_until) {
        // LeakSanitizer checks at exit from a thread it clones, which then
        // attaches with ptrace: it cannot work where clone is blocked or the
        // process is traced already, and it would change the exit status.
        auto asan =
            std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
        if (asan == env.end()) {
            env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        } else {
            *asan += ":detect_leaks=0";
        }
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(), [](std::string& s) { return s.data(); });
    return pointers;
}

// Kills the started process's group and reaps every child of the harness,
// unless the run has already seen them all end.
class GroupReaper {
public:
    explicit GroupReaper(pid_t group) : group_(group) {}
    GroupReaper(const GroupReaper&) = delete;
    GroupReaper& operator=(const GroupReaper&) = delete;
    GroupReaper(GroupReaper&&) = delete;
    GroupReaper& operator=(GroupReaper&&) = delete;
    ~GroupReaper()
    {
        if (!armed_) {
            return;
        }
        ::kill(-group_, SIGKILL);
        ::kill(group_, SIGKILL);  // in case it never got its own group
        while (::waitpid(-1, nullptr, __WALL) > 0 || errno == EINTR) {
        }
    }
    void disarm() { armed_ = false; }

private:
    pid_t group_;
    bool armed_ = true;
};

// Holds the traced started process at its split: the new child is detached
// at its first stop and runs free, while the parent waits at its fork event
// until release() lets it go on.
class SplitHold {
public:
    explicit SplitHold(pid_t started) : started_(started) {}

    void on_stop(pid_t pid, int status)
    {
        const int sig = WSTOPSIG(status);
        const int event = status >> 16;
        if (pid != started_) {
            // The new child's first stop under auto-attach: let it go.
            check(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), "ptrace(PTRACE_DETACH)");
            return;
        }
        if (!options_set_ && sig == SIGTRAP) {  // the stop after execve
            const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
            if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) {
                const int err = errno;
                if (err == EPERM) {
                    throw PlatformForbids("ptrace(PTRACE_SETOPTIONS): " + errno_text(err));
                }
                throw SystemCallFailed("ptrace(PTRACE_SETOPTIONS)", err);
            }
            options_set_ = true;
            resume(0);
            return;
        }
        if (sig == SIGTRAP &&
            (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE)) {
            holding_ = true;
            return;
        }
        resume(sig == SIGTRAP ? 0 : sig);  // pass any other signal on
    }

    [[nodiscard]] bool holding() const { return holding_; }

    void release()
    {
        holding_ = false;
        resume(0);
    }

private:
    void resume(int sig) const
    {
        check(::ptrace(PTRACE_CONT, started_, nullptr, static_cast<long>(sig)), "ptrace(PTRACE_CONT)");
    }

    pid_t started_;
    bool options_set_ = false;
    bool holding_ = false;
};

// Reads what is ready; returns false once the writers are all gone.
bool drain(int fd, std::string& into)
{
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            into.append(buf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return true;
        }
        if (errno == EIO) {  // a pseudo-terminal whose slave is closed everywhere
            return false;
        }
        throw SystemCallFailed("read", errno);
    }
}

void read_file_from(int fd, std::string& into)
{
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(into.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        check(n, "pread");
        if (n == 0) {
            return;
        }
        into.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Everything the started process needs, made and owned here, so that the
// child only makes system calls between fork and exec.
struct Preparation {
    explicit Preparation(const Launch& launch)
        : sink(open_sink(launch.stdout_kind)), program(launch.program), env(environment_for(launch)),
          traced(launch.hold_parent_until.has_value())
    {
        std::tie(err_read, err_write) = make_pipe(O_CLOEXEC);
        check(::fcntl(err_read.get(), F_SETFL, O_NONBLOCK), "fcntl(F_SETFL)");
        std::tie(failure_read, failure_write) = make_pipe(O_CLOEXEC);
        devnull = Fd(check(::open("/dev/null", O_RDONLY | O_CLOEXEC), "open(/dev/null)"));
        args.insert(args.end(), launch.args.begin(), launch.args.end());
        argv = pointers_to(args);
        envp = pointers_to(env);
        if (launch.fail_split) {
            filter = split_failing_filter();
            seccomp.len = static_cast<unsigned short>(filter.size());
            seccomp.filter = filter.data();
        }
    }

    [[nodiscard]] ChildPlan plan() const
    {
        return {devnull.get(),   sink.write_end.get(), err_write.get(), failure_write.get(),
                program.c_str(), argv.data(),          envp.data(),     filter.empty() ? nullptr : &seccomp,
                traced};
    }

    void close_child_ends()
    {
        sink.write_end.reset();
        err_write.reset();
        failure_write.reset();
    }

    Sink sink;
    Fd err_read, err_write, failure_read, failure_write, devnull;
    std::string program;
    std::vector<std::string> args{"orphan_demo"};
    std::vector<std::string> env;
    std::vector<char*> argv, envp;
    std::vector<sock_filter> filter;
    sock_fprog seccomp{};
    bool traced;
};

// Returns once the started process has executed the program, or throws what
// it reported instead.
void expect_exec(int failure_fd)
{
    ChildFailure failure{};
    ssize_t got = 0;
    do {
        got = ::read(failure_fd, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    check(got, "read(failure pipe)");
    if (got == 0) {
        return;
    }
    if (is_forbidden(failure)) {
        throw PlatformForbids(std::string(failure.call.data()) + ": " + errno_text(failure.err));
    }
    throw SystemCallFailed(std::string(failure.call.data()) + " (in the started process)", failure.err);
}

// Watches a run from the split until its output is closed and the started
// process and every orphan it left have been reaped.
class Watch {
public:
    Watch(const Launch& launch, Outcome& run, int out_fd, int err_fd, Clock::time_point launched)
        : launch_(launch), run_(run), out_fd_(out_fd), err_fd_(err_fd), launched_(launched),
          out_is_file_(launch.stdout_kind == Stdout::File), out_open_(!out_is_file_)
    {
        if (launch.hold_parent_until) {
            hold_.emplace(run.started_pid);
        }
    }

    void until_all_ended()
    {
        const auto deadline = launched_ + launch_.bound;
        while (out_open_ || err_open_ || children_left_) {
            if (Clock::now() > deadline) {
                throw std::runtime_error("harness: the run outlived its bound; output so far: \"" + run_.out + "\"");
            }
            wait_for_output();
            read_output();
            reap_ready();
            if (hold_ && hold_->holding() && run_.out.find(*launch_.hold_parent_until) != std::string::npos) {
                hold_->release();
            }
        }
        // A file has no end to wait for: whatever is in it now is all there is.
        read_output();
    }

private:
    void wait_for_output() const
    {
        std::array<pollfd, 2> fds{};
        nfds_t nfds = 0;
        if (out_open_) {
            fds.at(nfds++) = {out_fd_, POLLIN, 0};
        }
        if (err_open_) {
            fds.at(nfds++) = {err_fd_, POLLIN, 0};
        }
        constexpr int kTickMs = 10;  // how often a file and the processes are looked at
        if (::poll(fds.data(), nfds, kTickMs) < 0 && errno != EINTR) {
            throw SystemCallFailed("poll", errno);
        }
    }

    void read_output()
    {
        const auto size_before = run_.out.size();
        if (out_is_file_) {
            read_file_from(out_fd_, run_.out);
        } else if (out_open_) {
            out_open_ = drain(out_fd_, run_.out);
        }
        if (err_open_) {
            err_open_ = drain(err_fd_, run_.err);
        }
        if (run_.out.size() != size_before) {
            run_.arrivals.push_back({since_launch(), run_.out.size()});
        }
    }

    void reap_ready()
    {
        for (;;) {
            int status = 0;
            const pid_t reaped = ::waitpid(-1, &status, WNOHANG | __WALL);
            if (reaped == 0) {
                return;
            }
            if (reaped > 0) {
                on_reaped(reaped, status);
            } else if (errno == ECHILD) {
                // The parent re-parents its orphans before it can be reaped,
                // so once it has been, no children means none are left.
                children_left_ = !started_ended_;
                return;
            } else if (errno != EINTR) {
                throw SystemCallFailed("waitpid", errno);
            }
        }
    }

    void on_reaped(pid_t pid, int status)
    {
        if (WIFSTOPPED(status) && hold_) {
            hold_->on_stop(pid, status);
        } else if (pid == run_.started_pid) {
            run_.started = {pid, status, since_launch()};
            started_ended_ = true;
        } else {
            run_.adopted.push_back({pid, status, since_launch()});
        }
    }

    [[nodiscard]] Clock::duration since_launch() const { return Clock::now() - launched_; }

    const Launch& launch_;
    Outcome& run_;
    int out_fd_;
    int err_fd_;
    Clock::time_point launched_;
    bool out_is_file_;
    bool out_open_;
    bool err_open_ = true;
    bool started_ended_ = false;
    bool children_left_ = true;
    std::optional<SplitHold> hold_;
};

}  // namespace

SystemCallFailed::SystemCallFailed(const std::string& call, int err)
    : std::runtime_error("harness: " + call + " failed: " + errno_text(err))
{
}

const char* name_of(Stdout kind)
{
    switch (kind) {
    case Stdout::Pipe:
        return "Pipe";
    case Stdout::File:
        return "File";
    case Stdout::Terminal:
        return "Terminal";
    }
    return "Unknown";
}

std::optional<Clock::duration> Outcome::arrival_of(std::string_view text) const
{
    const auto pos = out.find(text);
    if (pos == std::string::npos) {
        return std::nullopt;
    }
    const auto end = pos + text.size();
    const auto it = std::find_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) { return a.size >= end; });
    return it->at;
}

std::string describe_status(int status)
{
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(WTERMSIG(status)));
    }
    return "status " + std::to_string(status);
}

Outcome run_under_subreaper(const Launch& launch)
{
    check(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "prctl(PR_SET_CHILD_SUBREAPER)");
    Preparation prep(launch);

    Outcome run;
    run.adopter_pid = ::getpid();
    const auto launched = Clock::now();
    const pid_t pid = check(::fork(), "fork");
    if (pid == 0) {
        start_in_child(prep.plan());
    }
    GroupReaper reaper(pid);
    run.started_pid = pid;
    // Also from this side, so the group exists before anything signals it.
    if (::setpgid(pid, pid) != 0 && errno != EACCES) {
        throw SystemCallFailed("setpgid", errno);
    }
    prep.close_child_ends();
    expect_exec(prep.failure_read.get());

    Watch(launch, run, prep.sink.read_end.get(), prep.err_read.get(), launched).until_all_ended();
    reaper.disarm();
    return run;
}

}  // namespace harness
