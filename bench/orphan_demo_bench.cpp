// SPDX-License-Identifier: MIT
// Measures what orphan_demo costs, side by side in one run: against two
// floors built with the same flags (a program that only splits, lets its
// child sleep and returns; and one that also makes the same output in the
// same four writes with write(2), the least any implementation can cost),
// against orphan_demo and the first floor linked statically, and against two
// peers a user could write instead, a shell and a Python script.
//
// The benchmark is the child subreaper of everything it starts and ends each
// orphan as soon as its figure is taken, so a run takes seconds and leaves no
// process behind. Runs of the programs are alternated, in a new order each
// round, and medians quoted.
//
//   orphan_demo_bench [LAUNCHES]    LAUNCHES of each program (default 300)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSleeping = "Child Process is Sleeping ...";
constexpr const char* kReportOpening = "\nOrphan Child's Parent ID : ";
constexpr int kDefaultLaunches = 300;
constexpr int kMemoryRounds = 20;
constexpr int kPauseRuns = 5;
constexpr int kCpuRuns = 5;  // whole lives of each child, side by side
constexpr auto kSideBySideBound = std::chrono::seconds(20);

// The targets the table is read against.
constexpr double kLatencyTarget = 1.10;  // times the writes floor's
constexpr double kMemoryTargetKb = 16;   // above the floor's
constexpr double kCpuTargetMs = 1;       // the child's whole life, above the floor's
constexpr int kExpectedWrites = 4;

[[noreturn]] void die(const std::string& what)
{
    (void)std::fprintf(stderr, "orphan_demo_bench: %s\n", what.c_str());
    std::exit(1);
}

// posix_spawn and its helpers return the error; other calls return -1.
void check(int result, const char* call)
{
    if (result != 0) {
        die(std::string(call) + " failed: " + std::strerror(result == -1 ? errno : result));
    }
}

std::optional<long> parse_number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text) {
        return std::nullopt;
    }
    return value;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[(n / 2) - 1] + v[n / 2]) / 2;
}

struct Program {
    Program(std::string name, std::vector<std::string> command, std::string why_missing = {})
        : label(std::move(name)), argv(std::move(command)), missing(std::move(why_missing))
    {
    }

    std::string label;
    std::vector<std::string> argv;          // empty: not available here
    std::string missing;                    // why, when not available
    const Program* floor = this;            // what its figures are set against
    const Program* writes_floor = nullptr;  // the same output in plain writes, where it compares
    bool measure_memory = false;
    std::vector<double> parent_ms;  // one a round
    std::vector<double> dirty_kb;
    std::vector<double> child_cpu_ms;  // user and system time of the orphan's whole life
};

// Starts `argv` in a process group of its own, standard output on `out`.
pid_t spawn(const std::vector<std::string>& argv, int out)
{
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    check(posix_spawn_file_actions_adddup2(&actions, out, 1), "posix_spawn_file_actions_adddup2");
    posix_spawnattr_t attr;
    check(posix_spawnattr_init(&attr), "posix_spawnattr_init");
    check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP), "posix_spawnattr_setflags");
    check(posix_spawnattr_setpgroup(&attr, 0), "posix_spawnattr_setpgroup");

    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(), [](const std::string& a) {
        return const_cast<char*>(a.c_str());
    });  // posix_spawn does not write them
    pid_t pid = 0;
    check(posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ), "posix_spawn");
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            die(std::string("waitpid failed: ") + std::strerror(errno));
        }
    }
    return status;
}

// Kills what is left of each group and reaps every child of the benchmark.
void end_groups(const std::vector<pid_t>& groups)
{
    for (const pid_t group : groups) {
        kill(-group, SIGKILL);
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

struct ProcessStat {
    pid_t ppid;
    pid_t group;
};

// The parent and the process group of `pid`, from /proc/PID/stat; nothing
// if it is gone.
std::optional<ProcessStat> stat_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    // Fields after the command, which may itself hold spaces and brackets.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    ProcessStat found{};
    if (!(fields >> state >> found.ppid >> found.group)) {
        return std::nullopt;
    }
    return found;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        die("cannot read /proc");
    }
    // cppcheck-suppress readdirCalled ; readdir_r is the deprecated one, and this reads one stream
    while (const dirent* entry = readdir(proc)) {
        const auto pid = parse_number(entry->d_name);
        if (!pid) {
            continue;
        }
        const auto stat = stat_of(static_cast<pid_t>(*pid));
        if (stat && stat->ppid == parent) {
            children.push_back(static_cast<pid_t>(*pid));
        }
    }
    closedir(proc);
    return children;
}

bool in_sleep_call(pid_t pid)
{
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    syscall_file >> nr;
    return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

std::optional<long> private_dirty_kb(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const std::string key = "Private_Dirty:";
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind(key, 0) == 0) {
            return parse_number(line.c_str() + key.size());
        }
    }
    return std::nullopt;
}

// A freshly built binary's pages are dirty in the page cache until written
// back, and would count as the process's own dirty memory.
void write_back(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        die("cannot write back " + path + ": " + std::strerror(errno));
    }
    close(fd);
}

// Launch to the parent's end: what a calling shell waits for.
double parent_ms(const Program& p, int devnull)
{
    const auto start = Clock::now();
    const pid_t pid = spawn(p.argv, devnull);
    const int status = wait_for(pid);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    end_groups({pid});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(p.label + " did not exit 0");
    }
    return ms;
}

// The orphan's own memory while it sleeps.
double child_dirty_kb(const Program& p, int devnull)
{
    const pid_t pid = spawn(p.argv, devnull);
    wait_for(pid);
    const auto children = children_of(getpid());
    if (children.size() != 1) {
        end_groups({pid});
        die(p.label + " left " + std::to_string(children.size()) + " children, not 1");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!in_sleep_call(children[0]) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto kb = private_dirty_kb(children[0]);
    end_groups({pid});
    if (!kb) {
        die("no Private_Dirty in /proc/PID/smaps_rollup");
    }
    return static_cast<double>(*kb);
}

// The CPU time of each child over its whole life: every program is started
// kCpuRuns times at once, and each orphan, adopted here, is reaped with
// wait4 when its pause is over.
void measure_child_cpu(const std::vector<Program*>& programs, int devnull)
{
    std::vector<std::pair<pid_t, Program*>> started;  // group, program
    for (int run = 0; run < kCpuRuns; ++run) {
        for (Program* p : programs) {
            if (p->measure_memory) {
                const pid_t pid = spawn(p->argv, devnull);
                wait_for(pid);
                started.emplace_back(pid, p);
            }
        }
    }
    std::vector<std::pair<pid_t, Program*>> orphans;
    for (const pid_t child : children_of(getpid())) {
        const auto stat = stat_of(child);
        const pid_t group = stat ? stat->group : 0;
        const auto it = std::find_if(started.begin(), started.end(), [&](const auto& s) { return s.first == group; });
        if (it != started.end()) {
            orphans.emplace_back(child, it->second);
        }
    }
    if (orphans.size() != started.size()) {
        end_groups({});
        die(std::to_string(started.size()) + " runs left " + std::to_string(orphans.size()) + " orphans, not one each");
    }
    for (const auto& [pid, p] : orphans) {
        rusage usage{};
        int status = 0;
        while (wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                die(std::string("wait4 failed: ") + std::strerror(errno));
            }
        }
        const auto ms = [](const timeval& t) {
            return (static_cast<double>(t.tv_sec) * 1e3) + (static_cast<double>(t.tv_usec) / 1e3);
        };
        p->child_cpu_ms.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
}

struct Watched {
    int fd;
    std::string out;
    std::optional<Clock::time_point> sleeping_at;
    std::optional<Clock::time_point> report_at;
};

void read_ready(Watched& run, Clock::time_point now)
{
    std::array<char, 4096> buf{};
    const ssize_t n = read(run.fd, buf.data(), buf.size());
    if (n > 0) {
        run.out.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(run.fd);
        run.fd = -1;
    }
    if (!run.sleeping_at && run.out.find(kSleeping) != std::string::npos) {
        run.sleeping_at = now;
    }
    if (!run.report_at && run.out.find(kReportOpening) != std::string::npos) {
        run.report_at = now;
    }
}

// Runs each argv to its end at the same time, stdout on a pipe of its own.
std::vector<Watched> run_side_by_side(const std::vector<std::vector<std::string>>& argvs)
{
    std::vector<Watched> runs;
    std::vector<pid_t> groups;
    for (const auto& argv : argvs) {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC), "pipe2");
        groups.push_back(spawn(argv, ends[1]));
        runs.push_back({ends[0], {}, {}, {}});
        close(ends[1]);
    }
    const auto deadline = Clock::now() + kSideBySideBound;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (const auto& r : runs) {
            if (r.fd >= 0) {
                fds.push_back({r.fd, POLLIN, 0});
            }
        }
        if (fds.empty()) {
            break;
        }
        if (Clock::now() > deadline) {
            end_groups(groups);
            die("the side-by-side runs outlived their bound");
        }
        poll(fds.data(), fds.size(), 100);
        const auto now = Clock::now();
        for (const auto& ready : fds) {
            if (ready.revents != 0) {
                read_ready(*std::find_if(runs.begin(), runs.end(), [&](const Watched& w) { return w.fd == ready.fd; }),
                           now);
            }
        }
    }
    end_groups({});
    return runs;
}

std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir;
        candidate += '/';
        candidate += name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// The median of the ratios of launches made in the same round, which a drift
// in the machine's speed over the run leaves alone.
double paired_ratio(const std::vector<double>& values, const std::vector<double>& floors)
{
    std::vector<double> ratios;
    ratios.reserve(values.size());
    for (std::size_t i = 0; i < values.size() && i < floors.size(); ++i) {
        ratios.push_back(values[i] / floors[i]);
    }
    return median(ratios);
}

struct Lineup {
    Program demo{"orphan_demo", {ORPHAN_DEMO_PATH}};
    Program floor{"floor", {ORPHAN_DEMO_FLOOR}};
    Program floor_writes{"floor, writes", {ORPHAN_DEMO_FLOOR_WRITES}};
    Program demo_static{"orphan_demo, static", {ORPHAN_DEMO_STATIC_PATH}};
    Program floor_static{"floor, static", {ORPHAN_DEMO_FLOOR_STATIC}};
    Program shell{"sh script", {}, "/bin/sh is missing"};
    Program python{"Python script", {}, "no python3 on PATH"};

    Lineup()
    {
        demo.floor = shell.floor = python.floor = floor_writes.floor = &floor;
        demo.writes_floor = shell.writes_floor = python.writes_floor = floor_writes.writes_floor = &floor_writes;
        demo_static.floor = &floor_static;
        for (Program* p : {&demo, &floor, &floor_writes, &demo_static, &floor_static}) {
            p->measure_memory = true;
            write_back(p->argv[0]);
        }
        if (access("/bin/sh", X_OK) == 0) {
            shell.argv = {"/bin/sh", ORPHAN_DEMO_PEER_SH};
        }
        if (const std::string py = find_on_path("python3"); !py.empty()) {
            // A version manager's shim is a script itself: time the interpreter.
            const auto runs = run_side_by_side({{py, "-c", "import sys; print(sys.executable)"}});
            const std::string real = runs[0].out.substr(0, runs[0].out.find('\n'));
            python.argv = {real.empty() ? py : real, ORPHAN_DEMO_PEER_PY};
        }
    }
    Lineup(const Lineup&) = delete;
    Lineup& operator=(const Lineup&) = delete;
    Lineup(Lineup&&) = delete;
    Lineup& operator=(Lineup&&) = delete;
    ~Lineup() = default;

    [[nodiscard]] std::vector<Program*> all()
    {
        return {&demo, &floor_writes, &floor, &demo_static, &floor_static, &shell, &python};
    }
};

void measure_launches(const std::vector<Program*>& programs, int launches, int devnull)
{
    // Each round in a new order: the program run right after the Python peer
    // finds the caches cold, and no program should always be that one. The
    // seed is fixed so that runs are repeatable.
    std::vector<Program*> order = programs;
    std::mt19937 shuffler(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    for (int round = 0; round < launches; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (Program* p : order) {
            if (!p->argv.empty()) {
                p->parent_ms.push_back(parent_ms(*p, devnull));
            }
        }
    }
    for (int round = 0; round < kMemoryRounds; ++round) {
        for (Program* p : programs) {
            if (p->measure_memory) {
                p->dirty_kb.push_back(child_dirty_kb(*p, devnull));
            }
        }
    }
}

std::string label_of(const Program& p)
{
    return p.measure_memory || p.argv.empty() ? p.label : p.label + " (" + p.argv[0] + ")";
}

void print_table(const std::vector<Program*>& programs, int launches)
{
    const int width = std::accumulate(programs.begin(), programs.end(), 0, [](int w, const Program* p) {
        return std::max(w, static_cast<int>(label_of(*p).size()));
    });
    std::printf("orphan_demo benchmark: %d launches of each program, alternated, stdout on /dev/null; medians\n\n",
                launches);
    std::printf("%-*s %15s %9s %9s %16s %9s %12s %9s\n", width, "program", "parent ends in", "vs floor", "vs writes",
                "child's memory", "vs floor", "child's CPU", "vs floor");
    std::printf("%-*s %15s %9s %9s %16s %9s %12s %9s\n", width, "", "", "", "floor", "(Private_Dirty)", "",
                "(its life)", "");
    for (const Program* p : programs) {
        if (p->argv.empty()) {
            std::printf("%-*s skipped: %s\n", width, label_of(*p).c_str(), p->missing.c_str());
            continue;
        }
        std::printf("%-*s %12.3f ms %8.3fx", width, label_of(*p).c_str(), median(p->parent_ms),
                    paired_ratio(p->parent_ms, p->floor->parent_ms));
        if (p->writes_floor != nullptr) {
            std::printf(" %8.3fx", paired_ratio(p->parent_ms, p->writes_floor->parent_ms));
        } else {
            std::printf(" %9s", "");
        }
        if (p->measure_memory) {
            const double kb = median(p->dirty_kb);
            std::printf(" %13.0f kB %+6.0f kB", kb, kb - median(p->floor->dirty_kb));
            const double cpu = median(p->child_cpu_ms);
            std::printf(" %9.3f ms %+6.3f ms", cpu, cpu - median(p->floor->child_cpu_ms));
        }
        std::printf("\n");
    }
}

void print_pause(const std::vector<Watched>& runs)
{
    std::vector<double> pauses;
    for (const auto& r : runs) {
        if (!r.sleeping_at || !r.report_at) {
            die("a run of orphan_demo did not write its sleeping message and its report");
        }
        pauses.push_back(std::chrono::duration<double>(*r.report_at - *r.sleeping_at).count());
    }
    std::sort(pauses.begin(), pauses.end());
    std::printf("\npause, message 3 to message 4 on a pipe, %zu runs side by side: "
                "min %.3f s, median %.3f s, max %.3f s\n",
                pauses.size(), pauses.front(), median(pauses), pauses.back());
}

int count_writes(const std::string& trace_file)
{
    std::ifstream trace(trace_file);
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
        writes += line.find("write(") != std::string::npos ? 1 : 0;
    }
    return writes;
}

void print_targets(const Lineup& l)
{
    const double ratio = paired_ratio(l.demo.parent_ms, l.floor_writes.parent_ms);
    const double demo_ms = median(l.demo.parent_ms);
    bool ahead = true;
    for (const Program* peer : {&l.shell, &l.python}) {
        ahead = ahead && (peer->argv.empty() || demo_ms < median(peer->parent_ms));
    }
    const double extra_kb = median(l.demo.dirty_kb) - median(l.floor.dirty_kb);
    const double extra_cpu = median(l.demo.child_cpu_ms) - median(l.floor.child_cpu_ms);
    std::printf("\ntargets: parent at most %.2fx the writes floor's: %s (%.3fx); ahead of both peers: %s;\n"
                "         child at most %.0f kB above the floor's: %s (%+.0f kB); "
                "child's CPU at most %.0f ms above the floor's: %s (%+.3f ms)\n",
                kLatencyTarget, ratio <= kLatencyTarget ? "met" : "MISSED", ratio, ahead ? "met" : "MISSED",
                kMemoryTargetKb, extra_kb <= kMemoryTargetKb ? "met" : "MISSED", extra_kb, kCpuTargetMs,
                extra_cpu <= kCpuTargetMs ? "met" : "MISSED", extra_cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto launches = argc > 1 ? parse_number(argv[1]) : std::optional<long>(kDefaultLaunches);
    if (!launches || *launches < 1 || *launches > 1'000'000) {
        die("usage: orphan_demo_bench [LAUNCHES], LAUNCHES a whole number from 1");
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        die(std::string("prctl(PR_SET_CHILD_SUBREAPER) failed: ") + std::strerror(errno));
    }
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) {
        die("cannot open /dev/null");
    }

    Lineup lineup;
    const auto programs = lineup.all();
    measure_launches(programs, static_cast<int>(*launches), devnull);
    measure_child_cpu(programs, devnull);

    // The pauses take five seconds each, so they run side by side, and the
    // traced run with them.
    std::vector<std::vector<std::string>> side_by_side(kPauseRuns, lineup.demo.argv);
    const std::string strace = find_on_path("strace");
    const std::string trace_file = "/tmp/orphan_demo_bench.strace." + std::to_string(getpid());
    if (!strace.empty()) {
        side_by_side.push_back({strace, "-f", "-qq", "-e", "trace=write", "-o", trace_file, ORPHAN_DEMO_PATH});
    }
    auto runs = run_side_by_side(side_by_side);

    print_table(programs, static_cast<int>(*launches));
    if (strace.empty()) {
        print_pause(runs);
        std::printf("writes on a pipe: skipped, strace is not installed\n");
    } else {
        runs.pop_back();  // the traced run: its pause is strace's too
        print_pause(runs);
        const int writes = count_writes(trace_file);
        (void)std::remove(trace_file.c_str());  // a leftover in /tmp does no harm
        std::printf("writes on a pipe, counted with strace: %d (%d expected: messages 1 and 2 together, "
                    "then 3, 5 and 4)\n",
                    writes, kExpectedWrites);
    }
    print_targets(lineup);
    return 0;
}
