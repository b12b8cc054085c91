// SPDX-License-Identifier: MIT
#include "sandbox.hpp"

#include "cgroup.hpp"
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
#include <sys/random.h>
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
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>

namespace check {
namespace {

using harness::Clock;
using harness::Fd;

// The checker's own processes in a run, beside the program's, where they
// count against the same limit: the namespace's first process and the one
// that starts the program.
constexpr int kOwnProcesses = 2;

// User IDs for programs run as root: far above any a system hands out.
// Each checker takes them one after another from a place of its own, drawn
// at random, so that its runs never share one however large the class,
// and two checkers at once meet only where their draws fall within a
// class's runs of each other (about one in a million for two classes of
// 200). Nothing of a run outlives it under its ID (its processes are
// killed, its files and shared memory are in namespaces of its own).
constexpr uid_t kFirstUid = 2'000'000'000;
constexpr uid_t kUidSpan = 2'000'000'000;

// How long past a run's bound its worker may take before it is killed:
// while the run goes on, and once it has reported and the worker ends
// what it left.
constexpr auto kWorkerSlack = std::chrono::seconds(3);
constexpr auto kCleanupSlack = std::chrono::seconds(30);

// Runs made by this checker so far, over every class it checks (a program
// checked again alone among them), so that no two share a user ID.
unsigned runs_made = 0;

uid_t uid_for_run(unsigned run)
{
    static const uid_t start = [] {
        uid_t drawn = 0;
        if (::getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
            drawn = static_cast<uid_t>(::getpid()) * 977U + static_cast<uid_t>(::time(nullptr));
        }
        return drawn % kUidSpan;
    }();
    return kFirstUid + static_cast<uid_t>((std::uint64_t{start} + run) % kUidSpan);
}

// The limits of one run. Where the count of processes is the run's own (a
// user ID of its own, or a user namespace made before the limit is set), the
// limit is the run's; otherwise it is over the user's processes: those the
// user has as the run starts, and room for all the runs of one program,
// which is checked alone.
harness::Limits limits_of_run(const Containment& containment)
{
    harness::Limits limits;
    const rlim_t processes = kProcessLimit + kOwnProcesses;
    if (containment.root) {
        limits.processes = kProcessLimit;  // the program's own user counts only its own
    } else if (containment.shared_count()) {
        limits.processes = kRunKinds * processes;
        limits.above_users_count = true;
    } else {
        limits.processes = processes;
    }
    limits.cpu = std::chrono::seconds(kCpuSeconds);
    limits.file_size = kFileLimit;
    limits.bound = kRunBound;
    return limits;
}

// The program's whole environment: none of the checker's.
std::vector<std::string> clean_environment(harness::Stdout kind)
{
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                    "HOME=" + std::string(harness::kHome)};
    if (kind == harness::Stdout::Terminal) {
        env.emplace_back("TERM=xterm");
    }
    return env;
}

// Where the reference program and the checker may be installed: the
// package's folder, `make install`'s, every folder on the checker's PATH,
// and the checker's own (the build tree).
std::vector<std::string> installed(const std::string& name)
{
    namespace fs = std::filesystem;
    std::vector<std::string> folders = {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin"};
    std::error_code unreadable;
    folders.push_back(fs::read_symlink("/proc/self/exe", unreadable).parent_path().string());
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::istringstream parts(path);
        for (std::string folder; std::getline(parts, folder, ':');) {
            if (folder.starts_with("/")) {
                folders.push_back(folder);
            }
        }
    }
    std::vector<std::string> found;
    for (const auto& folder : folders) {
        std::error_code missing;
        const auto real = fs::canonical(fs::path(folder) / name, missing);
        if (!missing && fs::is_regular_file(real, missing) && std::ranges::find(found, real.string()) == found.end()) {
            found.push_back(real.string());
        }
    }
    return found;
}

std::string contents_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {(std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()};
}

// The reference program, which no run may reach or execute, unless it is
// the program checked; and the checker, which no run need see.
struct OutOfReach {
    std::vector<std::string> hidden;
    std::vector<std::string> references;
};

OutOfReach out_of_reach(const std::string& program)
{
    namespace fs = std::filesystem;
    static const std::vector<std::string> references = installed("orphan_demo");
    static const std::vector<std::string> checkers = [] {
        auto all = installed("orphan_demo_check");
        std::error_code unreadable;
        const auto self = fs::canonical("/proc/self/exe", unreadable).string();
        if (!unreadable && std::ranges::find(all, self) == all.end()) {
            all.push_back(self);
        }
        return all;
    }();
    std::error_code unresolved;
    const std::string checked = fs::canonical(program, unresolved).string();
    const std::string checked_bytes = contents_of(program);
    OutOfReach out;
    for (const auto& reference : references) {
        if (contents_of(reference) != checked_bytes) {
            out.references.push_back(reference);
            out.hidden.push_back(reference);
        }
    }
    std::ranges::copy_if(checkers, std::back_inserter(out.hidden), [&](const std::string& c) { return c != checked; });
    return out;
}

// Whether `program` is built with AddressSanitizer, which names its start.
bool address_sanitized(const std::string& program)
{
    std::ifstream file(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.starts_with("\x7f"
                             "ELF") &&
           bytes.find("__asan_init") != std::string::npos;
}

std::string mebibytes(std::size_t bytes)
{
    return std::to_string(bytes / (std::size_t{1024} * 1024)) + " MiB";
}

// A run that reached one of its limits says which: a process killed for
// its CPU time, its file size or its memory.
void name_limits_reached(RunResult& result, const harness::RunGroup* group)
{
    std::vector<std::string> reached;
    const auto killed_by = [&](int sig) {
        const auto& o = result.outcome;
        const auto by = [sig](const harness::Exit& e) { return WIFSIGNALED(e.status) && WTERMSIG(e.status) == sig; };
        return by(o.started) || std::ranges::any_of(o.adopted, by);
    };
    // Past its soft limit a process gets SIGXCPU; one that ignored it, SIGKILL a second later.
    const auto spun = [](const harness::Exit& e) { return e.cpu >= std::chrono::seconds(kCpuSeconds); };
    if (killed_by(SIGXCPU) || spun(result.outcome.started) || std::ranges::any_of(result.outcome.adopted, spun)) {
        reached.push_back("a process of the program used more than " + std::to_string(kCpuSeconds) +
                          " s of CPU time, a run's limit");
    }
    if (killed_by(SIGXFSZ)) {
        reached.push_back("a process of the program wrote a file past " + mebibytes(kFileLimit) + ", a run's limit");
    }
    if (group != nullptr && group->memory_killed()) {
        reached.push_back("the run used more than " + mebibytes(kGroupMemory) +
                          " of memory, a run's limit, and the kernel killed a process of it");
    }
    if (reached.empty() || result.status != RunResult::Status::Done) {
        return;
    }
    std::string told;
    for (const auto& r : reached) {
        told += (told.empty() ? "" : "; ") + r;
    }
    result.ended_early = result.ended_early ? *result.ended_early + "; " + told : told;
}

// --- In the checker. ---

struct Pending {
    std::size_t job;
    RunKind kind;
    pid_t worker;
    std::unique_ptr<harness::RunGroup> group;
    Fd read;
    std::string bytes;
    bool open = true;
    std::optional<int> status;
    Clock::time_point started;
    harness::Limits limits;
};

}  // namespace

Containment probe_containment()
{
    Containment c;
    c.root = ::geteuid() == 0;
    const auto why_not = harness::why_no_namespaces();
    c.namespaces = !why_not.has_value();
    c.why_not = why_not.value_or("");
    const auto why_no_groups = harness::why_no_run_groups();
    if (!why_no_groups) {
        harness::remove_groups_left(kGroupPrefix);
    }
    c.run_groups = !why_no_groups.has_value();
    c.why_no_groups = why_no_groups.value_or("");
    return c;
}

std::optional<std::string> why_not_runnable(const std::string& program, const Containment& containment,
                                            std::optional<gid_t> group)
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
        const gid_t in_group = group.value_or(0);
        const bool can = ::setgroups(group ? 1 : 0, &in_group) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                         ::setresuid(uid, uid, uid) == 0 && ::access(program.c_str(), mode) == 0;
        ::_exit(can ? 0 : 1);
    }
    const int status = harness::wait_for(probe, Clock::now()).status;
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
        address_sanitized_[job] = address_sanitized(all_[job].program);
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
        harness::Launch launch = launch_for(kind, all_[job].program, all_[job].args);
        launch.env = clean_environment(launch.stdout_kind);
        launch.in_group = all_[job].group;
        launch.session_keyring = "orphan_demo_check." + std::to_string(::getpid()) + "." + std::to_string(job);
        harness::Confinement confinement{.namespaces = containment_.namespaces,
                                         .root = containment_.root,
                                         .uid = uid_for_run(++runs_made),
                                         .first_adopts = kind == RunKind::InitAdopts,
                                         .limits = limits_of_run(containment_)};
        std::unique_ptr<harness::RunGroup> group;
        if (containment_.run_groups) {
            if (auto made = harness::RunGroup::make(std::string(kGroupPrefix) + "." + std::to_string(checker_) + "." +
                                                        std::to_string(runs_made),
                                                    kGroupMemory)) {
                group = std::make_unique<harness::RunGroup>(std::move(*made));
                confinement.joins = group->joins();
            }
        }
        // AddressSanitizer reserves terabytes of address space it never
        // touches: such a program is bounded by its control group alone.
        // Its leak check at exit judges nothing asked of the program, and
        // would add a process of its own to the run.
        if (address_sanitized_[job]) {
            launch.env->emplace_back("ASAN_OPTIONS=detect_leaks=0");
        } else if (!group) {
            launch.address_space = kMemoryLimit;
        }
        // Where no group holds the run, the worker watches what all its
        // processes hold: a bound on each one's address space is no bound on
        // their sum, nor on memory that no process maps.
        if (!group) {
            confinement.limits.resident = kGroupMemory;
        }
        auto reach = out_of_reach(all_[job].program);
        confinement.hidden = std::move(reach.hidden);
        confinement.references = std::move(reach.references);
        auto [read_end, write_end] = harness::make_pipe(O_CLOEXEC);
        const pid_t worker = harness::start_contained(launch, confinement, write_end.get());
        write_end.reset();
        harness::set_nonblocking(read_end.get());
        pending_.push_back({.job = job,
                            .kind = kind,
                            .worker = worker,
                            .group = std::move(group),
                            .read = std::move(read_end),
                            .bytes = {},
                            .open = true,
                            .status = std::nullopt,
                            .started = Clock::now(),
                            .limits = confinement.limits});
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
            std::optional<harness::Exit> ended;
            try {
                ended = harness::reap(-1, false, Clock::now());
            } catch (const harness::SystemCallFailed& failed) {
                if (failed.error != ECHILD) {
                    throw;
                }
            }
            if (!ended) {
                return;
            }
            const auto it = std::ranges::find(pending_, ended->pid, &Pending::worker);
            if (it != pending_.end()) {
                it->status = ended->status;
            }
        }
    }

    // Ends what is not a worker, and a worker past its own bound. A worker
    // whose run has reported is ending what the run left, its user's
    // processes and files, which on a loaded machine can take seconds:
    // cut short, it would leave them.
    void sweep()
    {
        const auto now = Clock::now();
        for (const pid_t child : harness::children_of(checker_)) {
            const auto it = std::ranges::find(pending_, child, &Pending::worker);
            if (it == pending_.end()) {
                ::kill(-child, SIGKILL);
                ::kill(child, SIGKILL);
            } else if (now - it->started > kRunBound + (it->open ? kWorkerSlack : kCleanupSlack)) {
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
            RunResult result = harness::result_of_run(it->bytes, it->status.value_or(0), it->limits);
            name_limits_reached(result, it->group.get());
            partial_[job].runs.at(static_cast<std::size_t>(it->kind)) = std::move(result);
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
    std::map<std::size_t, bool> address_sanitized_;
};

}  // namespace

void run_jobs(const std::vector<Job>& all, std::size_t jobs, const Containment& containment,
              const std::function<void(std::size_t, const Checked&)>& done)
{
    // What a worker leaves when it is killed is adopted here and ended.
    const harness::Subreaper adopting;
    harness::end_runs_on_stop_signals();
    Runner runner(all, containment, done);
    std::size_t next = 0;
    bool passed_on = false;
    // Where the count of processes is the user's, one program's runs could
    // take another's processes: each program is checked alone.
    const std::size_t at_once = containment.shared_count() ? 1 : jobs;
    while ((next < all.size() && !harness::stop_asked()) || !runner.idle()) {
        while (next < all.size() && runner.programs_running() < at_once && !harness::stop_asked()) {
            runner.start(next++);
        }
        if (harness::stop_asked() && !passed_on) {
            runner.stop_all();
            passed_on = true;
        }
        runner.step();
    }
    if (harness::stop_asked()) {
        throw Stopped("stopped: every run was ended, with everything it started");
    }
}

}  // namespace check
