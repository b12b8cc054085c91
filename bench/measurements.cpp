// SPDX-License-Identifier: MIT
#include "measurements.hpp"
#include "wait.hpp"

#include "messages.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <utility>

namespace bench {
namespace {

using harness::Clock;

constexpr int kMemoryRounds = 20;
constexpr int kOrphanRuns = 5;  // whole lives of each orphan, side by side
constexpr auto kSleepBound = std::chrono::seconds(2);
constexpr auto kRunBound = std::chrono::seconds(30);

double ms_of(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

pid_t start(const std::vector<std::string>& argv, int out = -1)
{
    harness::Spawn spawn;
    spawn.argv = argv;
    spawn.stdout_fd = out;
    return harness::spawn(spawn);
}

// Kills what is left of each group and reaps every child of the benchmark.
void end_all(const std::vector<pid_t>& groups)
{
    // A negative pid signals the whole process group, so an orphan still asleep goes with its run.
    // With no groups given, nothing is killed and the loop below waits for every child to end by
    // itself.
    for (const pid_t group : groups) {
        ::kill(-group, SIGKILL);
    }
    try {
        while (harness::reap(-1, true, Clock::now())) {
        }
    } catch (const harness::SystemCallFailed& failed) {
        // ECHILD is the expected way out of the loop: no child is left to wait for. Any other
        // error goes on to the caller.
        if (failed.error != ECHILD) {
            throw;
        }
    }
}

bool exited_zero(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Launch to the parent's end: what a calling shell waits for.
std::optional<double> parent_ms(const Program& p, std::vector<std::string>& faults)
{
    // Taken before the spawn, so the figure includes creating the process. The end is then given
    // as the time since this point.
    const auto launched = Clock::now();
    const pid_t pid = start(p.argv);
    const harness::Exit ended = harness::wait_for(pid, launched);
    // Cuts the orphan's pause short before the next launch. It comes before the status check so
    // that a failed run is cleared away too.
    end_all({pid});
    if (!exited_zero(ended.status)) {
        faults.push_back(p.label + " " + harness::describe_status(ended.status) + ", not exited 0");
        return std::nullopt;
    }
    return ms_of(ended.at);
}

// The orphan's own memory, once it is seen in its sleep.
std::optional<double> orphan_dirty_kb(const Program& p, std::vector<std::string>& faults)
{
    const pid_t pid = start(p.argv);
    harness::wait_for(pid, Clock::now());
    // The parent has been reaped, so the one child left should be the orphan that this subreaper
    // adopted. This relies on end_all after each earlier run: a leftover would make the count 2
    // and cost the figure.
    const auto children = harness::children_of(::getpid());
    std::optional<double> kb;
    if (children.size() != 1) {
        faults.push_back(p.label + " left " + std::to_string(children.size()) + " children, not 1");
    } else {
        const pid_t child = children[0];
        (void)harness::wait_until([child] { return harness::in_sleep_call(child); }, kSleepBound,
                                  std::chrono::milliseconds(1));
        // The wait above may have timed out and its result is dropped, so the state is asked for
        // again before the memory is read.
        const auto dirty = harness::in_sleep_call(children[0]) ? harness::private_dirty_kb(children[0]) : std::nullopt;
        if (dirty) {
            kb = static_cast<double>(*dirty);
        } else {
            faults.push_back(p.label + "'s orphan was not seen in its sleep within 2 s");
        }
    }
    end_all({pid});
    return kb;
}

// One run's output as it arrives. Both times stay empty until their messages are seen, and a run
// lacking either gives no pause.
struct Watched {
    harness::Fd out;
    bool open = true;
    std::string text;
    std::optional<Clock::time_point> sleeping_at;
    std::optional<Clock::time_point> report_at;
};

// Searches all the text so far, not just the last read, so a message split between two reads is
// still found. Only the first sighting sets a time.
void note_arrivals(Watched& w, Clock::time_point now)
{
    if (!w.sleeping_at && w.text.find(messages::kSleeping) != std::string::npos) {
        w.sleeping_at = now;
    }
    if (!w.report_at && w.text.find(messages::kReportOpening) != std::string::npos) {
        w.report_at = now;
    }
}

// When strace -f splits a call over two lines, the second says "write resumed" without the opening
// bracket, so the call counts once. A file that cannot be opened gives 0.
int count_writes(const std::string& trace_file)
{
    std::ifstream trace(trace_file);
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
        writes += line.find("write(") != std::string::npos ? 1 : 0;
    }
    return writes;
}

}  // namespace

// Takes a copy because it sorts. For 4, 1, 3, 2 the middle pair is v[1] = 2 and v[2] = 3, giving
// 2.5; for three values the result is v[1]. An empty list gives 0.
double median(std::vector<double> v)
{
    std::ranges::sort(v);
    const auto n = v.size();
    if (n == 0) {
        return 0;
    }
    return n % 2 == 1 ? v[n / 2] : (v[(n / 2) - 1] + v[n / 2]) / 2;
}

void measure_launches(const std::vector<Program*>& programs, int launches, std::vector<std::string>& faults)
{
    // Each round in a new order: the program run right after the Python peer
    // finds the caches cold, and no program should always be that one. The
    // seed is fixed so that runs are repeatable.
    std::vector<Program*> order = programs;
    std::mt19937 shuffler(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    for (int round = 0; round < launches; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (Program* p : order) {
            // A peer whose interpreter was not found has an empty argv and is left without
            // figures.
            if (p->argv.empty()) {
                continue;
            }
            if (const auto ms = parent_ms(*p, faults)) {
                p->parent_ms.push_back(*ms);
            }
        }
    }
    for (int round = 0; round < kMemoryRounds; ++round) {
        for (Program* p : programs) {
            if (p->measured != Measured::ParentAndOrphan) {
                continue;
            }
            if (const auto kb = orphan_dirty_kb(*p, faults)) {
                p->dirty_kb.push_back(*kb);
            }
        }
    }
}

// Every program is started kOrphanRuns times at once, and each orphan,
// adopted here, is reaped with wait4 when its pause is over.
void measure_orphans(const std::vector<Program*>& programs, std::vector<std::string>& faults)
{
    // All runs start before any orphan is waited for, so their pauses overlap: 5 programs with
    // orphans times 5 runs is 25 lives in about the time of one. The pid kept here ties an orphan
    // to its run after the parent has been reaped.
    std::vector<std::pair<pid_t, Program*>> started;  // group, program
    for (int run = 0; run < kOrphanRuns; ++run) {
        for (Program* p : programs) {
            if (p->measured == Measured::ParentAndOrphan) {
                const pid_t pid = start(p->argv);
                harness::wait_for(pid, Clock::now());
                started.emplace_back(pid, p);
            }
        }
    }
    std::vector<std::pair<pid_t, Program*>> orphans;
    for (const pid_t child : harness::children_of(::getpid())) {
        const auto stat = harness::stat_of(child);
        // An orphan stays in its parent's process group, whose id is the pid that start returned.
        // A child whose stat cannot be read gets 0, which matches no run.
        const pid_t group = stat ? stat->group : 0;
        const auto it = std::ranges::find_if(started, [&](const auto& s) { return s.first == group; });
        if (it != started.end()) {
            orphans.emplace_back(child, it->second);
        }
    }
    if (orphans.size() != started.size()) {
        faults.push_back(std::to_string(started.size()) + " runs left " + std::to_string(orphans.size()) +
                         " orphans, not one each");
    }
    for (const auto& [pid, p] : orphans) {
        // Orphans are reaped in list order, not as they end. One that ended earlier stays a zombie
        // until its turn, and its CPU time is kept with it.
        const harness::Exit ended = harness::wait_for(pid, Clock::now());
        if (exited_zero(ended.status)) {
            p->child_cpu_ms.push_back(ms_of(ended.cpu));
        } else {
            faults.push_back(p->label + "'s orphan " + harness::describe_status(ended.status));
        }
    }
    // Waits out any child that matched no run, so that the next measurement starts with none.
    end_all({});
}

namespace {

// Reads each run's output until every one is closed; false where they
// outlive `deadline`.
bool watch_until_closed(std::vector<Watched>& watched, Clock::time_point deadline)
{
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& w : watched) {
            if (w.open) {
                fds.push_back({.fd = w.out.get(), .events = POLLIN, .revents = 0});
            }
        }
        if (fds.empty()) {
            return true;
        }
        // The poll below returns after at most 100 ms, so the deadline is checked regularly even
        // when no run writes anything.
        if (Clock::now() > deadline) {
            return false;
        }
        ::poll(fds.data(), fds.size(), 100);
        // One time for the whole pass, taken before any reading, so that reading one run's output
        // does not delay the arrival noted for another.
        const auto now = Clock::now();
        for (auto& w : watched) {
            if (w.open) {
                // Every open output is read whether or not poll flagged it; the descriptors are
                // non-blocking, so a silent run does not hold up the rest.
                w.open = harness::read_ready(w.out.get(), w.text);
                note_arrivals(w, now);
            }
        }
    }
}

}  // namespace

Pause measure_pause(const std::string& demo, int runs, std::vector<std::string>& faults)
{
    std::vector<std::vector<std::string>> argvs(static_cast<std::size_t>(runs), std::vector<std::string>{demo});
    const std::string strace = find_on_path("strace");
    const std::string trace_file = "/tmp/orphan_demo_bench.strace." + std::to_string(::getpid());
    if (!strace.empty()) {
        // The traced run must be the last one, because pop_back below drops it from the pauses.
        argvs.push_back({strace, "-f", "-qq", "-e", "trace=write", "-o", trace_file, demo});
    }
    std::vector<Watched> watched(argvs.size());
    std::vector<pid_t> groups;
    for (std::size_t i = 0; i < argvs.size(); ++i) {
        // The benchmark's own write end closes at the end of each pass, and O_CLOEXEC keeps it out
        // of runs started later. An extra holder would keep the output open until the deadline.
        auto [read_end, write_end] = harness::make_pipe(O_CLOEXEC);
        harness::set_nonblocking(read_end.get());
        groups.push_back(start(argvs[i], write_end.get()));
        watched[i].out = std::move(read_end);
    }
    if (!watch_until_closed(watched, Clock::now() + kRunBound)) {
        end_all(groups);
        faults.emplace_back("the pause's runs outlived their bound of 30 s");
        return {};
    }
    // Nothing is killed here: strace has to end by itself before its trace file is complete enough
    // to count.
    end_all({});
    Pause pause;
    if (!strace.empty()) {
        watched.pop_back();  // the traced run: its pause is strace's too
        pause.writes = count_writes(trace_file);
        (void)std::remove(trace_file.c_str());  // a leftover in /tmp does no harm
    }
    for (const auto& w : watched) {
        if (w.sleeping_at && w.report_at) {
            pause.seconds.push_back(std::chrono::duration<double>(*w.report_at - *w.sleeping_at).count());
        } else {
            faults.emplace_back("a run of orphan_demo did not write both its sleeping message and its report");
        }
    }
    return pause;
}

namespace {

// One class's run, from the gate's opening until every copy and every
// orphan has ended.
class ClassRun {
public:
    // parents_left_ is set from the member parents_, not from the parameter already moved from, so
    // parents_ must stay declared before it.
    ClassRun(Class& figures, std::set<pid_t> parents, int out_fd, Clock::time_point opened)
        : figures_(figures), parents_(std::move(parents)), parents_left_(parents_.size()), out_fd_(out_fd),
          opened_(opened)
    {
    }

    // False where the run outlives `deadline`.
    bool until_all_ended(Clock::time_point deadline)
    {
        while (out_open_ || children_left_) {
            if (Clock::now() > deadline) {
                return false;
            }
            // Once the output has closed, poll gets no descriptors and is a plain 10 ms wait, so
            // reaping goes on without spinning.
            pollfd ready{.fd = out_fd_, .events = POLLIN, .revents = 0};
            ::poll(&ready, out_open_ ? 1 : 0, 10);
            read_reports();
            reap_ended();
            // Halfway through the pause every orphan is in its sleep.
            if (!sampled_ && parents_left_ == 0 && Clock::now() - opened_ > std::chrono::milliseconds(2500)) {
                // Every parent has been reaped by now, so the children that get listed are orphans
                // alone.
                sample_memory();
            }
        }
        return true;
    }

private:
    // Each report is one write of less than PIPE_BUF, so reports from many
    // writers never interleave on the one pipe.
    void read_reports()
    {
        if (!out_open_) {
            return;
        }
        out_open_ = harness::read_ready(out_fd_, out_);
        // Each search resumes after the last match, so no report counts twice. One only partly
        // read leaves searched_ where it was and is found on a later call.
        for (auto at = out_.find(report_, searched_); at != std::string::npos; at = out_.find(report_, searched_)) {
            searched_ = at + report_.size();
            // Testing for equality sets the time once, at the last report expected. With fewer
            // reports than copies it stays empty.
            if (++figures_.reports == figures_.copies) {
                figures_.all_reported_s = std::chrono::duration<double>(Clock::now() - opened_).count();
            }
        }
    }

    void reap_ended()
    {
        try {
            // Takes every child that has ended so far, without blocking. An empty result means
            // that others still run; ECHILD means that none is left, which lets until_all_ended
            // finish.
            while (const auto ended = harness::reap(-1, false, opened_)) {
                // A pid that was not spawned here belongs to an adopted orphan. Its CPU time
                // counts only if it exited 0.
                if (!parents_.contains(ended->pid)) {
                    if (exited_zero(ended->status)) {
                        figures_.child_cpu_ms.push_back(ms_of(ended->cpu));
                    }
                    continue;
                }
                figures_.parents_exit_zero += exited_zero(ended->status) ? 1 : 0;
                if (--parents_left_ == 0) {
                    figures_.parents_ended_s = std::chrono::duration<double>(ended->at).count();
                }
            }
        } catch (const harness::SystemCallFailed& failed) {
            if (failed.error != ECHILD) {
                throw;
            }
            children_left_ = false;
        }
    }

    void sample_memory()
    {
        sampled_ = true;
        for (const pid_t orphan : harness::children_of(::getpid())) {
            // An orphan outside its sleep, or whose memory cannot be read, adds no figure;
            // measure_class notices by comparing the count with the copies.
            const auto kb = harness::in_sleep_call(orphan) ? harness::private_dirty_kb(orphan) : std::nullopt;
            if (kb) {
                figures_.dirty_kb.push_back(static_cast<double>(*kb));
            }
        }
    }

    Class& figures_;
    std::set<pid_t> parents_;
    std::size_t parents_left_;
    int out_fd_;
    Clock::time_point opened_;
    const std::string report_ = messages::orphan_report(::getpid());
    std::string out_;
    std::size_t searched_ = 0;
    bool out_open_ = true;
    bool children_left_ = true;
    bool sampled_ = false;
};

}  // namespace

Class measure_class(const std::string& demo, std::size_t copies, uid_t user, std::vector<std::string>& faults)
{
    Class figures;
    figures.copies = copies;
    figures.user = user;
    auto [read_end, write_end] = harness::make_pipe(O_CLOEXEC);
    harness::set_nonblocking(read_end.get());
    // The copies are spawned holding at this gate, so the time taken to spawn up to 1000 of them
    // stays out of the figures.
    harness::Gate gate;
    std::set<pid_t> parents;
    for (std::size_t i = 0; i < copies; ++i) {
        harness::Spawn spawn;
        spawn.argv = {demo};
        spawn.stdout_fd = write_end.get();
        spawn.gate_fd = gate.held_fd();
        spawn.as_user = user;
        parents.insert(harness::spawn(spawn));
    }
    // From here on only the copies and their orphans hold the write end. Left open, this one would
    // keep the output from closing, and every class would run into its bound.
    write_end.reset();
    const std::vector<pid_t> groups(parents.begin(), parents.end());
    const auto opened = Clock::now();
    gate.open(copies);
    if (!ClassRun(figures, parents, read_end.get(), opened).until_all_ended(opened + kRunBound)) {
        // Killing by group takes the orphans along with their parents. The figures gathered so far
        // are still returned, together with the fault.
        end_all(groups);
        faults.push_back(std::to_string(copies) + " copies outlived their bound of 30 s");
        return figures;
    }
    if (figures.dirty_kb.size() != copies) {
        faults.push_back(std::to_string(figures.dirty_kb.size()) + " of " + std::to_string(copies) +
                         " orphans were seen in their sleep 2.5 s after the start");
    }
    return figures;
}

}  // namespace bench
