// SPDX-License-Identifier: MIT
#include "sandbox.hpp"

#include "contain.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

namespace check {
namespace {

using harness::Clock;
using harness::Fd;

// Exit statuses of a worker, where its run left no result.
constexpr int kWorkerOverran = 10;
constexpr int kAdopterKilled = 11;

// The checker's own processes in a run, beside the program's: the
// namespace's first process and the one that starts the program.
constexpr int kOwnProcesses = 3;

// Set where the checker is asked to stop (SIGINT, SIGTERM, SIGHUP): the
// checker passes it on to its workers, and each ends its run as at its bound.
volatile std::sig_atomic_t stop_asked = 0;

extern "C" void on_stop(int /*sig*/)
{
    stop_asked = 1;
}

// User IDs for programs run as root: far above any a system hands out, one
// range a checker process, one ID a run.
constexpr uid_t kFirstUid = 2'000'000'000;

uid_t uid_for_run(unsigned run)
{
    const auto checker = static_cast<uid_t>(::getpid()) & 0xFFFFFU;
    return kFirstUid + (checker << 10U) + (run & 0x3FFU);
}

void sleep_a_tick()
{
    const timespec tick{.tv_sec = 0, .tv_nsec = 5'000'000};
    ::nanosleep(&tick, nullptr);
}

// --- The result of a run, as a worker sends it. ---

class Writer {
public:
    void number(std::int64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void text(std::string_view t)
    {
        number(static_cast<std::int64_t>(t.size()));
        bytes_.append(t);
    }
    void duration(Clock::duration d) { number(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }
    void exit(const harness::Exit& e)
    {
        number(e.pid);
        number(e.status);
        duration(e.at);
        number(e.cpu.count());
    }
    [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t number()
    {
        std::int64_t n = 0;
        if (bytes_.size() < sizeof n) {
            throw std::runtime_error("a run's result was cut short");
        }
        std::memcpy(&n, bytes_.data(), sizeof n);
        bytes_.remove_prefix(sizeof n);
        return n;
    }
    std::string text()
    {
        const auto size = static_cast<std::size_t>(number());
        if (bytes_.size() < size) {
            throw std::runtime_error("a run's result was cut short");
        }
        std::string t(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return t;
    }
    Clock::duration duration() { return std::chrono::nanoseconds(number()); }
    harness::Exit exit()
    {
        harness::Exit e{};
        e.pid = static_cast<pid_t>(number());
        e.status = static_cast<int>(number());
        e.at = duration();
        e.cpu = std::chrono::microseconds(number());
        return e;
    }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

std::string encode(const RunResult& r)
{
    Writer w;
    w.number(static_cast<std::int64_t>(r.status));
    w.text(r.why);
    w.number(r.ended_early ? 1 : 0);
    w.text(r.ended_early.value_or(""));
    const harness::Outcome& o = r.outcome;
    w.number(o.started_pid);
    w.number(o.adopter_pid);
    w.text(o.out);
    w.text(o.err);
    w.number(static_cast<std::int64_t>(o.arrivals.size()));
    for (const auto& a : o.arrivals) {
        w.duration(a.at);
        w.number(static_cast<std::int64_t>(a.size));
    }
    w.number(o.out_closed_at ? 1 : 0);
    w.duration(o.out_closed_at.value_or(Clock::duration{}));
    w.exit(o.started);
    w.number(static_cast<std::int64_t>(o.adopted.size()));
    for (const auto& e : o.adopted) {
        w.exit(e);
    }
    w.number(o.output_cut ? 1 : 0);
    return w.bytes();
}

RunResult decode(std::string_view bytes)
{
    Reader r(bytes);
    RunResult result;
    result.status = static_cast<RunResult::Status>(r.number());
    result.why = r.text();
    const bool early = r.number() != 0;
    std::string early_why = r.text();
    if (early) {
        result.ended_early = std::move(early_why);
    }
    harness::Outcome& o = result.outcome;
    o.started_pid = static_cast<pid_t>(r.number());
    o.adopter_pid = static_cast<pid_t>(r.number());
    o.out = r.text();
    o.err = r.text();
    for (auto n = r.number(); n > 0; --n) {
        const auto at = r.duration();
        o.arrivals.push_back({.at = at, .size = static_cast<std::size_t>(r.number())});
    }
    const bool closed = r.number() != 0;
    const auto closed_at = r.duration();
    if (closed) {
        o.out_closed_at = closed_at;
    }
    o.started = r.exit();
    for (auto n = r.number(); n > 0; --n) {
        o.adopted.push_back(r.exit());
    }
    o.output_cut = r.number() != 0;
    if (!r.empty()) {
        throw std::runtime_error("a run's result is longer than it should be");
    }
    return result;
}

void write_all(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// --- Inside a worker. ---

struct RunPlan {
    harness::Launch launch;
    RunKind kind;
    Containment containment;
    uid_t uid;  // where root
};

void set_limit(int resource, rlim_t value)
{
    const rlimit limit{.rlim_cur = value, .rlim_max = value};
    harness::check(::setrlimit(resource, &limit), "setrlimit");
}

// How many processes `uid` has now, threads counted, as the kernel counts
// them against RLIMIT_NPROC.
rlim_t processes_of(uid_t uid)
{
    rlim_t count = 0;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        bool mine = false;
        long threads = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:")) {
                mine = static_cast<uid_t>(std::stoul(line.substr(4))) == uid;
            } else if (line.starts_with("Threads:")) {
                threads = std::stol(line.substr(8));
            }
        }
        if (mine) {
            count += static_cast<rlim_t>(threads);
        }
    }
    return count;
}

// The limits of one run. Where the count of processes is the run's own (a
// user ID of its own, or a user namespace made before the limit is set), the
// limit is the run's; otherwise it is over the user's processes: those the
// user had when the checker started, and room for all the runs of one
// program, which is checked alone.
void limit_run(const Containment& containment)
{
    const rlim_t processes = kProcessLimit + kOwnProcesses;
    set_limit(RLIMIT_NPROC,
              containment.shared_count() ? containment.user_processes + (kRunKinds * processes) : processes);
    set_limit(RLIMIT_CPU, kCpuSeconds);
    set_limit(RLIMIT_FSIZE, kFileLimit);
    set_limit(RLIMIT_CORE, 0);
    harness::check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl(PR_SET_NO_NEW_PRIVS)");
}

void become(uid_t uid)
{
    harness::check(::setgroups(0, nullptr), "setgroups");
    harness::check(::setresgid(uid, uid, uid), "setresgid");
    harness::check(::setresuid(uid, uid, uid), "setresuid");
}

// Dies with its parent: set after any change of user, which clears it.
void die_with(pid_t parent)
{
    harness::check(::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0), "prctl(PR_SET_PDEATHSIG)");
    if (::getppid() != parent) {
        ::_exit(kAdopterKilled);
    }
}

// Starts the program and sends what it came to; never returns.
[[noreturn]] void run_and_report(const RunPlan& plan, int result_fd, bool as_subreaper)
{
    RunResult result;
    try {
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && ::access(tmp, W_OK | X_OK) != 0) {
            ::unsetenv("TMPDIR");
        }
        auto contained = harness::run_contained(plan.launch, as_subreaper);
        result.status = RunResult::Status::Done;
        result.outcome = std::move(contained.outcome);
        result.ended_early = std::move(contained.ended_early);
    } catch (const harness::PlatformForbids& forbidden) {
        result.status = RunResult::Status::NotRunHere;
        result.why = forbidden.what();
    } catch (const harness::SystemCallFailed& failed) {
        // Where the count of processes is the user's, the program's other
        // runs can use it up before this one starts it.
        result.status = failed.error == EAGAIN && plan.containment.shared_count() ? RunResult::Status::Done
                                                                                  : RunResult::Status::CheckerFault;
        result.why = failed.what();
        if (result.status == RunResult::Status::Done) {
            result.ended_early = "the program could not be started: the user's limit on processes was reached, "
                                 "by this program's processes in its other runs";
        }
    } catch (const std::exception& broke) {
        result.status = RunResult::Status::CheckerFault;
        result.why = broke.what();
    }
    write_all(result_fd, encode(result));
    ::_exit(0);
}

// The first process of the run's namespaces: it mounts their /proc, takes
// the run's user and limits, starts the one that starts the program, and
// adopts what that one does not (everything, where the namespace's first
// process is the adopter under test). Its end ends the namespace.
[[noreturn]] void run_as_first(const RunPlan& plan, int result_fd, int sync_fd)
{
    char go = 0;
    while (::read(sync_fd, &go, 1) < 0 && errno == EINTR) {
    }
    ::close(sync_fd);
    try {
        harness::check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "mount(/, MS_PRIVATE)");
        harness::check(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), "mount(proc)");
        if (plan.containment.root) {
            become(plan.uid);
        }
        // Its parent is outside the namespace, so it sees 0.
        harness::check(::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0), "prctl(PR_SET_PDEATHSIG)");
        limit_run(plan.containment);
    } catch (const std::exception& broke) {
        RunResult result;
        result.status = RunResult::Status::NotRunHere;
        result.why = std::string("the run's namespaces could not be set up: ") + broke.what();
        write_all(result_fd, encode(result));
        ::_exit(0);
    }
    const pid_t starter = ::fork();
    if (starter == 0) {
        run_and_report(plan, result_fd, plan.kind != RunKind::InitAdopts);
    }
    ::close(result_fd);
    int status = 0;
    for (;;) {
        int s = 0;
        const pid_t ended = ::waitpid(-1, &s, 0);
        if (ended < 0 && errno == EINTR) {
            continue;
        }
        if (ended == starter || ended < 0) {
            status = s;
            break;
        }
    }
    ::_exit(WIFSIGNALED(status) ? kAdopterKilled : 0);
}

unsigned long namespace_flags(bool root)
{
    unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | SIGCHLD;
    if (!root) {
        flags |= CLONE_NEWUSER;
    }
    return flags;
}

void write_file(const std::string& path, const std::string& text)
{
    const Fd fd(harness::check(::open(path.c_str(), O_WRONLY | O_CLOEXEC), "open(/proc/PID/*_map)"));
    harness::check(::write(fd.get(), text.data(), text.size()), "write(/proc/PID/*_map)");
}

// Splits into the first process of new namespaces, which waits on `sync`
// until its user namespace has its maps (the user's own IDs, as themselves).
pid_t clone_into_namespaces(bool root, const std::function<void(int)>& first)
{
    auto [sync_read, sync_write] = harness::make_pipe(O_CLOEXEC);
    const long pid = ::syscall(SYS_clone, namespace_flags(root), nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw harness::SystemCallFailed(
            "clone(CLONE_NEWPID|CLONE_NEWNS|CLONE_NEWNET" + std::string(root ? "" : "|CLONE_NEWUSER") + ")", errno);
    }
    if (pid == 0) {
        sync_write.reset();
        first(sync_read.get());
        ::_exit(0);
    }
    try {
        if (!root) {
            const std::string proc = "/proc/" + std::to_string(pid);
            write_file(proc + "/setgroups", "deny");
            write_file(proc + "/uid_map", std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1");
            write_file(proc + "/gid_map", std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1");
        }
    } catch (...) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        throw;
    }
    harness::check(::write(sync_write.get(), "g", 1), "write(sync)");
    return static_cast<pid_t>(pid);
}

// Every process of `uid` killed, as a process of that user kills them all.
void end_everything_of(uid_t uid)
{
    const pid_t killer = ::fork();
    if (killer == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(1);
        }
        // A few rounds: a zombie, which the worker reaps, still counts as signalled.
        for (int round = 0; round < 20 && ::kill(-1, SIGKILL) == 0; ++round) {
            sleep_a_tick();
        }
        ::_exit(0);
    }
    if (killer > 0) {
        ::waitpid(killer, nullptr, 0);
    }
}

// The worker of one run: it makes the run's process (the namespaces' first,
// or the one that starts the program), ends it at the run's bound, ends
// whatever it adopted, and exits with how the run ended where the run could
// not say so itself.
[[noreturn]] void work(const RunPlan& plan, int result_fd, pid_t checker)
{
    try {
        die_with(checker);
        // A session of its own is a scheduling group of its own where the
        // kernel groups by session (autogroup): a run that spins, or forks
        // without end, then shares the processors with the others as one.
        harness::check(::setsid(), "setsid");
        harness::become_subreaper();
        harness::check(::chdir("/"), "chdir(/)");
        const pid_t worker = ::getpid();
        pid_t run = 0;
        if (plan.containment.namespaces) {
            run = clone_into_namespaces(plan.containment.root, [&](int sync) { run_as_first(plan, result_fd, sync); });
        } else {
            run = harness::check(::fork(), "fork");
            if (run == 0) {
                if (plan.containment.root) {
                    become(plan.uid);
                }
                die_with(worker);
                limit_run(plan.containment);
                run_and_report(plan, result_fd, true);
            }
        }
        ::close(result_fd);
        const auto deadline = Clock::now() + kRunBound;
        int status = 0;
        bool overran = false;
        for (;;) {
            const pid_t ended = ::waitpid(run, &status, WNOHANG);
            if (ended == run) {
                break;
            }
            if ((Clock::now() > deadline || stop_asked != 0) && !overran) {
                overran = true;
                ::kill(run, SIGKILL);
            }
            sleep_a_tick();
        }
        harness::end_every_child();
        if (!plan.containment.namespaces && plan.containment.root) {
            end_everything_of(plan.uid);
            harness::end_every_child();
        }
        if (overran) {
            ::_exit(kWorkerOverran);
        }
        ::_exit(WIFSIGNALED(status) ? kAdopterKilled : WEXITSTATUS(status));
    } catch (const std::exception& broke) {
        RunResult result;
        result.status = RunResult::Status::CheckerFault;
        result.why = broke.what();
        write_all(result_fd, encode(result));
        harness::end_every_child();
        ::_exit(0);
    }
}

// --- In the checker. ---

struct Pending {
    std::size_t job;
    RunKind kind;
    pid_t worker;
    Fd read;
    std::string bytes;
    bool open = true;
    std::optional<int> status;
    Clock::time_point started;
};

// What a worker sent, unless it was cut short.
std::optional<RunResult> whole_result(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    try {
        return decode(bytes);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the worker's status tells why
    }
}

RunResult result_of(const Pending& p)
{
    if (auto sent = whole_result(p.bytes)) {
        return std::move(*sent);
    }
    RunResult result;
    result.status = RunResult::Status::Done;
    const int status = p.status.value_or(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerOverran) {
        result.ended_early = "the run was still going " + std::to_string(kRunBound.count()) +
                             " s after its start, and was ended with everything it started";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kAdopterKilled) {
        result.ended_early = "the checker's process that started the program and adopts its orphans was killed: "
                             "a program must not signal processes it did not start";
    } else {
        result.status = RunResult::Status::CheckerFault;
        result.why = "a worker of the checker's ended with no result: " + harness::describe_status(status);
    }
    return result;
}

}  // namespace

Containment probe_containment()
{
    Containment c;
    c.root = ::geteuid() == 0;
    c.user_processes = processes_of(::getuid());
    try {
        const pid_t probe = clone_into_namespaces(c.root, [](int sync) {
            char go = 0;
            while (::read(sync, &go, 1) < 0 && errno == EINTR) {
            }
            const bool mounted = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                 ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
            ::_exit(mounted ? 0 : 1);
        });
        int status = 0;
        while (::waitpid(probe, &status, 0) < 0 && errno == EINTR) {
        }
        c.namespaces = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!c.namespaces) {
            c.why_not = "a /proc of a new PID namespace's own could not be mounted";
        }
    } catch (const std::exception& refused) {
        c.why_not = refused.what();
    }
    return c;
}

std::optional<std::string> why_not_runnable(const std::string& program, const Containment& containment)
{
    struct stat st = {};
    if (::stat(program.c_str(), &st) != 0) {
        return program + ": " + harness::errno_text(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return program + ": not a regular file";
    }
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        return program + ": not executable (chmod +x it)";
    }
    bool script = false;
    if (std::ifstream file(program); file) {
        std::array<char, 2> start{};
        file.read(start.data(), start.size());
        script = file.gcount() == 2 && start[0] == '#' && start[1] == '!';
    }
    const int mode = script ? (R_OK | X_OK) : X_OK;
    if (!containment.root) {
        if (::access(program.c_str(), mode) != 0) {
            return program + ": not " + (script ? "readable and executable" : "executable") + " (" +
                   harness::errno_text(errno) + ")";
        }
        return std::nullopt;
    }
    const uid_t uid = uid_for_run(0);
    const pid_t probe = harness::check(::fork(), "fork");
    if (probe == 0) {
        const bool can = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                         ::setresuid(uid, uid, uid) == 0 && ::access(program.c_str(), mode) == 0;
        ::_exit(can ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    return program + ": an unprivileged user cannot " + (script ? "read and execute" : "execute") +
           " it; run as root, the checker runs programs as a user of no privileges, so the program must be " +
           (script ? "readable and executable" : "executable") + " by others, in folders they can search";
}

namespace {

// The runs of a class, side by side: started a program at a time, read as
// they come, collected as their workers end.
class Runner {
public:
    Runner(const std::vector<Job>& all, const Containment& containment,
           const std::function<void(std::size_t, const Checked&)>& done)
        : all_(all), containment_(containment), done_(done), checker_(::getpid())
    {
    }

    [[nodiscard]] std::size_t programs_running() const { return runs_left_.size(); }

    // Asks every worker to end its run now.
    void stop_all() const
    {
        for (const auto& p : pending_) {
            ::kill(p.worker, SIGTERM);
        }
    }
    [[nodiscard]] bool idle() const { return pending_.empty(); }

    void start(std::size_t job)
    {
        started_[job] = Clock::now();
        runs_left_[job] = 0;
        for (std::size_t k = 0; k < kRunKinds; ++k) {
            start_run(job, static_cast<RunKind>(k));
        }
        if (runs_left_[job] == 0) {
            finish(job);
        }
    }

    // Waits a little for results, and hands on each program whose runs have
    // all ended.
    void step()
    {
        read_ready();
        reap_ended();
        sweep();
        collect();
    }

private:
    void start_run(std::size_t job, RunKind kind)
    {
        RunResult& slot = partial_[job].runs.at(static_cast<std::size_t>(kind));
        if (kind == RunKind::InitAdopts && !containment_.namespaces) {
            slot.status = RunResult::Status::NotRunHere;
            slot.why = "needs a PID namespace, which this system refuses (" + containment_.why_not + ")";
            return;
        }
        const RunPlan plan{.launch = launch_for(kind, all_[job].program, all_[job].args),
                           .kind = kind,
                           .containment = containment_,
                           .uid = uid_for_run(++run_number_)};
        auto [read_end, write_end] = harness::make_pipe(O_CLOEXEC);
        const pid_t worker = harness::check(::fork(), "fork");
        if (worker == 0) {
            read_end.reset();
            work(plan, write_end.get(), checker_);
        }
        write_end.reset();
        harness::set_nonblocking(read_end.get());
        pending_.push_back({.job = job,
                            .kind = kind,
                            .worker = worker,
                            .read = std::move(read_end),
                            .bytes = {},
                            .open = true,
                            .status = std::nullopt,
                            .started = Clock::now()});
        ++runs_left_[job];
    }

    void read_ready()
    {
        std::vector<pollfd> fds;
        for (const auto& p : pending_) {
            if (p.open) {
                fds.push_back({.fd = p.read.get(), .events = POLLIN, .revents = 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) {
            throw harness::SystemCallFailed("poll", errno);
        }
        for (auto& p : pending_) {
            if (p.open) {
                p.open = harness::read_ready(p.read.get(), p.bytes);
            }
        }
    }

    // Workers, and whatever a killed worker left, which is adopted here.
    void reap_ended()
    {
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, WNOHANG | __WALL);
            if (ended <= 0) {
                return;
            }
            const auto it = std::ranges::find(pending_, ended, &Pending::worker);
            if (it != pending_.end()) {
                it->status = status;
            }
        }
    }

    // Ends what is not a worker, and a worker past its own bound.
    void sweep()
    {
        const auto now = Clock::now();
        for (const pid_t child : harness::children_of(checker_)) {
            const auto it = std::ranges::find(pending_, child, &Pending::worker);
            if (it == pending_.end()) {
                ::kill(-child, SIGKILL);
                ::kill(child, SIGKILL);
            } else if (now - it->started > kRunBound + std::chrono::seconds(3)) {
                ::kill(child, SIGKILL);
            }
        }
    }

    void collect()
    {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->open || !it->status) {
                ++it;
                continue;
            }
            const std::size_t job = it->job;
            partial_[job].runs.at(static_cast<std::size_t>(it->kind)) = result_of(*it);
            it = pending_.erase(it);
            if (--runs_left_[job] == 0) {
                finish(job);
            }
        }
    }

    void finish(std::size_t job)
    {
        Checked checked = std::move(partial_[job]);
        checked.took = Clock::now() - started_[job];
        partial_.erase(job);
        runs_left_.erase(job);
        done_(job, checked);
    }

    const std::vector<Job>& all_;
    const Containment& containment_;
    const std::function<void(std::size_t, const Checked&)>& done_;
    pid_t checker_;
    std::vector<Pending> pending_;
    std::map<std::size_t, Checked> partial_;
    std::map<std::size_t, std::size_t> runs_left_;
    std::map<std::size_t, Clock::time_point> started_;
    unsigned run_number_ = 0;
};

}  // namespace

void run_jobs(const std::vector<Job>& all, std::size_t jobs, const Containment& containment,
              const std::function<void(std::size_t, const Checked&)>& done)
{
    // What a worker leaves when it is killed is adopted here and ended.
    harness::become_subreaper();
    struct sigaction stop = {};
    stop.sa_handler = on_stop;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        harness::check(::sigaction(sig, &stop, nullptr), "sigaction");
    }
    Runner runner(all, containment, done);
    std::size_t next = 0;
    bool passed_on = false;
    // Where the count of processes is the user's, one program's runs could
    // take another's processes: each program is checked alone.
    const std::size_t at_once = containment.shared_count() ? 1 : jobs;
    while ((next < all.size() && stop_asked == 0) || !runner.idle()) {
        while (next < all.size() && runner.programs_running() < at_once && stop_asked == 0) {
            runner.start(next++);
        }
        if (stop_asked != 0 && !passed_on) {
            runner.stop_all();
            passed_on = true;
        }
        runner.step();
    }
    if (stop_asked != 0) {
        throw Stopped("stopped: every run was ended, with everything it started");
    }
}

}  // namespace check
