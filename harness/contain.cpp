// SPDX-License-Identifier: MIT
#include "contain.hpp"

#include "cgroup.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "root.hpp"
#include "system_calls.hpp"
#include "wait.hpp"
#include "watch.hpp"
#include "wire.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace harness {
namespace {

// Exit statuses of a worker, where its run left no result.
constexpr int kWorkerOverran = 10;
constexpr int kAdopterKilled = 11;
constexpr int kMemoryOverran = 12;
constexpr int kRanReference = 13;
constexpr int kCpuOverran = 14;

// Long enough never to be the reason a loop ends.
constexpr auto kNoBound = std::chrono::hours(24);

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void on_stop(int /*sig*/)
{
    stop_flag = 1;
}

void send(int fd, RunResult::Status status, const std::string& why)
{
    RunResult result;
    result.status = status;
    result.why = why;
    write_all(fd, encode(result));
}

// Reaps `pid` where it has ended; false where it has not.
bool reaped(pid_t pid, int& status)
{
    try {
        if (auto ended = reap(pid, false, Clock::now())) {
            status = ended->status;
            return true;
        }
        return false;
    } catch (const SystemCallFailed& failed) {
        if (failed.error != ECHILD) {
            throw;
        }
        return true;
    }
}

void set_limit(int resource, rlim_t value)
{
    const rlimit limit{.rlim_cur = value, .rlim_max = value};
    check(::setrlimit(resource, &limit), "setrlimit");
}

void limit_run(const Limits& limits)
{
    if (limits.above_users_count) {
        set_limit(RLIMIT_NPROC, static_cast<rlim_t>(processes_of(::getuid())) + limits.processes);
    } else if (limits.processes != RLIM_INFINITY) {
        set_limit(RLIMIT_NPROC, limits.processes);
    }
    // At the soft limit the kernel sends SIGXCPU, which tells the run by
    // name why it ended; at a hard limit equal to it, SIGKILL, which does
    // not. A second more for one that ignores SIGXCPU.
    const auto cpu = static_cast<rlim_t>(limits.cpu.count());
    const rlimit cpu_limit{.rlim_cur = cpu, .rlim_max = cpu + 1};
    check(::setrlimit(RLIMIT_CPU, &cpu_limit), "setrlimit(RLIMIT_CPU)");
    set_limit(RLIMIT_FSIZE, limits.file_size);
    set_limit(RLIMIT_CORE, 0);
    check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl(PR_SET_NO_NEW_PRIVS)");
    // Where runs share /tmp (no mount namespace), what one makes is not
    // another's to read, unless it says so.
    ::umask(077);
}

// A program's descriptors that are terminals, and its standard input, are
// never the caller's: a run writes to no terminal but its own.
void away_from_terminals()
{
    const Fd devnull(check(::open("/dev/null", O_RDWR | O_CLOEXEC), "open(/dev/null)"));
    for (const int fd : {0, 1, 2}) {
        if ((fd == 0 || ::isatty(fd) == 1) && fd != devnull.get()) {
            check(::dup2(devnull.get(), fd), "dup2(/dev/null)");
        }
    }
}

// Copies of the reference, by content: a process of the run that executes
// one is told by its /proc/PID/exe, however the copy is named.
class References {
public:
    explicit References(const std::vector<std::string>& paths)
    {
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.good() || in.eof()) {
                files_.push_back(std::move(bytes));
            }
        }
    }

    [[nodiscard]] bool any() const { return !files_.empty(); }

    // Whether any process of `tree` executes a copy.
    bool run_in(const std::vector<pid_t>& tree)
    {
        return std::ranges::any_of(tree, [&](pid_t pid) { return is_copy(pid); });
    }

private:
    bool is_copy(pid_t pid)
    {
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        struct stat st = {};
        if (::stat(exe.c_str(), &st) != 0) {
            return false;
        }
        const auto key = std::pair{st.st_dev, st.st_ino};
        if (const auto it = seen_.find(key); it != seen_.end()) {
            return it->second;
        }
        bool copy = false;
        if (std::ranges::any_of(
                files_, [&](const std::string& f) { return f.size() == static_cast<std::size_t>(st.st_size); })) {
            std::ifstream in(exe, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            copy = std::ranges::find(files_, bytes) != files_.end();
        }
        seen_[key] = copy;
        return copy;
    }

    std::vector<std::string> files_;
    std::map<std::pair<dev_t, ino_t>, bool> seen_;
};

// The harness's own processes in a run hold its result pipe and adopt the
// program's orphans: not dumpable, the program (the same user, where the
// harness is not root) can neither trace them nor reach their descriptors
// through /proc.
void keep_from_program()
{
    check(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), "prctl(PR_SET_DUMPABLE)");
}

// Dies with its parent: set after any change of user, which clears it.
void die_with(pid_t parent)
{
    check(::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0), "prctl(PR_SET_PDEATHSIG)");
    if (::getppid() != parent) {
        ::_exit(kAdopterKilled);
    }
}

// The run's writable folders that the program filled, in bytes or in
// files: a write there failed with ENOSPC, which the program may not say.
std::vector<std::string> full_folders()
{
    std::vector<std::string> full;
    for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm", kHome}) {
        struct statvfs st = {};
        if (::statvfs(folder, &st) == 0 && (st.f_bavail == 0 || st.f_favail == 0)) {
            full.emplace_back(folder);
        }
    }
    return full;
}

// Starts the program, watches it and sends what it came to; never returns.
[[noreturn]] void start_and_report(Launch launch, const Confinement& confinement, int result_fd)
{
    RunResult result;
    try {
        std::optional<Subreaper> adopting;
        if (!confinement.first_adopts) {
            adopting.emplace();
        }
        keep_from_program();
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && ::access(tmp, W_OK | X_OK) != 0) {
            ::unsetenv("TMPDIR");
        }
        if (confinement.root) {
            launch.as_user = confinement.uid;
        }
        // Where no namespace hides the system's sockets (a container's), the
        // program may make none; where one does, it still needs none.
        launch.confined = true;
        // Whose processes the kernel counts against the run's limit, where
        // they are the run's own.
        std::optional<uid_t> counted;
        if (confinement.root) {
            counted = confinement.uid;
        } else if (confinement.namespaces) {
            counted = ::getuid();
        }
        auto contained = run_contained(launch, counted);
        result.status = RunResult::Status::Done;
        result.outcome = std::move(contained.outcome);
        if (confinement.first_adopts) {
            // The namespace's first process, 1, or, with no namespace, the
            // worker above, the subreaper nearest to the program.
            result.outcome.first_adopter_pid = ::getppid();
        }
        result.ended_early = std::move(contained.ended_early);
        std::vector<std::string> reached;
        if (contained.processes_at_end && *contained.processes_at_end >= confinement.limits.processes) {
            reached.emplace_back("the program's processes were at the run's limit on processes when it was ended, "
                                 "so a split failed");
        }
        if (confinement.namespaces) {
            std::ranges::transform(full_folders(), std::back_inserter(reached), [](const std::string& folder) {
                return "the program filled " + folder + ", a run's limit (" +
                       std::to_string(kFolderBytes / (std::size_t{1024} * 1024)) + " MiB and " +
                       std::to_string(kFolderFiles) + " files), so a write failed";
            });
        }
        for (const auto& told : reached) {
            result.ended_early = result.ended_early ? *result.ended_early + "; " + told : told;
        }
    } catch (const PlatformForbids& forbidden) {
        result.status = RunResult::Status::NotRunHere;
        result.why = forbidden.what();
    } catch (const SystemCallFailed& failed) {
        result.status = RunResult::Status::CheckerFault;
        result.why = failed.what();
        // Where the count of processes is the user's, the user's other
        // processes, or this program's in its other runs, can take the
        // room before this run starts: which, nothing here tells, so it is
        // not the program's to lose.
        if (failed.error == EAGAIN && confinement.limits.above_users_count) {
            result.why = "the user's limit on processes was reached as the run started (" + result.why +
                         "), by the user's other processes or by this program's in its other runs: check it "
                         "again where the user runs nothing else";
        }
    } catch (const std::exception& broke) {
        result.status = RunResult::Status::CheckerFault;
        result.why = broke.what();
    }
    write_all(result_fd, encode(result));
    ::_exit(0);
}

// Waits for `starter` to end, reaping everything else that ends meanwhile
// (every orphan, where this process is the namespace's first): its status.
// Meanwhile it tells the worker, through `ipc`, what the SysV memory and
// message queues of the run's IPC namespace hold, which only a process in
// that namespace can see.
int reap_until(pid_t starter, std::atomic<std::size_t>* ipc)
{
    for (unsigned looks = 0;; ++looks) {
        try {
            const auto ended = reap(-1, ipc == nullptr, Clock::now());
            if (ended && ended->pid == starter) {
                return ended->status;
            }
            if (ended) {
                continue;
            }
        } catch (const SystemCallFailed&) {
            return 0;  // nothing left
        }
        if (looks % 4 == 0) {
            ipc->store(ipc_bytes(std::nullopt));
        }
        const timespec step{.tv_sec = 0, .tv_nsec = 5'000'000};
        ::nanosleep(&step, nullptr);
    }
}

// The first process of the run's namespaces: it sets them up, takes the
// run's limits, starts the starter, and adopts what that one does not
// (everything, where the namespace's first process is the adopter under
// test). Its end ends the namespace.
[[noreturn]] void run_as_first(const Launch& launch, const Confinement& confinement, int result_fd,
                               std::atomic<std::size_t>* ipc)
{
    try {
        make_run_root(launch.program, confinement.root ? confinement.uid : ::getuid(), kHome, confinement.hidden);
        // Its parent is outside the namespace, so it sees 0.
        check(::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0), "prctl(PR_SET_PDEATHSIG)");
        keep_from_program();
        limit_run(confinement.limits);
    } catch (const std::exception& broke) {
        send(result_fd, RunResult::Status::NotRunHere,
             std::string("the run's namespaces could not be set up: ") + broke.what());
        ::_exit(0);
    }
    const pid_t starter = ::fork();
    if (starter == 0) {
        start_and_report(launch, confinement, result_fd);
    }
    ::close(result_fd);
    const int status = reap_until(starter, confinement.limits.resident != 0 ? ipc : nullptr);
    ::_exit(WIFSIGNALED(status) ? kAdopterKilled : 0);
}

unsigned long namespace_flags(bool root)
{
    unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | SIGCHLD;
    if (!root) {
        flags |= CLONE_NEWUSER;
    }
    return flags;
}

void write_file(const std::string& path, const std::string& text)
{
    const Fd fd(check(::open(path.c_str(), O_WRONLY | O_CLOEXEC), "open(/proc/PID/*_map)"));
    check(::write(fd.get(), text.data(), text.size()), "write(/proc/PID/*_map)");
}

// Splits into the first process of new namespaces, which runs `first` once
// its user namespace has its maps (the user's own IDs, as themselves).
pid_t clone_into_namespaces(bool root, const std::function<void()>& first)
{
    auto [sync_read, sync_write] = make_pipe(O_CLOEXEC);
    const long pid = ::syscall(SYS_clone, namespace_flags(root), nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        const int err = errno;
        const std::string call = "clone(CLONE_NEWPID|CLONE_NEWNS|CLONE_NEWNET|CLONE_NEWIPC" +
                                 std::string(root ? "" : "|CLONE_NEWUSER") + ")";
        if (err == EPERM || err == EINVAL || err == ENOSPC || err == EUSERS || err == EACCES) {
            throw PlatformForbids(call + ": " + errno_text(err));
        }
        throw SystemCallFailed(call, err);
    }
    if (pid == 0) {
        sync_write.reset();
        char go = 0;
        while (::read(sync_read.get(), &go, 1) < 0 && errno == EINTR) {
        }
        sync_read.reset();
        first();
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
        (void)wait_for(static_cast<pid_t>(pid), Clock::now());
        throw;
    }
    check(::write(sync_write.get(), "g", 1), "write(sync)");
    return static_cast<pid_t>(pid);
}

// What the run's user left where every user may write (its files in /tmp,
// /var/tmp and /dev/shm, then its SysV shared memory, semaphores and
// message queues): where the run has no namespaces of its own, nothing else
// ends them with it.
void remove_files_of(uid_t uid)
{
    // A POSIX message queue is a file of /dev/mqueue, where it is mounted
    // (an engine mounts it in each container).
    for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm", "/dev/mqueue"}) {
        for (const auto& path : owned_under(folder, uid)) {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    }
}

void remove_ipc_of(uid_t uid)
{
    // The ID, and the owner's and the creator's user, by the columns' names.
    for (const auto& [table, id_column, kind] :
         {std::tuple{"/proc/sysvipc/shm", "shmid", 0}, std::tuple{"/proc/sysvipc/sem", "semid", 1},
          std::tuple{"/proc/sysvipc/msg", "msqid", 2}}) {
        for (const auto& row : sysvipc_rows(table)) {
            if (!row.contains("uid") || !row.contains("cuid") || !row.contains(id_column)) {
                continue;
            }
            if (std::to_string(uid) != row.at("uid") && std::to_string(uid) != row.at("cuid")) {
                continue;
            }
            const int id = std::stoi(row.at(id_column));
            if (kind == 0) {
                ::shmctl(id, IPC_RMID, nullptr);
            } else if (kind == 1) {
                ::semctl(id, 0, IPC_RMID);
            } else {
                ::msgctl(id, IPC_RMID, nullptr);
            }
        }
    }
}

// Every process of `uid` killed, as a process of that user kills them all,
// and then what it left removed, as that user (who may remove its own
// shared memory where root in a container may not, and whose paths are
// not followed with root's rights).
void end_everything_of(uid_t uid)
{
    const pid_t killer = ::fork();
    if (killer == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(1);
        }
        // A few rounds: a zombie, which the worker reaps, still counts as signalled.
        int rounds = 0;
        (void)wait_until([&] { return ++rounds > 20 || ::kill(-1, SIGKILL) != 0; }, kNoBound,
                         std::chrono::milliseconds(5));
        try {
            remove_files_of(uid);
            remove_ipc_of(uid);
        } catch (const std::exception&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    if (killer > 0) {
        (void)wait_for(killer, Clock::now());
    }
}

// The worker of one run: it makes the run's first process, ends it at the
// run's bound, ends whatever it adopted, and exits with how the run ended
// where the run could not say so itself.
// What the worker holds a run to as it goes, every fourth look: its memory,
// with its SysV memory and message queues (in its own IPC namespace as its
// first process tells them, in the host's those of the run's own user), no
// copy of the reference executed, and its processor time in all.
class RunBounds {
public:
    RunBounds(pid_t run, const Confinement& confinement, const std::atomic<std::size_t>* ipc)
        : run_(run), confinement_(confinement), ipc_(ipc), references_(confinement.references)
    {
    }

    bool past()
    {
        if (++looks_ % 4 != 0) {
            return false;
        }
        const std::size_t most = confinement_.limits.resident;
        over_memory_ = most != 0 && memory_of_tree(run_) + ipc_of_run() > most;
        ran_reference_ = references_.any() && references_.run_in(tree_of(run_));
        const auto cpu = confinement_.limits.cpu_total;
        over_cpu_ = over_cpu_ || (cpu.count() != 0 && cpu_of_tree(run_) > cpu);
        return past_any();
    }

    [[nodiscard]] bool past_any() const { return over_memory_ || ran_reference_ || over_cpu_; }

    // The worker's status for what the run came to.
    [[nodiscard]] int worker_status(bool ended, int status) const
    {
        if (ran_reference_) {
            return kRanReference;
        }
        if (over_memory_) {
            return kMemoryOverran;
        }
        if (over_cpu_) {
            return kCpuOverran;
        }
        if (!ended) {
            return kWorkerOverran;
        }
        return WIFSIGNALED(status) ? kAdopterKilled : WEXITSTATUS(status);
    }

private:
    [[nodiscard]] std::size_t ipc_of_run() const
    {
        if (confinement_.namespaces) {
            return ipc_->load();
        }
        return confinement_.root ? ipc_bytes(confinement_.uid) : 0;
    }

    pid_t run_;
    const Confinement& confinement_;
    const std::atomic<std::size_t>* ipc_;
    References references_;
    unsigned looks_ = 0;
    bool over_memory_ = false;
    bool ran_reference_ = false;
    bool over_cpu_ = false;
};

[[noreturn]] void work(const Launch& launch, const Confinement& confinement, int result_fd, pid_t owner)
{
    try {
        // Split from a threaded harness, the worker holds what the other
        // threads had open: another run's result pipe, which would then
        // not end until this run has.
        const unsigned kept = std::max(static_cast<unsigned>(result_fd), 2U);
        if (kept > 3U) {
            close_descriptors(3U, kept - 1U);
        }
        close_descriptors(kept + 1U, ~0U);
        away_from_terminals();
        die_with(owner);
        join_group(confinement.joins);
        // A session of its own is a scheduling group of its own where the
        // kernel groups by session (autogroup): a run that spins, or forks
        // without end, then shares the processors with the others as one.
        check(::setsid(), "setsid");
        const Subreaper adopting;
        // Out of the program's sight where it has namespaces; there the
        // maps of its child are still to be written, which a process not
        // dumpable passes on and forbids.
        if (!confinement.namespaces) {
            keep_from_program();
        }
        check(::chdir("/"), "chdir(/)");
        const pid_t worker = ::getpid();
        // Shared with the run's first process, and with no process that
        // executes anything: exec lets it go.
        void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            throw SystemCallFailed("mmap(MAP_SHARED)", errno);
        }
        auto* ipc = new (shared) std::atomic<std::size_t>(0);
        pid_t run = 0;
        if (confinement.namespaces) {
            run = clone_into_namespaces(confinement.root, [&] { run_as_first(launch, confinement, result_fd, ipc); });
        } else {
            run = check(::fork(), "fork");
            if (run == 0) {
                die_with(worker);
                limit_run(confinement.limits);
                start_and_report(launch, confinement, result_fd);
            }
        }
        ::close(result_fd);
        int status = 0;
        RunBounds bounds(run, confinement, ipc);
        const bool ended = wait_until([&] { return stop_flag != 0 || reaped(run, status) || bounds.past(); },
                                      confinement.limits.bound, std::chrono::milliseconds(5)) &&
                           stop_flag == 0 && !bounds.past_any();
        if (!ended) {
            ::kill(run, SIGKILL);
            (void)wait_until([&] { return reaped(run, status); }, kNoBound, std::chrono::milliseconds(5));
        }
        end_every_child();
        if (!confinement.namespaces && confinement.root) {
            end_everything_of(confinement.uid);
            end_every_child();
        }
        ::_exit(bounds.worker_status(ended, status));
    } catch (const std::exception& broke) {
        send(result_fd, RunResult::Status::CheckerFault, broke.what());
        end_every_child();
        ::_exit(0);
    }
}

}  // namespace

std::string encode(const RunResult& r)
{
    wire::Writer w;
    w.number(static_cast<std::int64_t>(r.status));
    w.text(r.why);
    w.flag(r.ended_early.has_value());
    w.text(r.ended_early.value_or(""));
    w.text(encode(r.outcome));
    return w.bytes();
}

RunResult decode_result(std::string_view bytes)
{
    wire::Reader r(bytes);
    RunResult result;
    const auto status = r.number();
    if (status < 0 || status > static_cast<std::int64_t>(RunResult::Status::CheckerFault)) {
        throw std::runtime_error("a run's result has no status");
    }
    result.status = static_cast<RunResult::Status>(status);
    result.why = r.text();
    const bool early = r.flag();
    std::string early_why = r.text();
    if (early) {
        result.ended_early = std::move(early_why);
    }
    result.outcome = decode_outcome(r.text());
    r.expect_end();
    return result;
}

std::vector<std::string> owned_under(const std::string& folder, uid_t uid)
{
    namespace fs = std::filesystem;
    std::vector<std::string> owned;
    // Folder by folder, not with a recursive_directory_iterator, which stops
    // at the first folder that is gone before it is read: other runs remove
    // their own as they end. Kept on a list, not in the stack, however deep.
    std::vector<fs::path> to_read{folder};
    while (!to_read.empty()) {
        const fs::path dir = std::move(to_read.back());
        to_read.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            struct stat st = {};
            if (::lstat(it->path().c_str(), &st) != 0) {
                continue;  // gone since the folder was read
            }
            if (st.st_uid == uid) {
                owned.push_back(it->path().string());
            } else if (S_ISDIR(st.st_mode)) {
                to_read.push_back(it->path());
            }
        }
    }
    return owned;
}

pid_t start_contained(const Launch& launch, const Confinement& confinement, int result_fd)
{
    const pid_t owner = ::getpid();
    const pid_t worker = check(::fork(), "fork");
    if (worker == 0) {
        work(launch, confinement, result_fd, owner);
    }
    return worker;
}

RunResult result_of_run(std::string_view bytes, int worker_status, const Limits& limits)
{
    if (WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == kRanReference) {
        // What it wrote is the reference's, not the program's.
        RunResult result;
        result.status = RunResult::Status::Done;
        result.ended_early = "a process of the program executed a copy of the reference orphan_demo, which no run "
                             "may: it was killed, and the run counts as having written nothing";
        return result;
    }
    if (!bytes.empty()) {
        try {
            return decode_result(bytes);
        } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): cut short, the worker's status tells why
        }
    }
    RunResult result;
    result.status = RunResult::Status::Done;
    if (WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == kWorkerOverran) {
        result.ended_early = "the run was still going " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.bound).count()) +
                             " s after its start, and was ended with everything it started";
    } else if (WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == kMemoryOverran) {
        result.ended_early = "the run used more than " + std::to_string(limits.resident / (std::size_t{1024} * 1024)) +
                             " MiB of memory, a run's limit, and was ended with everything it started";
    } else if (WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == kCpuOverran) {
        result.ended_early = "the run's processes used more than " + std::to_string(limits.cpu_total.count()) +
                             " s of CPU time together, a run's limit, and it was ended with everything it started";
    } else if (WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == kAdopterKilled) {
        result.ended_early = "the checker's process that started the program and adopts its orphans was killed: "
                             "a program must not signal processes it did not start";
    } else {
        result.status = RunResult::Status::CheckerFault;
        result.why = "a worker of the checker's ended with no result: " + describe_status(worker_status);
    }
    return result;
}

void end_runs_on_stop_signals()
{
    struct sigaction stop = {};
    stop.sa_handler = on_stop;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        check(::sigaction(sig, &stop, nullptr), "sigaction");
    }
}

bool stop_asked()
{
    return stop_flag != 0;
}

std::optional<std::string> why_no_namespaces()
{
    try {
        // The run's own root, made as a run makes it, its failure sent back.
        auto pipe = make_pipe(O_CLOEXEC);
        Fd& failure_read = pipe.first;
        Fd& failure_write = pipe.second;
        const pid_t probe = clone_into_namespaces(::geteuid() == 0, [&] {
            failure_read.reset();
            try {
                make_run_root("", ::getuid(), kHome, {});
            } catch (const std::exception& refused) {
                write_all(failure_write.get(), refused.what());
                ::_exit(1);
            }
            ::_exit(0);
        });
        failure_write.reset();
        std::string why;
        while (read_ready(failure_read.get(), why)) {
        }
        const int status = wait_for(probe, Clock::now()).status;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return std::nullopt;
        }
        return "the run's own file system could not be made: " + (why.empty() ? describe_status(status) : why);
    } catch (const std::exception& refused) {
        return refused.what();
    }
}

void end_every_child()
{
    (void)wait_until(
        [] {
            for (const pid_t child : children_of(::getpid())) {
                ::kill(-child, SIGKILL);
                ::kill(child, SIGKILL);
            }
            // Each one reaped, its orphans adopted here and met in the next round.
            try {
                while (reap(-1, false, Clock::now())) {
                }
            } catch (const SystemCallFailed& failed) {
                return failed.error == ECHILD;
            }
            return false;
        },
        kNoBound, std::chrono::milliseconds(2));
}

Outcome run_under_subreaper(const Launch& launch)
{
    Confinement confinement;
    // The user's limit as it is: the caller's other processes count in it.
    confinement.limits.processes = RLIM_INFINITY;
    // The launch's own bound comes first, and is told as an overrun.
    confinement.limits.bound = launch.bound + std::chrono::seconds(5);
    auto [read_end, write_end] = make_pipe(O_CLOEXEC);
    const pid_t worker = start_contained(launch, confinement, write_end.get());
    write_end.reset();
    std::string bytes;
    try {
        while (read_ready(read_end.get(), bytes)) {
        }
    } catch (...) {
        ::kill(worker, SIGKILL);
        (void)wait_for(worker, Clock::now());
        throw;
    }
    RunResult result = result_of_run(bytes, wait_for(worker, Clock::now()).status, confinement.limits);
    switch (result.status) {
    case RunResult::Status::NotRunHere:
        throw PlatformForbids(result.why);
    case RunResult::Status::CheckerFault:
        throw std::runtime_error(result.why);
    case RunResult::Status::Done:
        break;
    }
    if (result.ended_early) {
        throw std::runtime_error(*result.ended_early);
    }
    return std::move(result.outcome);
}

ContainedRun run_contained(const Launch& launch, std::optional<uid_t> counted)
{
    ContainedRun contained;
    start_and_follow(launch, contained.outcome, [&](Watch& watch) {
        try {
            watch.until_all_ended();
        } catch (const SystemCallFailed&) {
            end_every_child();
            throw;
        } catch (const PlatformForbids&) {
            end_every_child();
            throw;
        } catch (const std::runtime_error&) {
            if (counted) {
                contained.processes_at_end = processes_of(*counted);
            }
            contained.ended_early =
                "processes of the program were still running " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(launch.bound).count()) +
                " s after its start, and were killed with everything they started";
        }
    });
    end_every_child();
    return contained;
}

}  // namespace harness
