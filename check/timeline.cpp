// SPDX-License-Identifier: MIT
#include "timeline.hpp"

#include "markup.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check {
namespace {

using harness::Clock;
using Role = Lane::Role;
using Kind = Mark::Kind;

std::string seconds_text(Clock::duration d)
{
    const double s = std::chrono::duration<double>(d).count();
    std::array<char, 32> text{};
    if (s < 1.0) {
        static_cast<void>(std::snprintf(text.data(), text.size(), "%.1f ms", s * 1000.0));
    } else {
        static_cast<void>(std::snprintf(text.data(), text.size(), "%.3f s", s));
    }
    return text.data();
}

// Exact to the microsecond, for the picture's data and its tests.
std::string seconds_exact(Clock::duration d)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.6f", std::chrono::duration<double>(d).count()));
    return text.data();
}

int message_of(Text text)
{
    switch (text) {
    case Text::CurrentPid:
        return 1;
    case Text::Splitting:
        return 2;
    case Text::Sleeping:
        return 3;
    case Text::Report:
        return 4;
    case Text::ParentDone:
        return 5;
    case Text::Other:
        break;
    }
    return 0;
}

// A piece of the output with the span of time in which it was written:
// after the arrival before its first byte, by the arrival of its last.
struct Written {
    Piece piece;
    Clock::duration after{};
    Clock::duration by{};
};

std::vector<Written> writes_of(const harness::Outcome& run)
{
    std::vector<Written> writes;
    std::size_t offset = 0;
    for (auto& piece : pieces_of(run.out)) {
        const std::size_t end = offset + piece.bytes.size();
        Written w{.piece = std::move(piece)};
        for (const auto& a : run.arrivals) {
            if (a.size <= offset) {
                w.after = a.at;
            }
            if (a.size >= end) {
                w.by = a.at;
                break;
            }
        }
        writes.push_back(std::move(w));
        offset = end;
    }
    return writes;
}

std::string role_name(Role role)
{
    switch (role) {
    case Role::Started:
        return "the started process";
    case Role::Child:
        return "its child";
    case Role::Further:
        return "a further process";
    }
    return "";
}

class Builder {
public:
    explicit Builder(const harness::Outcome& run) : run_(run), writes_(writes_of(run))
    {
        constexpr std::size_t kMostWrites = 48;
        if (writes_.size() > kMostWrites) {
            timeline_.writes_left_out = writes_.size() - kMostWrites;
            writes_.erase(writes_.begin() + kMostWrites, writes_.end());
        }
    }

    Timeline build(const std::vector<Verdict>& verdicts)
    {
        make_lanes();
        attribute_writes();
        make_marks();
        // A write comes to the checker a little after it is made, at times
        // after its writer's end or the last time the watch saw it: it is
        // drawn before that end, on its writer's life.
        std::ranges::stable_sort(timeline_.marks, {}, [&](const Mark& m) {
            const Lane& lane = timeline_.lanes[m.lane];
            return m.kind == Kind::Write ? std::min(m.at, lane.to) : m.at;
        });
        mark_failures(verdicts);
        return std::move(timeline_);
    }

private:
    [[nodiscard]] Clock::duration last_seen() const
    {
        return std::accumulate(run_.arrivals.begin(), run_.arrivals.end(),
                               run_.out_closed_at.value_or(Clock::duration{}),
                               [](Clock::duration last, const harness::Arrival& a) { return std::max(last, a.at); });
    }

    [[nodiscard]] Clock::duration split_at() const
    {
        const auto it = std::ranges::find(writes_, Text::Splitting, [](const Written& w) { return w.piece.text; });
        return it == writes_.end() ? Clock::duration{} : it->by;
    }

    [[nodiscard]] std::string collector_of(pid_t pid, bool started_it) const
    {
        if (pid == run_.adopter_pid) {
            return started_it ? "the checker, which started it" : "the checker's subreaper, which adopted it";
        }
        return "PID " + std::to_string(pid);
    }

    void make_lanes()
    {
        const auto& started = run_.started;
        Lane first{};
        first.pid = run_.started_pid;
        first.role = Role::Started;
        first.end_seen = started.pid != 0;
        first.to = first.end_seen ? started.at : last_seen();
        if (first.end_seen) {
            first.end = harness::describe_status(started.status);
            first.collected_by = started.parent != 0 ? started.parent : run_.adopter_pid;
            first.collector = collector_of(first.collected_by, true);
        }
        timeline_.lanes.push_back(first);
        budgets_.push_back(started.written);

        const auto sighted = [&](pid_t pid) { return std::ranges::find(run_.sightings, pid, &harness::Sighting::pid); };
        std::vector<Lane> rest;
        std::vector<long> rest_budgets;
        for (const auto& e : run_.adopted) {
            Lane lane{};
            lane.pid = e.pid;
            lane.role = Role::Further;
            lane.from = split_at();
            lane.to = e.at;
            lane.end_seen = true;
            lane.end = harness::describe_status(e.status);
            lane.collected_by = e.parent != 0 ? e.parent : run_.adopter_pid;
            lane.collector = collector_of(lane.collected_by, false);
            if (const auto s = sighted(e.pid); s != run_.sightings.end() && s->parent == run_.started_pid) {
                lane.role = Role::Child;
            }
            rest.push_back(lane);
            rest_budgets.push_back(e.written);
        }
        // Collected by a process of the program: seen, never reaped here.
        for (const auto& s : run_.sightings) {
            if (std::ranges::any_of(run_.adopted, [&](const harness::Exit& e) { return e.pid == s.pid; })) {
                continue;
            }
            Lane lane{};
            lane.pid = s.pid;
            lane.role = s.parent == run_.started_pid ? Role::Child : Role::Further;
            lane.from = std::min(split_at(), s.first);
            lane.to = s.last;
            lane.collected_by = s.parent;
            lane.collector = (s.parent == run_.started_pid ? "its parent, the started process, PID "
                                                           : "its parent, a process of the program, PID ") +
                             std::to_string(s.parent);
            rest.push_back(lane);
            rest_budgets.push_back(-1);
            // What the parent wrote is counted with what it collected.
            if (s.parent == run_.started_pid) {
                budgets_[0] = -1;
            }
        }
        // One child of the split: the one seen as the started process's, or
        // else the first made, the lowest PID.
        std::vector<std::size_t> order(rest.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return rest[a].pid < rest[b].pid; });
        const bool have_child = std::ranges::any_of(rest, [](const Lane& l) { return l.role == Role::Child; });
        if (!have_child && !order.empty()) {
            rest[order.front()].role = Role::Child;
        }
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
            return rest[a].role == Role::Child && rest[b].role != Role::Child;
        });
        for (const std::size_t i : order) {
            timeline_.lanes.push_back(rest[i]);
            budgets_.push_back(rest_budgets[i]);
        }
    }

    [[nodiscard]] bool alive_while(std::size_t lane, const Written& w) const
    {
        const Lane& l = timeline_.lanes[lane];
        // Output comes to the checker up to a tick after it is written.
        constexpr auto kTick = std::chrono::milliseconds(20);
        return l.from <= w.by + kTick && l.to + kTick >= w.after;
    }

    // Who wrote each piece: a process alive while it was written, with bytes
    // left of what the kernel counted it writing, the one whose text it is
    // first (the started process writes 1, 2 and 5, the child 3 and 4).
    void attribute_writes()
    {
        std::vector<long> left = budgets_;
        std::optional<std::size_t> previous;
        for (const Written& w : writes_) {
            const int message = message_of(w.piece.text);
            std::vector<std::size_t> candidates;
            const bool of_started = message == 1 || message == 2 || message == 5;
            if (message == 0 && previous) {
                candidates.push_back(*previous);
            }
            for (std::size_t i = 0; i < timeline_.lanes.size(); ++i) {
                if ((i == 0) == of_started || message == 0) {
                    candidates.push_back(i);
                }
            }
            for (std::size_t i = 0; i < timeline_.lanes.size(); ++i) {
                candidates.push_back(i);
            }
            const auto size = static_cast<long>(w.piece.bytes.size());
            const auto fits = [&](std::size_t i) { return alive_while(i, w) && (left[i] < 0 || left[i] >= size); };
            auto chosen = std::ranges::find_if(candidates, fits);
            if (chosen == candidates.end()) {
                chosen = std::ranges::find_if(candidates, [&](std::size_t i) { return alive_while(i, w); });
            }
            const std::size_t lane = chosen == candidates.end() ? candidates.front() : *chosen;
            if (left[lane] >= size) {
                left[lane] -= size;
            }
            writers_.push_back(lane);
            previous = lane;
        }
    }

    [[nodiscard]] std::string report_names(long named) const
    {
        if (named == run_.adopter_pid) {
            return "names PID " + std::to_string(named) + ", the adopter";
        }
        if (named == run_.started_pid) {
            return "names PID " + std::to_string(named) + ", the started process, its first parent";
        }
        const auto lane = std::ranges::find(timeline_.lanes, static_cast<pid_t>(named), &Lane::pid);
        if (lane != timeline_.lanes.end()) {
            return "names PID " + std::to_string(named) + ", " + role_name(lane->role) + " itself";
        }
        return "names " + std::to_string(named) + ", no process of this run";
    }

    void make_marks()
    {
        const auto& lanes = timeline_.lanes;
        const auto pid_text = [](pid_t pid) { return "PID " + std::to_string(pid); };
        timeline_.marks.push_back({.kind = Kind::Start,
                                   .lane = 0,
                                   .at = {},
                                   .label = "started as " + pid_text(lanes[0].pid),
                                   .title = "The checker started the program as " + pid_text(lanes[0].pid) +
                                            ", its standard output a pipe."});
        const auto child = std::ranges::find(lanes, Role::Child, &Lane::role);
        bool split_marked = false;
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            const Written& w = writes_[i];
            const std::size_t lane = writers_[i];
            const int message = message_of(w.piece.text);
            std::string label =
                (message != 0 ? std::to_string(message) + "  " : std::string("?  ")) + as_literal(w.piece.bytes);
            std::string title = pid_text(lanes[lane].pid) + " wrote " +
                                (message != 0 ? "message " + std::to_string(message) : std::string("a text of none")) +
                                ", " + as_literal(w.piece.bytes) + "; it came at " + seconds_text(w.by) + ".";
            if (w.piece.text == Text::Report && w.piece.number) {
                label += "  (" + report_names(*w.piece.number) + ")";
                title += " The report " + report_names(*w.piece.number) + ".";
            }
            timeline_.marks.push_back(
                {.kind = Kind::Write, .lane = lane, .at = w.by, .message = message, .label = label, .title = title});
            if (w.piece.text == Text::Splitting && !split_marked && child != lanes.end()) {
                split_marked = true;
                timeline_.marks.push_back({.kind = Kind::Split,
                                           .lane = 0,
                                           .at = w.by,
                                           .label = "the split: fork() makes " + pid_text(child->pid),
                                           .title = "The split: " + pid_text(lanes[0].pid) + " made its child, " +
                                                    pid_text(child->pid) + ", after message 2, which came at " +
                                                    seconds_text(w.by) + ".",
                                           .other = child->pid});
            }
        }
        if (!split_marked && child != lanes.end()) {
            timeline_.marks.push_back(
                {.kind = Kind::Split,
                 .lane = 0,
                 .at = child->from,
                 .label = "the split: fork() makes " + pid_text(child->pid),
                 .title = "The split: " + pid_text(lanes[0].pid) + " made its child, " + pid_text(child->pid) + ".",
                 .other = child->pid});
        }
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const Lane& l = lanes[i];
            if (i != 0 && l.end_seen && l.collected_by == run_.adopter_pid && lanes[0].end_seen &&
                l.role == Role::Child) {
                timeline_.marks.push_back(
                    {.kind = Kind::Adopted,
                     .lane = i,
                     .at = lanes[0].to,
                     .label = "re-parented to PID " + std::to_string(l.collected_by) + ", the checker's subreaper",
                     .title = "As its parent ended, the kernel re-parented " + pid_text(l.pid) + " to PID " +
                              std::to_string(l.collected_by) + ", the checker's subreaper, which adopts orphans.",
                     .other = l.collected_by});
            }
            if (l.end_seen) {
                const std::string who = "collected by PID " + std::to_string(l.collected_by) + ", " + l.collector;
                timeline_.marks.push_back({.kind = Kind::End,
                                           .lane = i,
                                           .at = l.to,
                                           .label = (i == 0 ? "the parent's end: " : "the end: ") + l.end + "; " + who,
                                           .title = pid_text(l.pid) + " (" + role_name(l.role) + ") " + l.end + " at " +
                                                    seconds_text(l.to) + "; its exit status was " + who + ".",
                                           .other = l.collected_by});
            } else if (l.collected_by != 0) {
                timeline_.marks.push_back(
                    {.kind = Kind::End,
                     .lane = i,
                     .at = l.to,
                     .label = "last seen; collected by " + l.collector + ", not left to an adopter",
                     .title = pid_text(l.pid) + " (" + role_name(l.role) + ") was last seen at " + seconds_text(l.to) +
                              " and was collected by " + l.collector + ", so it never became an orphan.",
                     .other = l.collected_by});
            } else {
                timeline_.marks.push_back(
                    {.kind = Kind::End,
                     .lane = i,
                     .at = l.to,
                     .label = "not seen to end",
                     .title = pid_text(l.pid) + " was not seen to end before the run was ended."});
            }
        }
    }

    // The first write of a text written before.
    [[nodiscard]] std::optional<std::size_t> repeated_write() const
    {
        const auto& marks = timeline_.marks;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const Mark& m = marks[i];
            const auto before = marks.begin() + static_cast<std::ptrdiff_t>(i);
            if (m.kind == Kind::Write && m.message != 0 && std::any_of(marks.begin(), before, [&](const Mark& e) {
                    return e.kind == Kind::Write && e.label == m.label;
                })) {
                return i;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<std::size_t> last_write() const
    {
        const auto& marks = timeline_.marks;
        const auto it =
            std::ranges::find_if(marks.rbegin(), marks.rend(), [](const Mark& m) { return m.kind == Kind::Write; });
        if (it == marks.rend()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(marks.rend() - it) - 1;
    }

    // The mark a failed check's moment is, by what the check judges.
    [[nodiscard]] std::optional<std::size_t> moment_of(std::string_view check) const
    {
        const auto& marks = timeline_.marks;
        const auto first = [&](const std::function<bool(const Mark&)>& is) -> std::optional<std::size_t> {
            const auto it = std::ranges::find_if(marks, is);
            return it == marks.end() ? std::nullopt : std::optional(static_cast<std::size_t>(it - marks.begin()));
        };
        const auto write = [&](int message) {
            return first([message](const Mark& m) { return m.kind == Kind::Write && m.message == message; });
        };
        const auto end_of = [&](std::size_t lane) {
            return first([lane](const Mark& m) { return m.kind == Kind::End && m.lane == lane; });
        };
        const auto or_else = [](std::optional<std::size_t> a, std::optional<std::size_t> b) { return a ? a : b; };
        if (check == "caller-goes-on") {
            return end_of(0);
        }
        if (check == "pause") {
            return or_else(write(4), or_else(write(3), end_of(timeline_.lanes.size() > 1 ? 1 : 0)));
        }
        if (check == "adopter" || check == "reporter-is-child") {
            return or_else(write(4), end_of(timeline_.lanes.size() > 1 ? 1 : 0));
        }
        if (check == "nothing-twice") {
            return or_else(repeated_write(), write(1));
        }
        if (check == "no-final-line-end") {
            return last_write();
        }
        if (check == "texts-on-pipe") {
            return or_else(write(0), write(1));
        }
        return std::nullopt;
    }

    // Where a check with no moment in this run looked: another run it needs,
    // or this one as a whole.
    static std::string where_judged(std::string_view check)
    {
        const auto runs = runs_needed_by(check);
        const auto other = std::ranges::find_if(runs, [](RunKind kind) { return kind != RunKind::Pipe; });
        return other == runs.end() ? "this run, at no one moment" : std::string("the ") + name_of(*other) + " run";
    }

    void mark_failures(const std::vector<Verdict>& verdicts)
    {
        for (const Verdict& v : verdicts) {
            if (v.result != Result::Fail) {
                continue;
            }
            const std::string_view name = v.name;
            std::string seen;
            std::string expected;
            std::string all;
            for (const auto& reason : v.reasons) {
                all += (all.empty() ? "" : " ") + reason;
                if (seen.empty() && reason.starts_with("seen:")) {
                    seen = reason.substr(reason.find_first_not_of(' ', 5));
                }
                if (expected.empty() && reason.starts_with("expected:")) {
                    expected = reason.substr(reason.find_first_not_of(' ', 9));
                }
            }
            // What was seen means little on paper without what was wanted.
            if (!expected.empty()) {
                seen += (seen.empty() ? "expected: " : "; expected: ") + expected;
            }
            const auto at = moment_of(name);
            if (!at) {
                timeline_.elsewhere.push_back(std::string(name) + " (" + where_judged(name) + ")");
                continue;
            }
            const Mark target = timeline_.marks[*at];
            timeline_.marks.insert(timeline_.marks.begin() + static_cast<std::ptrdiff_t>(*at) + 1,
                                   Mark{.kind = Kind::Failed,
                                        .lane = target.lane,
                                        .at = target.at,
                                        .label = "FAIL " + std::string(name) + (seen.empty() ? "" : ": " + seen),
                                        .title = "Failed check " + std::string(name) + ", at this moment: " + all});
        }
    }

    const harness::Outcome& run_;
    std::vector<Written> writes_;
    std::vector<std::size_t> writers_;  // a lane a write
    std::vector<long> budgets_;         // a lane's bytes written, -1 where not known
    Timeline timeline_;
};

// --- Drawing. ---

constexpr int kTimeColumn = 96;
constexpr int kLaneWidth = 120;
constexpr int kFirstLane = kTimeColumn + 60;
constexpr int kRow = 26;
constexpr int kGapBand = 46;
constexpr int kTop = 92;
constexpr double kCharWidth = 7.3;  // of the 12.5 px labels, on average
constexpr std::size_t kLongestLabel = 110;
// A failed check's reason is wrapped, not cut, since on paper there is no
// title to read the rest in; a reason longer than this many lines is cut.
constexpr std::size_t kMostFailLines = 6;
constexpr int kLine = 16;
// A gap longer than this between two moments is drawn as a band that says how long.
constexpr auto kLongGap = std::chrono::milliseconds(300);

std::string cut(std::string text)
{
    if (text.size() > kLongestLabel) {
        text.replace(kLongestLabel - 3, std::string::npos, "...");
    }
    return text;
}

// A mark's label as the lines it is drawn in: a failed check's wrapped at
// its spaces, any other's on one line, cut.
std::vector<std::string> lines_of(const Mark& mark)
{
    if (mark.kind != Kind::Failed) {
        return {cut(mark.label)};
    }
    std::vector<std::string> lines;
    std::string_view rest = mark.label;
    while (rest.size() > kLongestLabel && lines.size() + 1 < kMostFailLines) {
        auto at = rest.rfind(' ', kLongestLabel);
        if (at == std::string_view::npos || at == 0) {
            at = kLongestLabel;
            lines.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at);
        } else {
            lines.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
    }
    lines.push_back(cut(std::string(rest)));
    return lines;
}

std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Start:
        return "start";
    case Kind::Write:
        return "write";
    case Kind::Split:
        return "split";
    case Kind::End:
        return "end";
    case Kind::Adopted:
        return "adopted";
    case Kind::Failed:
        return "failed";
    }
    return "";
}

std::string role_key(Role role)
{
    switch (role) {
    case Role::Started:
        return "started";
    case Role::Child:
        return "child";
    case Role::Further:
        return "further";
    }
    return "";
}

int lane_x(std::size_t lane)
{
    return kFirstLane + (static_cast<int>(lane) * kLaneWidth);
}

using markup::element;
using markup::empty;
using markup::text;

std::string num(int v)
{
    return std::to_string(v);
}

// Each glyph reads without colour: a shape of its own a kind of mark.
std::string glyph(Kind kind, int x, int y, int to_x)
{
    const auto path = [](const std::string& d, const char* cls) { return empty("path", {{"d", d}, {"class", cls}}); };
    const auto dot = [&](const char* r) {
        return empty("circle", {{"cx", num(x)}, {"cy", num(y)}, {"r", r}, {"class", "ink"}});
    };
    switch (kind) {
    case Kind::Start:
        return path("M" + num(x - 7) + " " + num(y - 6) + " h14 l-7 11 z", "ink");
    case Kind::Write:
        return dot("5.5");
    case Kind::Split:
        return dot("3") + path("M" + num(x) + " " + num(y) + " H" + num(to_x - 9), "line") +
               path("M" + num(to_x - 1) + " " + num(y) + " l-10 -5 v10 z", "ink");
    case Kind::End:
        return path("M" + num(x - 10) + " " + num(y) + " h20", "bar");
    case Kind::Adopted:
        return path("M" + num(x) + " " + num(y - 8) + " l8 8 l-8 8 l-8 -8 z", "hollow");
    case Kind::Failed:
        return path("M" + num(x - 7) + " " + num(y - 7) + " l14 14 m0 -14 l-14 14", "cross");
    }
    return "";
}

constexpr const char* kStyle =
    "text{font-family:DejaVu Sans,Verdana,sans-serif;font-size:12.5px;fill:#000}"
    ".mono{font-family:DejaVu Sans Mono,Menlo,monospace}"
    ".head{font-size:15px;font-weight:bold}.small{font-size:11px}.pid{font-weight:bold}"
    ".ink{fill:#000;stroke:none}.line{stroke:#000;stroke-width:1.6;fill:none}"
    ".life{stroke:#000;stroke-width:2.2}.seen{stroke:#000;stroke-width:2.2;stroke-dasharray:2 4}"
    ".bar{stroke:#000;stroke-width:4}.hollow{fill:#fff;stroke:#000;stroke-width:2}"
    ".cross{stroke:#b00000;stroke-width:3.4}.fail text{font-weight:bold;fill:#b00000}"
    ".lead{stroke:#777;stroke-width:0.8;stroke-dasharray:1 3}"
    ".band{fill:#eee;stroke:#999;stroke-width:0.8;stroke-dasharray:5 3}"
    ".failrow{fill:none;stroke:#b00000;stroke-width:1.5}";

// Where each part of the picture goes: a row a mark, a band for each long
// gap before one, the labels right of the lanes.
struct Layout {
    explicit Layout(const Timeline& timeline, std::string_view heading)
    {
        const auto& marks = timeline.marks;
        int y = kTop;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (i > 0 && marks[i].at - marks[i - 1].at > kLongGap) {
                bands.emplace_back(y, marks[i].at - marks[i - 1].at);
                y += kGapBand;
            }
            row_y.push_back(y);
            lines.push_back(lines_of(marks[i]));
            y += kRow + static_cast<int>(lines.back().size() - 1) * kLine;
        }
        labels_x = lane_x(timeline.lanes.size()) - kLaneWidth / 2 + 24;
        const auto longest_of = [](std::size_t most, const std::vector<std::string>& label) {
            return std::accumulate(label.begin(), label.end(), most,
                                   [](std::size_t m, const std::string& line) { return std::max(m, line.size()); });
        };
        const std::size_t longest = std::accumulate(lines.begin(), lines.end(), heading.size(), longest_of);
        width = std::max(720, labels_x + static_cast<int>(static_cast<double>(longest) * kCharWidth) + 24);
        legend_y = y + 14;
        height = legend_y + 56 + (timeline.elsewhere.empty() ? 0 : 22) + (timeline.writes_left_out == 0 ? 0 : 22);
    }

    std::vector<int> row_y;
    std::vector<std::vector<std::string>> lines;  // a mark's label, line by line
    std::vector<std::pair<int, Clock::duration>> bands;
    int labels_x = 0;
    int width = 0;
    int legend_y = 0;
    int height = 0;
};

std::string bands_of(const Layout& layout)
{
    std::string svg;
    for (const auto& [y, gap] : layout.bands) {
        svg += element("g", {{"class", "gap"}},
                       text("title", {}, seconds_text(gap) + " with nothing to see") +
                           empty("rect", {{"x", "8"},
                                          {"y", num(y - (kRow / 2) + 4)},
                                          {"width", num(layout.width - 16)},
                                          {"height", num(kGapBand - 8)},
                                          {"class", "band"}}) +
                           text("text",
                                {{"x", num(kTimeColumn)},
                                 {"y", num(y + (kGapBand / 2) - (kRow / 2) + 4)},
                                 {"text-anchor", "end"},
                                 {"class", "small"}},
                                seconds_text(gap) + " later")) +
               "\n";
    }
    return svg;
}

// A lane: its heading, and its life as a line from its first mark to its end.
std::string lane_of(const Timeline& timeline, const Layout& layout, std::size_t i)
{
    const Lane& l = timeline.lanes[i];
    int first = -1;
    int last = -1;
    for (std::size_t m = 0; m < timeline.marks.size(); ++m) {
        const Mark& mark = timeline.marks[m];
        if (mark.lane == i || (mark.kind == Kind::Split && mark.other == l.pid)) {
            first = first < 0 ? layout.row_y[m] : first;
            last = layout.row_y[m];
        }
        if (mark.lane == i && mark.kind == Kind::End) {
            break;
        }
    }
    const int x = lane_x(i);
    std::string title = "PID " + std::to_string(l.pid) + ", " + role_name(l.role);
    if (l.end_seen) {
        title += ": " + l.end + ", collected by PID " + std::to_string(l.collected_by) + ", " + l.collector;
    }
    std::string body =
        text("title", {}, title) +
        text("text", {{"x", num(x)}, {"y", num(kTop - 40)}, {"text-anchor", "middle"}, {"class", "pid"}},
             "PID " + std::to_string(l.pid)) +
        text("text", {{"x", num(x)}, {"y", num(kTop - 24)}, {"text-anchor", "middle"}, {"class", "small"}},
             role_name(l.role));
    if (first >= 0) {
        body += empty("path", {{"d", "M" + num(x) + " " + num(first) + " V" + num(last)},
                               {"class", l.end_seen ? "life" : "seen"}});
    }
    return element("g",
                   {{"class", "lane"},
                    {"data-pid", std::to_string(l.pid)},
                    {"data-role", role_key(l.role)},
                    {"data-to", seconds_exact(l.to)},
                    {"data-end", l.end},
                    {"data-collected-by", std::to_string(l.collected_by)}},
                   body) +
           "\n";
}

// A mark: its glyph on its lane, its time at the left, its label at the right.
std::string mark_of(const Timeline& timeline, const Layout& layout, std::size_t m)
{
    const Mark& mark = timeline.marks[m];
    const auto& lanes = timeline.lanes;
    const int x = lane_x(mark.lane);
    const int y = layout.row_y[m];
    int to_x = x;
    if (mark.kind == Kind::Split) {
        to_x = lane_x(static_cast<std::size_t>(std::ranges::find(lanes, mark.other, &Lane::pid) - lanes.begin()));
    }
    const bool failed = mark.kind == Kind::Failed;
    const auto& lines = layout.lines[m];
    const int more = static_cast<int>(lines.size() - 1) * kLine;
    std::string body = text("title", {}, mark.title);
    if (failed) {
        body += empty("rect", {{"x", "8"},
                               {"y", num(y - (kRow / 2) + 1)},
                               {"width", num(layout.width - 16)},
                               {"height", num(kRow - 2 + more)},
                               {"class", "failrow"}});
    }
    body += text("text", {{"x", num(kTimeColumn)}, {"y", num(y + 4)}, {"text-anchor", "end"}, {"class", "small"}},
                 failed ? "" : seconds_text(mark.at));
    body += glyph(mark.kind, x, y, to_x);
    if (const int lead_from = std::max(x, to_x) + 12; layout.labels_x - 6 > lead_from) {
        body += empty(
            "path", {{"d", "M" + num(lead_from) + " " + num(y) + " H" + num(layout.labels_x - 6)}, {"class", "lead"}});
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        body += text("text",
                     {{"x", num(layout.labels_x)},
                      {"y", num(y + 4 + (static_cast<int>(i) * kLine))},
                      {"class", mark.kind == Kind::Write ? "label mono" : "label"}},
                     lines[i]);
    }
    return element("g",
                   {{"class", failed ? "mark fail" : "mark"},
                    {"data-kind", kind_name(mark.kind)},
                    {"data-pid", std::to_string(lanes[mark.lane].pid)},
                    {"data-at", seconds_exact(mark.at)},
                    {"data-message", std::to_string(mark.message)},
                    {"data-other", std::to_string(mark.other)}},
                   body) +
           "\n";
}

// The legend, each glyph with its words, and the failed checks of other runs.
std::string legend_of(const Timeline& timeline, const Layout& layout)
{
    struct Key {
        Kind kind;
        std::string_view words;
    };
    constexpr std::array<Key, 6> keys = {{{.kind = Kind::Start, .words = "started"},
                                          {.kind = Kind::Write, .words = "a write: message number, text"},
                                          {.kind = Kind::Split, .words = "the split"},
                                          {.kind = Kind::Adopted, .words = "re-parented"},
                                          {.kind = Kind::End, .words = "ended and collected"},
                                          {.kind = Kind::Failed, .words = "a failed check"}}};
    const int y = layout.legend_y;
    std::string body;
    int x = 20;
    for (const Key& k : keys) {
        body += glyph(k.kind, x, y + 8, x + 26);
        const int text_x = x + (k.kind == Kind::Split ? 34 : 16);
        body += text("text", {{"x", num(text_x)}, {"y", num(y + 12)}, {"class", "small"}}, k.words);
        x = text_x + static_cast<int>(static_cast<double>(k.words.size()) * 6.2) + 22;
    }
    body += text("text", {{"x", "20"}, {"y", num(y + 36)}, {"class", "small"}},
                 "Each write is drawn on the process alive as it came whose byte count (the kernel's) it fits; "
                 "times to within 10 ms.");
    std::string svg = element("g", {{"class", "legend"}, {"aria-hidden", "true"}}, body) + "\n";
    if (!timeline.elsewhere.empty()) {
        std::string list;
        for (const auto& e : timeline.elsewhere) {
            list += (list.empty() ? "" : "; ") + e;
        }
        svg += text("text", {{"x", "20"}, {"y", num(y + 58)}, {"class", "small"}}, "Failed elsewhere: " + list) + "\n";
    }
    if (timeline.writes_left_out != 0) {
        const int at = y + (timeline.elsewhere.empty() ? 58 : 80);
        svg += text("text", {{"x", "20"}, {"y", num(at)}, {"class", "small"}},
                    std::to_string(timeline.writes_left_out) + " more pieces of output came after these: not drawn") +
               "\n";
    }
    return svg;
}

}  // namespace

Timeline timeline_of(const harness::Outcome& run, const std::vector<Verdict>& verdicts)
{
    return Builder(run).build(verdicts);
}

std::string xml_escaped(std::string_view text)
{
    return markup::escaped(text);
}

std::string svg_of(const Timeline& timeline, std::string_view heading)
{
    const Layout layout(timeline, heading);
    std::string body =
        "\n" + text("title", {}, heading) + "\n" +
        text("desc", {},
             "Time runs down the picture; a lane a process of the program. The times are when the "
             "checker saw each thing happen, counted from the start.") +
        "\n" + text("style", {}, kStyle) + "\n" +
        empty("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "#fff"}}) + "\n" +
        text("text", {{"x", "12"}, {"y", "22"}, {"class", "head"}}, heading) + "\n" +
        text("text", {{"x", num(kTimeColumn)}, {"y", num(kTop - 22)}, {"text-anchor", "end"}, {"class", "small"}},
             "seen at") +
        "\n";
    body += bands_of(layout);
    for (std::size_t i = 0; i < timeline.lanes.size(); ++i) {
        body += lane_of(timeline, layout, i);
    }
    for (std::size_t m = 0; m < timeline.marks.size(); ++m) {
        body += mark_of(timeline, layout, m);
    }
    body += legend_of(timeline, layout);
    return element("svg",
                   {{"xmlns", "http://www.w3.org/2000/svg"},
                    {"class", "timeline"},
                    {"role", "img"},
                    {"width", num(layout.width)},
                    {"height", num(layout.height)},
                    {"viewBox", "0 0 " + num(layout.width) + " " + num(layout.height)},
                    {"aria-label", std::string(heading)}},
                   body) +
           "\n";
}

}  // namespace check
