// SPDX-License-Identifier: MIT
#include "report.hpp"

#include "messages.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>

namespace bench {
namespace {

// The targets the figures are read against.
constexpr double kLatencyTarget = 1.10;  // times the writes floor's
constexpr double kMemoryTargetKb = 16;   // above the floor's
constexpr double kCpuTargetMs = 1;       // the orphan's whole life, above the floor's
// Applied on both sides of messages::kPauseSeconds, to the shortest and to the longest pause seen.
constexpr double kPauseToleranceS = 0.05;
constexpr int kExpectedWrites = 4;
// A class of copies started at once meets its targets where every parent
// ended within kClassStartMs, plus kClassStartPerCopyMs for each copy, of
// the gate's opening (as many callers go on; 1000 copies took 0.12-0.82 s
// to start here, and a parent that lingers 0.3 s misses the bound in every
// class of up to 100 copies); every report came within one pause, plus
// kClassPauseSlackS, of the last parent's end; and each orphan's memory was
// within kClassMemoryKb of a lone copy's, its CPU time within
// kClassCpuFactor times a lone copy's (plus kClassCpuSlackMs, the clock's
// grain on a busy machine).
constexpr double kClassStartMs = 50;
// The bound grows with the class: 100 copies get 50 + 1.5 * 100 = 200 ms, 1000 copies get 1550 ms.
constexpr double kClassStartPerCopyMs = 1.5;
constexpr double kClassPauseSlackS = 0.1;
constexpr double kClassMemoryKb = 4;
constexpr double kClassCpuFactor = 2;
constexpr double kClassCpuSlackMs = 0.5;

// The median of the ratios of launches made in the same round, which a drift
// in the machine's speed over the run leaves alone.
double paired_ratio(const std::vector<double>& values, const std::vector<double>& floors)
{
    std::vector<double> ratios;
    // Values are paired by index, so both vectors must be filled in the same order of rounds.
    // Where one is shorter, the rest of the longer one has no partner and is left out.
    for (std::size_t i = 0; i < values.size() && i < floors.size(); ++i) {
        ratios.push_back(values[i] / floors[i]);
    }
    return median(ratios);
}

std::string label_of(const Program& p)
{
    // An empty argv marks a program that was not run, so there is no argv[0] to show and the plain
    // label must do. The test for it has to come before argv[0] is read.
    return p.measured == Measured::ParentAndOrphan || p.argv.empty() ? p.label : p.label + " (" + p.argv[0] + ")";
}

class Verdict {
public:
    // Prints the target, its figure and whether it was met; with no figure,
    // it is missed.
    void target(const std::string& name, bool has_figure, bool met, const std::string& figure)
    {
        // Callers work out `met` and `figure` even where samples are missing, so `met` alone
        // proves nothing: without a figure the target is missed whatever `met` says.
        const bool ok = has_figure && met;
        std::printf("  %-6s %s: %s\n", ok ? "met" : "MISSED", name.c_str(), has_figure ? figure.c_str() : "no figure");
        if (!ok) {
            missed_.push_back(name);
        }
    }
    [[nodiscard]] const std::vector<std::string>& missed() const { return missed_; }

private:
    std::vector<std::string> missed_;
};

// `value` with `decimals` places and its unit, as "1.093x" or "+8 kB".
std::string text(double value, int decimals, const std::string& unit, bool sign = false)
{
    std::ostringstream out;
    // With `sign`, showpos puts a plus before zero and positive values, which marks the figure as
    // a difference: 8 with no decimals becomes "+8 kB".
    out << std::fixed << std::setprecision(decimals) << (sign ? std::showpos : std::noshowpos) << value;
    return out.str() + unit;
}

}  // namespace

void print_table(const std::vector<Program*>& programs, int launches)
{
    // The first column is as wide as the longest label, skipped programs included, since their
    // rows are padded to it too.
    const int width = std::accumulate(programs.begin(), programs.end(), 0, [](int w, const Program* p) {
        return std::max(w, static_cast<int>(label_of(*p).size()));
    });
    std::printf("orphan_demo benchmark: %d launches of each program, alternated, stdout on /dev/null; medians\n\n",
                launches);
    std::printf("%-*s %15s %9s %9s %16s %9s %12s %9s\n", width, "program", "parent ends in", "vs floor", "vs writes",
                "orphan's memory", "vs floor", "orphan's CPU", "vs floor");
    std::printf("%-*s %15s %9s %9s %16s %9s %12s %9s\n", width, "", "", "", "floor", "(Private_Dirty)", "",
                "(its life)", "");
    for (const Program* p : programs) {
        // A skipped program gets only its reason. The row ends here, before the figures below are
        // worked out from samples that were not taken.
        if (p->argv.empty()) {
            std::printf("%-*s skipped: %s\n", width, label_of(*p).c_str(), p->missing.c_str());
            continue;
        }
        // Number and unit together fill the width of the heading: "%12.3f ms" takes 15 characters
        // as "%15s" does, and "%8.3fx" takes 9. Change a format here and the two heading lines
        // above must follow.
        std::printf("%-*s %12.3f ms %8.3fx", width, label_of(*p).c_str(), median(p->parent_ms),
                    paired_ratio(p->parent_ms, p->floor->parent_ms));
        // A program without a writes floor prints a blank of the same width, so that the orphan's
        // columns after it stay in line.
        if (p->writes_floor != nullptr) {
            std::printf(" %8.3fx", paired_ratio(p->parent_ms, p->writes_floor->parent_ms));
        } else {
            std::printf(" %9s", "");
        }
        if (p->measured == Measured::ParentAndOrphan) {
            const double kb = median(p->dirty_kb);
            // Memory and CPU time are shown as a difference of two medians, not as the paired
            // ratio used for the parent's time: 24 kB over a floor of 16 kB reads "+8 kB".
            std::printf(" %13.0f kB %+6.0f kB", kb, kb - median(p->floor->dirty_kb));
            const double cpu = median(p->child_cpu_ms);
            std::printf(" %9.3f ms %+6.3f ms", cpu, cpu - median(p->floor->child_cpu_ms));
        }
        std::printf("\n");
    }
}

void print_pause(const Pause& pause)
{
    // On an empty vector minmax_element returns end iterators, which must not be dereferenced, so
    // the line is left out when no pause was measured.
    if (!pause.seconds.empty()) {
        const auto [min, max] = std::ranges::minmax_element(pause.seconds);
        std::printf("\npause, message 3 to message 4 on a pipe, %zu runs side by side: "
                    "min %.3f s, median %.3f s, max %.3f s\n",
                    pause.seconds.size(), *min, median(pause.seconds), *max);
    }
    if (pause.writes) {
        std::printf("writes on a pipe, counted with strace: %d (%d expected: messages 1 and 2 together, "
                    "then 3, 5 and 4)\n",
                    *pause.writes, kExpectedWrites);
    } else {
        std::printf("writes on a pipe: not counted, strace is not installed\n");
    }
}

void print_classes(const std::vector<Class>& classes)
{
    // The heading below reads the user from classes.front(), which needs at least one class.
    if (classes.empty()) {
        return;
    }
    // The copies run within the limits the benchmark was given, as a login
    // gives them to every user.
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    // The figure is the soft limit, the one the kernel enforces, and it counts the processes of
    // the real user ID as a whole. The string made by to_string lives until printf returns, so its
    // c_str() is valid for the call.
    std::printf("\na class on one server: N copies started at once as one user (uid %u, its limit on processes "
                "%s), stdout on one pipe\n\n",
                static_cast<unsigned>(classes.front().user),
                processes.rlim_cur == RLIM_INFINITY ? "none" : std::to_string(processes.rlim_cur).c_str());
    std::printf("%6s %20s %18s %14s %8s %16s %14s\n", "N", "every parent ended", "every report in", "parents exit 0",
                "reports", "orphan's memory", "orphan's CPU");
    // A time that was not reached prints "none" instead of a number. The lambda returns a
    // std::string in both cases, and that temporary outlives the printf call that reads it.
    const auto seconds = [](const std::optional<double>& s) { return s ? text(*s, 3, " s") : "none"; };
    for (const Class& c : classes) {
        std::printf("%6zu %20s %18s %14zu %8zu %13.0f kB %11.3f ms\n", c.copies, seconds(c.parents_ended_s).c_str(),
                    seconds(c.all_reported_s).c_str(), c.parents_exit_zero, c.reports, median(c.dirty_kb),
                    median(c.child_cpu_ms));
    }
}

std::vector<std::string> judge(Lineup& lineup, const Pause& pause, const std::vector<Class>& classes)
{
    std::printf("\ntargets:\n");
    Verdict verdict;
    const Program& demo = lineup.demo;
    // This and the other figures are computed before anyone knows whether there are samples; the
    // has_figure argument of each target decides whether they count.
    const double ratio = paired_ratio(demo.parent_ms, lineup.floor_writes.parent_ms);
    verdict.target("parent at most " + text(kLatencyTarget, 2, "x") + " the writes floor's",
                   !demo.parent_ms.empty() && !lineup.floor_writes.parent_ms.empty(), ratio <= kLatencyTarget,
                   text(ratio, 3, "x"));
    // A peer that was skipped gets no target at all, so a missing shell or Python is not a miss.
    // One that was run but left no samples is a miss. The demo must be strictly faster, by the
    // medians.
    for (const Program* peer : {&lineup.shell, &lineup.python}) {
        if (!peer->argv.empty()) {
            const double peer_ms = median(peer->parent_ms);
            verdict.target("parent ahead of the " + peer->label, !demo.parent_ms.empty() && !peer->parent_ms.empty(),
                           median(demo.parent_ms) < peer_ms,
                           text(median(demo.parent_ms), 3, " ms") + " against " + text(peer_ms, 3, " ms"));
        }
    }
    const double extra_kb = median(demo.dirty_kb) - median(lineup.floor.dirty_kb);
    verdict.target("orphan at most " + text(kMemoryTargetKb, 0, " kB") + " above the floor's",
                   !demo.dirty_kb.empty() && !lineup.floor.dirty_kb.empty(), extra_kb <= kMemoryTargetKb,
                   text(extra_kb, 0, " kB", true));
    const double extra_cpu = median(demo.child_cpu_ms) - median(lineup.floor.child_cpu_ms);
    verdict.target("orphan's CPU at most " + text(kCpuTargetMs, 0, " ms") + " above the floor's",
                   !demo.child_cpu_ms.empty() && !lineup.floor.child_cpu_ms.empty(), extra_cpu <= kCpuTargetMs,
                   text(extra_cpu, 3, " ms", true));
    // Both are end iterators when no pause was measured, so each dereference below stands behind
    // an empty() test, through the short circuit of && or the conditional. As the extremes are
    // tested, a single run out of tolerance misses the target.
    const auto [min, max] = std::ranges::minmax_element(pause.seconds);
    verdict.target("pause five seconds to within " + text(kPauseToleranceS * 1000, 0, " ms"), !pause.seconds.empty(),
                   !pause.seconds.empty() && *min >= messages::kPauseSeconds - kPauseToleranceS &&
                       *max <= messages::kPauseSeconds + kPauseToleranceS,
                   pause.seconds.empty() ? "" : text(*min, 3, " s") + " to " + text(*max, 3, " s"));
    // Without a count the target is not listed, so a machine without strace does not miss it.
    if (pause.writes) {
        verdict.target("writes on a pipe " + std::to_string(kExpectedWrites), true, *pause.writes == kExpectedWrites,
                       std::to_string(*pause.writes));
    }
    // The first class is the baseline for memory and CPU time, so the copy that runs alone must
    // come first in `classes`.
    const Class* lone = classes.empty() ? nullptr : &classes.front();
    for (const Class& c : classes) {
        const std::string n = "class of " + std::to_string(c.copies) + ": ";
        verdict.target(n + "no split fails", true, c.parents_exit_zero == c.copies && c.reports == c.copies,
                       std::to_string(c.parents_exit_zero) + " parents exit 0, " + std::to_string(c.reports) +
                           " reports of " + std::to_string(c.copies));
        // Milliseconds become seconds here: 10 copies get (50 + 15) / 1000 = 0.065 s.
        const double start_s = (kClassStartMs + (kClassStartPerCopyMs * static_cast<double>(c.copies))) / 1000;
        // The 0 only stands in for a time that was not reached; has_value() below turns that into
        // a miss before the 0 could pass as a quick end.
        const double ended_s = c.parents_ended_s.value_or(0);
        verdict.target(n + "every parent ended within " + text(start_s, 3, " s"), c.parents_ended_s.has_value(),
                       ended_s <= start_s, text(ended_s, 3, " s"));
        // Measured from the last parent's end, not from the start, so a slow start is charged to
        // the target above alone. With parents ended at 0.120 s and reports in at 5.150 s the
        // figure is 5.030 s, within the bound of 5.1 s.
        const double pause_s = c.all_reported_s.value_or(0) - ended_s;
        verdict.target(n + "every report within one pause of the last parent's end",
                       c.all_reported_s.has_value() && c.parents_ended_s.has_value(), pause_s <= 5 + kClassPauseSlackS,
                       text(pause_s, 3, " s") + " after it");
        // The baseline is recognised by its address and not compared with itself. This works
        // because `c` is a reference into `classes`; a copy would have another address.
        if (lone != nullptr && &c != lone) {
            const double kb = median(c.dirty_kb) - median(lone->dirty_kb);
            verdict.target(n + "orphan's memory within " + text(kClassMemoryKb, 0, " kB") + " of a lone copy's",
                           !c.dirty_kb.empty() && !lone->dirty_kb.empty(), kb <= kClassMemoryKb,
                           text(kb, 0, " kB", true));
            const double lone_cpu = median(lone->child_cpu_ms);
            const double cpu = median(c.child_cpu_ms);
            // The slack is added after the factor, so that tiny times are not judged by the
            // clock's grain: a lone copy's 0.4 ms allows 2 * 0.4 + 0.5 = 1.3 ms.
            verdict.target(n + "orphan's CPU within " + text(kClassCpuFactor, 0, "x") + " a lone copy's",
                           !c.child_cpu_ms.empty() && !lone->child_cpu_ms.empty(),
                           cpu <= (kClassCpuFactor * lone_cpu) + kClassCpuSlackMs,
                           text(cpu, 3, " ms") + " against " + text(lone_cpu, 3, " ms"));
        }
    }
    return verdict.missed();
}

}  // namespace bench
