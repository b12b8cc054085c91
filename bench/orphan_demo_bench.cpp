// Measures what orphan_demo costs, side by side in one run: against the floor
// (a program that only splits, lets its child sleep and returns, built with
// the same flags), against the same pair linked statically, and against two
// peers a user could write instead, a shell and a Python script.
//
// The benchmark is the child subreaper of everything it starts and ends each
// orphan as soon as its figure is taken, so a run takes seconds and leaves no
// process behind. Runs of the programs are alternated and medians quoted.
//
//   orphan_demo_bench [LAUNCHES]    LAUNCHES of each program (default 300)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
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
#include <dirent.h>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSleeping = "Child Process is Sleeping ...";
const std::string kReportOpening = "\nOrphan Child's Parent ID : ";
constexpr int kPauseRuns = 5;
constexpr int kMemoryRounds = 20;
constexpr auto kPauseBound = std::chrono::seconds(20);

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "orphan_demo_bench: %s\n", what.c_str());
    std::exit(1);
}

void check(int result, const char* call)
{
    if (result != 0) {
        die(std::string(call) + " failed: " + std::strerror(result == -1 ? errno : result));
    }
}

struct Program {
    std::string label;
    std::vector<std::string> argv;  // empty: not available here
    std::string missing;            // why, when not available
    const Program* floor = nullptr;  // what its ratio is taken against
    bool measure_memory = false;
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

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));  // posix_spawn does not write them
    }
    args.push_back(nullptr);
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

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        die("cannot read /proc");
    }
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            children.push_back(pid);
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
            return std::atol(line.c_str() + key.size());
        }
    }
    return std::nullopt;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
    std::vector<double> parent_ms;
    std::vector<double> dirty_kb;
};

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
        usleep(1000);
    }
    const auto kb = private_dirty_kb(children[0]);
    end_groups({pid});
    if (!kb) {
        die("no Private_Dirty in /proc/PID/smaps_rollup");
    }
    return static_cast<double>(*kb);
}

struct Watched {
    pid_t pid;
    int fd;
    std::string out;
    std::optional<Clock::time_point> sleeping_at;
    std::optional<Clock::time_point> report_at;
};

// Runs each argv to its end at the same time, stdout on a pipe of its own.
std::vector<Watched> run_side_by_side(const std::vector<std::vector<std::string>>& argvs)
{
    std::vector<Watched> runs;
    for (const auto& argv : argvs) {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC), "pipe2");
        runs.push_back({spawn(argv, ends[1]), ends[0], {}, {}, {}});
        close(ends[1]);
    }
    const auto deadline = Clock::now() + kPauseBound;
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
            std::vector<pid_t> groups;
            for (const auto& r : runs) {
                groups.push_back(r.pid);
            }
            end_groups(groups);
            die("the side-by-side runs outlived their bound");
        }
        poll(fds.data(), fds.size(), 100);
        const auto now = Clock::now();
        for (const auto& ready : fds) {
            if (ready.revents == 0) {
                continue;
            }
            auto& r = *std::find_if(runs.begin(), runs.end(), [&](const Watched& w) { return w.fd == ready.fd; });
            std::array<char, 4096> buf{};
            const ssize_t n = read(r.fd, buf.data(), buf.size());
            if (n > 0) {
                r.out.append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(r.fd);
                r.fd = -1;
            }
            if (!r.sleeping_at && r.out.find(kSleeping) != std::string::npos) {
                r.sleeping_at = now;
            }
            if (!r.report_at && r.out.find(kReportOpening) != std::string::npos) {
                r.report_at = now;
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
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// The median of the ratios of launches made side by side in the same round,
// which a drift in the machine's speed over the run leaves alone.
double paired_ratio(const std::vector<double>& values, const std::vector<double>& floors)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < values.size() && i < floors.size(); ++i) {
        ratios.push_back(values[i] / floors[i]);
    }
    return median(ratios);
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

}  // namespace

int main(int argc, char** argv)
{
    const int launches = argc > 1 ? std::atoi(argv[1]) : 300;
    if (launches < 1) {
        die("LAUNCHES must be a positive number");
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        die(std::string("prctl(PR_SET_CHILD_SUBREAPER) failed: ") + std::strerror(errno));
    }
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) {
        die("cannot open /dev/null");
    }

    Program floor{"floor", {ORPHAN_DEMO_FLOOR}, {}, nullptr, true};
    floor.floor = &floor;
    Program floor_static{"floor, static", {ORPHAN_DEMO_FLOOR_STATIC}, {}, nullptr, true};
    floor_static.floor = &floor_static;
    const Program demo{"orphan_demo", {ORPHAN_DEMO_PATH}, {}, &floor, true};
    const Program demo_static{"orphan_demo, static", {ORPHAN_DEMO_STATIC_PATH}, {}, &floor_static, true};
    Program shell{"sh script", {}, "/bin/sh is missing", &floor, false};
    if (access("/bin/sh", X_OK) == 0) {
        shell.argv = {"/bin/sh", ORPHAN_DEMO_PEER_SH};
    }
    Program python{"Python script", {}, "no python3 on PATH", &floor, false};
    if (const std::string py = find_on_path("python3"); !py.empty()) {
        // A version manager's shim is a script; time the interpreter itself.
        python.argv = {py, "-c", "import sys; print(sys.executable)"};
        const auto runs = run_side_by_side({python.argv});
        std::string real = runs[0].out.substr(0, runs[0].out.find('\n'));
        python.argv = {real.empty() ? py : real, ORPHAN_DEMO_PEER_PY};
    }
    const std::vector<const Program*> programs = {&demo, &floor, &demo_static, &floor_static, &shell, &python};
    for (const Program* p : programs) {
        if (p->measure_memory) {
            write_back(p->argv[0]);
        }
    }

    std::vector<Figures> figures(programs.size());
    // Each round in a new order: a program run right after the Python peer
    // finds the caches cold, and no program should always be that one.
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffler(1);
    for (int round = 0; round < launches; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t k : order) {
            if (!programs[k]->argv.empty()) {
                figures[k].parent_ms.push_back(parent_ms(*programs[k], devnull));
            }
        }
    }
    for (int round = 0; round < kMemoryRounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            if (programs[k]->measure_memory) {
                figures[k].dirty_kb.push_back(child_dirty_kb(*programs[k], devnull));
            }
        }
    }

    std::vector<std::vector<std::string>> side_by_side(kPauseRuns, demo.argv);
    const std::string strace = find_on_path("strace");
    const std::string trace_file = "/tmp/orphan_demo_bench.strace." + std::to_string(getpid());
    if (!strace.empty()) {
        side_by_side.push_back({strace, "-f", "-qq", "-e", "trace=write", "-o", trace_file, ORPHAN_DEMO_PATH});
    }
    const auto runs = run_side_by_side(side_by_side);

    auto index_of = [&](const Program* p) {
        return static_cast<std::size_t>(std::find(programs.begin(), programs.end(), p) - programs.begin());
    };
    std::printf("orphan_demo benchmark: %d launches of each program, alternated, stdout on /dev/null; "
                "medians\n\n",
                launches);
    std::printf("%-38s %16s %9s %16s %9s\n", "program", "parent ends in", "vs floor", "child's memory",
                "vs floor");
    std::printf("%-38s %16s %9s %16s %9s\n", "", "", "", "(Private_Dirty)", "");
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const Program& p = *programs[k];
        std::string label = p.label;
        if (&p == &shell || &p == &python) {
            label += p.argv.empty() ? "" : " (" + p.argv[0] + ")";
        }
        if (p.argv.empty()) {
            std::printf("%-38s skipped: %s\n", label.c_str(), p.missing.c_str());
            continue;
        }
        const Figures& floor_figures = figures[index_of(p.floor)];
        std::printf("%-38s %13.3f ms %8.2fx", label.c_str(), median(figures[k].parent_ms),
                    paired_ratio(figures[k].parent_ms, floor_figures.parent_ms));
        if (p.measure_memory) {
            const double kb = median(figures[k].dirty_kb);
            std::printf(" %13.0f kB %+6.0f kB", kb, kb - median(floor_figures.dirty_kb));
        }
        std::printf("\n");
    }

    std::vector<double> pauses;
    for (int i = 0; i < kPauseRuns; ++i) {
        const auto& r = runs[static_cast<std::size_t>(i)];
        if (!r.sleeping_at || !r.report_at) {
            die("a run of orphan_demo did not write its sleeping message and report");
        }
        pauses.push_back(std::chrono::duration<double>(*r.report_at - *r.sleeping_at).count());
    }
    std::sort(pauses.begin(), pauses.end());
    std::printf("\npause, message 3 to message 4 on a pipe, %d runs side by side: "
                "min %.3f s, median %.3f s, max %.3f s\n",
                kPauseRuns, pauses.front(), median(pauses), pauses.back());

    if (strace.empty()) {
        std::printf("writes on a pipe: skipped, strace is not installed\n");
    } else {
        std::ifstream trace(trace_file);
        int writes = 0;
        for (std::string line; std::getline(trace, line);) {
            writes += line.find("write(") != std::string::npos ? 1 : 0;
        }
        std::remove(trace_file.c_str());
        std::printf("writes on a pipe, counted with strace: %d (4 expected: messages 1 and 2 together, "
                    "then 3, 5 and 4)\n",
                    writes);
    }

    const double demo_ratio = paired_ratio(figures[index_of(&demo)].parent_ms, figures[index_of(&floor)].parent_ms);
    const double demo_ms = median(figures[index_of(&demo)].parent_ms);
    const double demo_kb = median(figures[index_of(&demo)].dirty_kb);
    const double floor_kb = median(figures[index_of(&floor)].dirty_kb);
    bool ahead = true;
    for (const Program* peer : {&shell, &python}) {
        if (!peer->argv.empty()) {
            ahead = ahead && demo_ms < median(figures[index_of(peer)].parent_ms);
        }
    }
    std::printf("\ntargets: parent at most 1.10x the floor's: %s (%.2fx); ahead of both peers: %s; "
                "child at most 16 kB above the floor's: %s (%+.0f kB)\n",
                demo_ratio <= 1.10 ? "met" : "MISSED", demo_ratio,
                ahead ? "met" : "MISSED", demo_kb - floor_kb <= 16 ? "met" : "MISSED", demo_kb - floor_kb);
    return 0;
}
