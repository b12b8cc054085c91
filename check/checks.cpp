// SPDX-License-Identifier: MIT
#include "checks.hpp"

#include "messages.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

namespace check {
namespace {

using harness::Clock;
using harness::Outcome;

// Converts from whatever tick the clock uses to fractional seconds, so callers need not know the
// tick.
double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Three decimals, so 2500 ms reads "2.500 s". snprintf cuts a text that is too long for the buffer
// and still ends it with a null.
std::string seconds_text(Clock::duration d)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.3f s", seconds(d)));
    return text.data();
}

// Where the docs explain each aspect, by their headings.
constexpr const char* kSeeShapes =
    R"(the README, "The shapes of output"; the lab sheet, "3. A pipe against a terminal")";
constexpr const char* kSeeProgram = R"(the README, "The program")";
constexpr const char* kSeeLastNumber = R"(the lab sheet, "1. Whose number is the last one?")";
constexpr const char* kSeeAdopter =
    R"(the README, "Why is it not 1?"; the lab sheet, "1. Whose number is the last one?")";
constexpr const char* kSeeWatching = R"(the README, "Watching it live")";
constexpr const char* kSeeFailedSplit = R"(the lab sheet, "4. Why does -1 become 255?")";
constexpr const char* kSeeLateParent = R"(the lab sheet, "7. A pause in the parent")";
constexpr const char* kSeeLineEnd = R"(the lab sheet, "3. A pipe against a terminal")";

// The bounds. The parent of a right program ends within a few milliseconds
// (a Python one within a tenth of a second); one that waits for its child
// ends after five seconds, so 2.5 s tells them apart with room on either
// side on a loaded machine.
constexpr auto kCallerBound = std::chrono::milliseconds(2500);
// Counted from the start of the program to the arrival of message 3. It lies far below the
// five-second pause, so a message 3 held back until the report exceeds it.
constexpr auto kSleepingBound = std::chrono::milliseconds(1500);
constexpr auto kPause = std::chrono::seconds(5);
// Allowed on either side, so a pause from 4.95 s to 5.05 s passes.
constexpr auto kPauseSlack = std::chrono::milliseconds(50);
// A parent that ends within this of the report may have been seen by the
// child either way.
constexpr auto kAtTheReport = std::chrono::milliseconds(100);
// Long past the child's start, well before its report.
constexpr auto kBriefHold = std::chrono::seconds(1);

// The "see" line is last, and texts_fault relies on that when it inserts further lines before it.
// The three openings are padded to ten characters so that the texts line up.
std::vector<std::string> failure(const std::string& expected, const std::string& seen, const char* see)
{
    return {"expected: " + expected, "seen:     " + seen, std::string("see:      ") + see};
}

// True for a piece made of nothing but line ends. all_of also holds for an empty string, but
// pieces_of does not produce an empty Other piece.
bool is_line_ends(const Piece& piece)
{
    return piece.text == Text::Other && std::ranges::all_of(piece.bytes, [](char c) { return c == '\n'; });
}

// These two are matched without a tail, so a line end written after them turns up as an Other
// piece of its own. The checks use this to tell a stray line end from other foreign text.
bool ends_without_line_end(Text text)
{
    return text == Text::Report || text == Text::ParentDone;
}

// For use in messages to the reader. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when Text grows; Other falls through to the plain "text".
const char* number_of(Text text)
{
    switch (text) {
    case Text::CurrentPid:
        return "message 1";
    case Text::Splitting:
        return "message 2";
    case Text::Sleeping:
        return "message 3";
    case Text::Report:
        return "message 4";
    case Text::ParentDone:
        return "message 5";
    case Text::Other:
        break;
    }
    return "text";
}

// One run as the checks read it.
struct Seen {
    // Keeps a reference to `result`, which must therefore outlive this object; `out` is a copy,
    // since the terminal case rewrites it.
    explicit Seen(const RunResult& result, bool terminal = false) : run(result), out(result.outcome.out)
    {
        if (terminal) {
            // A terminal shows each line end as CR LF; what it shows otherwise
            // is what the program wrote.
            std::string plain;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Only a CR directly before an LF is dropped. A CR anywhere else was written by
                // the program and stays, to be reported as foreign text.
                if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
                    continue;
                }
                plain += out[i];
            }
            // Putting the CRs back must give exactly what was read. After "a\r\nb\n" the plain
            // text is "a\nb\n", which converts to "a\r\nb\r\n": the bare LF shows up as a
            // difference.
            crlf_right = messages::with_crlf(plain) == out;
            out = plain;
        }
        // Split only after the CRs are gone, because message 1 is matched with a plain "\n" as its
        // tail.
        pieces = pieces_of(out);
        // The arrival is looked up in the output as it was read, so on a terminal the report's
        // bytes are converted back first. The time stays empty when there is no report.
        if (const auto* report = find(Text::Report)) {
            report_at = result.outcome.arrival_of(terminal ? messages::with_crlf(report->bytes) : report->bytes);
        }
        if (find(Text::Sleeping) != nullptr) {
            sleeping_at = result.outcome.arrival_of(messages::kSleeping);
        }
    }

    [[nodiscard]] const Piece* find(Text text) const
    {
        // Gives the first piece of that kind, or null. The pointer leads into `pieces` and is
        // valid only as long as this object is.
        const auto it = std::ranges::find(pieces, text, &Piece::text);
        return it == pieces.end() ? nullptr : &*it;
    }

    // Whether the started process was still there when the report came, so
    // that the report rightly named it.
    [[nodiscard]] bool parent_outlived_report() const
    {
        // The margin leans towards the parent: one that ended at 4.95 s counts as still there for
        // a report at 5.01 s, as 4.95 + 0.1 is not before it. Without a report the answer is
        // false.
        return report_at && run.outcome.started.at + kAtTheReport >= *report_at;
    }

    [[nodiscard]] pid_t started() const { return run.outcome.started_pid; }

    // Refers to the caller's result and is not a copy.
    const RunResult& run;
    std::string out;
    bool crlf_right = true;
    std::vector<Piece> pieces;
    // Both times run from the start of the program and are empty when the text was not found.
    std::optional<Clock::duration> report_at;
    std::optional<Clock::duration> sleeping_at;
};

// Why what a run did cannot be judged as a whole, if it cannot.
std::optional<std::vector<std::string>> cut_short(const RunResult& run)
{
    // Tested before ended_early, since passing the limit makes the checker end the program, and
    // the flood of output is then the cause worth naming. The first 80 bytes are enough to
    // recognise it.
    if (run.outcome.output_cut) {
        return std::vector<std::string>{
            "expected: five short texts",
            "seen:     more than 64 KiB on standard output or standard error, past which the checker reads "
            "none and ends the program; the output began " +
                as_literal(run.outcome.out.substr(0, 80))};
    }
    // ended_early carries the reason as text. A run that was ended cannot be judged by its missing
    // texts, so callers return this fault before they look at the output.
    if (run.ended_early) {
        return std::vector<std::string>{
            "expected: every process of the program ended on its own, soon after the report",
            "seen:     " + *run.ended_early + "; the output until then: " + as_literal(run.outcome.out),
            std::string("see:      ") + kSeeWatching};
    }
    return std::nullopt;
}

// Builds the orders a right program may show: parent and child race after the split, so message 5
// may come before or after message 3. "ID" stands in the report where the adopter's number is not
// known beforehand.
std::string expected_texts(pid_t started, bool parent_late, const std::function<std::string(const std::string&)>& shown)
{
    const std::string opening = messages::current_pid(started) + messages::kSplitting;
    const std::string report = std::string(messages::kReportOpening) + "ID";
    std::string text = as_literal(shown(opening + messages::kSleeping + messages::kParentDone + report)) + " or " +
                       as_literal(shown(opening + messages::kParentDone + messages::kSleeping + report));
    // The third order, with message 5 last, is offered only if the parent was seen to last until
    // the report; otherwise it would excuse a fault.
    if (parent_late) {
        text += " or, with a parent that is still there at the report, " +
                as_literal(shown(opening + messages::kSleeping + report + messages::kParentDone));
    }
    return text + " (ID: the adopter's)";
}

// The five texts in an order the race allows, each aspect that other checks
// own (a text twice, a line end after message 4 or 5, the ID in the report)
// left to them.
std::optional<std::vector<std::string>> texts_fault(const Seen& seen, bool terminal)
{
    const auto shown = [terminal](const std::string& text) { return terminal ? messages::with_crlf(text) : text; };
    const std::string expected = expected_texts(seen.started(), seen.parent_outlived_report(), shown);
    // Comes first, since the pieces were cut from the converted text and would hide a wrong line
    // end.
    if (!seen.crlf_right) {
        return failure(expected + ", each line end shown as CR LF", as_literal(seen.run.outcome.out), kSeeShapes);
    }
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < seen.pieces.size(); ++i) {
        const Piece& piece = seen.pieces[i];
        // Looks at the piece before it in the full list, not in `kept`, so a line end after a
        // repeated report is left out as well, although that report was not kept.
        if (i > 0 && is_line_ends(piece) && ends_without_line_end(seen.pieces[i - 1].text)) {
            continue;  // no-final-line-end's
        }
        // The number is part of the comparison. A second report with the same ID is a repeat and
        // is dropped here; one with another ID stays, makes six pieces and fails the order below.
        // Foreign text is not treated as a repeat.
        const bool again = piece.text != Text::Other && std::ranges::any_of(kept, [&](const Piece& k) {
                               return k.text == piece.text && k.number == piece.number;
                           });
        if (!again) {  // nothing-twice's
            kept.push_back(piece);
        }
    }
    std::vector<Text> order;
    std::ranges::transform(kept, std::back_inserter(order), &Piece::text);
    // For a text that is absent this gives the size of `order`, so it tells something only after
    // `five` has shown that each text is there.
    const auto position = [&](Text text) { return std::ranges::find(order, text) - order.begin(); };
    // Messages 1 and 2 are written before the split and have fixed places. The other three must
    // each occur once, in an order that is settled next.
    const bool five = order.size() == 5 && std::ranges::count(order, Text::Other) == 0 &&
                      order[0] == Text::CurrentPid && order[1] == Text::Splitting &&
                      std::ranges::count(order, Text::Sleeping) == 1 && std::ranges::count(order, Text::Report) == 1 &&
                      std::ranges::count(order, Text::ParentDone) == 1;
    // The child writes message 3 before message 4, so that order is fixed. Message 5 may follow
    // the report only when the parent was still there at that time.
    const bool in_order = five && position(Text::Sleeping) < position(Text::Report) &&
                          (position(Text::ParentDone) < position(Text::Report) || seen.parent_outlived_report());
    if (!in_order) {
        std::vector<std::string> reasons = failure(expected, as_literal(seen.run.outcome.out), kSeeShapes);
        for (const Piece& piece : kept) {
            if (piece.text == Text::Other) {
                // Inserted before the last element, which keeps the "see" line at the end and the
                // foreign texts in the order they came.
                reasons.insert(reasons.end() - 1, "          not one of the five texts: " + as_literal(piece.bytes));
            }
        }
        return reasons;
    }
    // Safe to read only now: the order has been checked, so kept[0] is message 1, and that text is
    // matched only together with a number.
    if (kept[0].number != seen.started()) {
        return failure("message 1 with the started process's ID, " + std::to_string(seen.started()),
                       as_literal(kept[0].bytes) + ": is it getpid() read before the split?", kSeeLastNumber);
    }
    return std::nullopt;
}

using Judge = std::function<Verdict(const Runs&)>;

Verdict ok(const char* name)
{
    return {.name = name, .result = Result::Ok, .reasons = {}};
}

// Passed, with what was left out of it and why.
Verdict ok(const char* name, std::string note)
{
    return {.name = name, .result = Result::Ok, .reasons = {std::move(note)}};
}

Verdict failed(const char* name, std::vector<std::string> reasons)
{
    return {.name = name, .result = Result::Fail, .reasons = std::move(reasons)};
}

// A run that was cut short is reported as such first; otherwise its missing texts would be blamed
// on the program's wording or order.
Verdict texts_check(const char* name, const RunResult& run, bool terminal)
{
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    const Seen seen(run, terminal);
    if (auto fault = texts_fault(seen, terminal)) {
        return failed(name, *fault);
    }
    return ok(name);
}

// Judges the started process alone and does not ask cut_short, so a parent that ended properly
// passes even if its child had to be ended later. It needs the process's end, its time and its
// status.
Verdict caller_goes_on(const Runs& runs)
{
    constexpr const char* name = "caller-goes-on";
    const Seen seen(runs[static_cast<std::size_t>(RunKind::Pipe)]);
    const auto& started = seen.run.outcome.started;
    // A pid of 0 means that no end was recorded, so neither the time nor the status may be read.
    if (started.pid == 0) {
        return failed(name, failure("the started process ends at once, with status 0",
                                    "it had not ended when the run was ended", kSeeLastNumber));
    }
    // A parent that waits for its child ends at about 5.0 s and fails here even with status 0. The
    // report's time is added, where there is one, to show how close the two ends lie.
    if (started.at > kCallerBound) {
        std::string when = "the started process ended " + seconds_text(started.at) + " after the start";
        if (seen.report_at) {
            when += ", the report came at " + seconds_text(*seen.report_at);
        }
        return failed(name,
                      failure("the started process (the parent) ends within " + seconds_text(kCallerBound) +
                                  " of the start, long before the report, without waiting for its child",
                              when + ": does the parent wait for its child (wait, waitpid, sleep)?", kSeeLastNumber));
    }
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a parent
    // killed by a signal fails here too.
    if (!WIFEXITED(started.status) || WEXITSTATUS(started.status) != 0) {
        return failed(name, failure("the started process (the parent) exits with status 0",
                                    "it " + harness::describe_status(started.status), kSeeLastNumber));
    }
    return ok(name);
}

Verdict pause(const Runs& runs)
{
    constexpr const char* name = "pause";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    const Seen seen(run);
    // The pause lies between two arrivals, so both are needed. If both are missing, message 3 is
    // named, being the earlier one.
    if (!seen.sleeping_at || !seen.report_at) {
        return failed(name, failure("message 3 at once, and message 4 five seconds later",
                                    std::string(!seen.sleeping_at ? "no message 3" : "no message 4") + " in " +
                                        as_literal(run.outcome.out),
                                    kSeeProgram));
    }
    // Without this bound, a message 3 that was buffered and came out together with the report
    // would be blamed on a wrong pause.
    if (*seen.sleeping_at > kSleepingBound) {
        std::string what = "message 3 came " + seconds_text(*seen.sleeping_at) + " after the start";
        // Arrivals less than 10 ms apart point to one flush of both texts: message 3 at 5.002 s
        // and message 4 at 5.003 s means that the child did pause, but message 3 stayed in its
        // buffer.
        if (*seen.report_at - *seen.sleeping_at < std::chrono::milliseconds(10)) {
            what += ", with message 4: it waited in the child's buffer (no fflush after it?)";
        }
        return failed(
            name, failure("message 3 at once after the split, within " + seconds_text(kSleepingBound) + " of the start",
                          what, kSeeProgram));
    }
    // Taken between the two messages, so the program's own start does not count: 0.012 s and 5.015
    // s make 5.003 s, which passes, while 4.940 s would not.
    const auto pause_seen = *seen.report_at - *seen.sleeping_at;
    if (pause_seen < kPause - kPauseSlack || pause_seen > kPause + kPauseSlack) {
        return failed(name, failure("message 4 five seconds after message 3, to within " +
                                        std::to_string(std::chrono::milliseconds(kPauseSlack).count()) + " ms",
                                    "message 3 at " + seconds_text(*seen.sleeping_at) + ", message 4 at " +
                                        seconds_text(*seen.report_at) + ": a pause of " + seconds_text(pause_seen),
                                    kSeeProgram));
    }
    return ok(name);
}

// Compares the ID in the report with the parent the child should have had at that moment, and on a
// mismatch tries to name the mistake from the number itself. `adopter_is_caller` tells whether the
// process that started the program is also its adopter.
std::optional<std::vector<std::string>> adopter_fault(const Seen& seen, pid_t adopter, bool adopter_is_caller)
{
    const Piece* report = seen.find(Text::Report);
    if (report == nullptr || !report->number) {
        return failure("a report, message 4, with the adopter's ID", "no report in " + as_literal(seen.run.outcome.out),
                       kSeeAdopter);
    }
    const bool parent_there = seen.parent_outlived_report();
    // getppid() gives the real parent as long as it lives and the adopter afterwards, so the right
    // answer depends on which of the two ended first.
    const long expected = parent_there ? seen.started() : adopter;
    const long got = *report->number;
    // A parent that ended just as the report came may have been seen either way.
    const auto gap = seen.report_at ? *seen.report_at - seen.run.outcome.started.at : Clock::duration::max();
    // The gap is positive when the parent ended first and negative when the report came first.
    // Without a report time it is the largest duration, which lies outside the window.
    const bool at_the_report = gap <= kAtTheReport && gap >= -kAtTheReport;
    // Inside the window both IDs pass. With the parent's end at 4.95 s and the report at 5.01 s
    // the gap is 60 ms, so the adopter's ID is accepted although `expected` holds the started
    // process's.
    if (got == expected || (at_the_report && (got == seen.started() || got == adopter))) {
        return std::nullopt;
    }
    const std::string who =
        adopter_is_caller ? "the checker's subreaper, which started it" : "the namespace's first process";
    std::string expect = parent_there ? "the started process's ID, " + std::to_string(expected) +
                                            ", since that process was still there at the report"
                                      : "the adopter's ID, " + std::to_string(expected) + " (" + who + ")";
    std::string what = as_literal(report->bytes);
    const auto& adopted = seen.run.outcome.adopted;
    // The guesses run from the most telling to the least. This one is not reached with the parent
    // still there at the report, because its ID was then the expected one and the function has
    // returned.
    if (got == seen.started()) {
        what += ": the started process's ID, which had ended " +
                seconds_text(seen.report_at.value_or(Clock::duration{}) - seen.run.outcome.started.at) +
                " before the report: was getppid() read before the pause?";
    } else if (std::ranges::any_of(adopted, [&](const harness::Exit& e) { return e.pid == got; })) {
        what += ": the child's own ID: getpid() where getppid() belongs?";
    } else if (got == 1) {
        what += ": 1, but the adopter here is " + std::to_string(expected) + ": a hard-coded 1?";
    } else if (!adopter_is_caller && got == seen.run.outcome.adopter_pid) {
        what += ": the ID of the process that started the program, which is not its adopter here";
    }
    return failure(expect, what, kSeeAdopter);
}

Verdict adopter(const Runs& runs)
{
    constexpr const char* name = "adopter";
    const RunResult& pipe = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(pipe)) {
        return failed(name, *cut);
    }
    // First where the parent is surely there when the child starts.
    const RunResult& held = runs[static_cast<std::size_t>(RunKind::BriefHold)];
    // This run is optional: if it could not be made, the check goes on with the pipe run and says
    // nothing about it.
    if (held.status == RunResult::Status::Done) {
        if (auto cut = cut_short(held)) {
            return failed(name, *cut);
        }
        if (auto fault = adopter_fault(Seen(held), held.outcome.adopter_pid, true)) {
            fault->insert(fault->begin(),
                          "with the parent held at its split for " + seconds_text(kBriefHold) + ", then let go:");
            return failed(name, *fault);
        }
    }
    const Seen seen(pipe);
    if (auto fault = adopter_fault(seen, pipe.outcome.adopter_pid, true)) {
        return failed(name, *fault);
    }
    const RunResult& inside = runs[static_cast<std::size_t>(RunKind::InitAdopts)];
    // The namespace run is optional too. The check still passes and carries the reason as a note,
    // which is why its entry in checks() asks for the pipe run only.
    if (inside.status != RunResult::Status::Done) {
        return ok(name, "in a PID namespace, where the adopter is 1: not run here: " + inside.why);
    }
    if (auto cut = cut_short(inside)) {
        return failed(name, *cut);
    }
    // The first process of a PID namespace has the ID 1 there and adopts its orphans, so 1 is
    // right in this run and a hard-coded 1 can be told only by the runs before it.
    if (auto fault = adopter_fault(Seen(inside), 1, false)) {
        fault->insert(fault->begin(), "in a PID namespace, started by a process that is not its adopter:");
        return failed(name, *fault);
    }
    return ok(name);
}

// Lists the exits separated by commas, or gives "none", so that a sentence built around it still
// reads well.
std::string describe_exits(const std::vector<harness::Exit>& exits)
{
    std::string text;
    for (const auto& e : exits) {
        text += (text.empty() ? "" : ", ") + ("PID " + std::to_string(e.pid) + " " +
                                              harness::describe_status(e.status) + " at " + seconds_text(e.at));
    }
    return text.empty() ? "none" : text;
}

Verdict reporter_is_child(const Runs& runs)
{
    constexpr const char* name = "reporter-is-child";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    const Seen seen(run);
    // A child whose parent is still there has not been left to the adopter at the report, so the
    // list of adopted processes cannot show who wrote it. The verdict is a pass with a note, and
    // the late parent is judged by caller-goes-on.
    if (seen.parent_outlived_report()) {
        return ok(name, "not judged: the parent was still there at the report (caller-goes-on's)");
    }
    const auto& adopted = run.outcome.adopted;
    const std::string expected = "one process left to the adopter, the child of the first split: it writes the "
                                 "report, then ends with status 0 and is collected by the adopter";
    if (adopted.empty()) {
        return failed(name,
                      failure(expected, "no process was left to the adopter: did the split happen?", kSeeWatching));
    }
    // More than one means that some process split again or that a helper was left behind. Their
    // IDs, statuses and times are listed to show which.
    if (adopted.size() != 1) {
        return failed(name, failure(expected,
                                    std::to_string(adopted.size()) + " processes were left to the adopter (" +
                                        describe_exits(adopted) + "): did the child split again?",
                                    kSeeWatching));
    }
    const auto& child = adopted.front();
    // The only process left must have lived until the report to have written it. An end up to 100
    // ms before the report's arrival is allowed, as the two are timed apart.
    if (!seen.report_at || child.at + kAtTheReport < *seen.report_at) {
        return failed(name, failure(expected,
                                    "the one process left (" + describe_exits(adopted) + ") ended before the report" +
                                        (seen.report_at ? " at " + seconds_text(*seen.report_at) : std::string()),
                                    kSeeWatching));
    }
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) {
        return failed(name, failure(expected, "the child " + harness::describe_status(child.status), kSeeWatching));
    }
    return ok(name);
}

Verdict nothing_twice(const Runs& runs)
{
    constexpr const char* name = "nothing-twice";
    // On a pipe or a file stdio buffers in full, so text that was not flushed before the fork is
    // copied into the child and written by both. A terminal is usually line buffered and would
    // hide this.
    for (const RunKind kind : {RunKind::Pipe, RunKind::File}) {
        const RunResult& run = runs[static_cast<std::size_t>(kind)];
        if (auto cut = cut_short(run)) {
            return failed(name, *cut);
        }
        // The number is part of the key, so two reports with different IDs are two texts with a
        // count of one each. A copied buffer repeats message 1 with the same ID and is caught.
        std::map<std::pair<Text, std::optional<long>>, int> count;
        const auto pieces = pieces_of(run.outcome.out);
        for (const Piece& piece : pieces) {
            if (piece.text != Text::Other) {
                ++count[{piece.text, piece.number}];
            }
        }
        for (const auto& [text, times] : count) {
            if (times > 1) {
                return failed(name,
                              failure(std::string("each text once, on a ") + (kind == RunKind::Pipe ? "pipe" : "file"),
                                      std::string(number_of(text.first)) + " " + std::to_string(times) + " times, in " +
                                          as_literal(run.outcome.out) +
                                          ": was standard output flushed before the split (fflush)?",
                                      kSeeProgram));
            }
        }
    }
    return ok(name);
}

Verdict no_final_line_end(const Runs& runs)
{
    constexpr const char* name = "no-final-line-end";
    for (const RunKind kind : {RunKind::Pipe, RunKind::File}) {
        const RunResult& run = runs[static_cast<std::size_t>(kind)];
        if (auto cut = cut_short(run)) {
            return failed(name, *cut);
        }
        const auto pieces = pieces_of(run.outcome.out);
        std::string after;
        // Starts at 1 because each piece is judged by the one before it, and stops at the first
        // hit, the one that is named.
        for (std::size_t i = 1; i < pieces.size() && after.empty(); ++i) {
            if (is_line_ends(pieces[i]) && ends_without_line_end(pieces[i - 1].text)) {
                after = std::string(": a line end after ") + number_of(pieces[i - 1].text);
            }
        }
        // Without message 3 or 5 nothing shows that the split worked. The output then rightly ends
        // with message 2 and its line end, so the check must not fault it.
        const bool split = std::ranges::any_of(
            pieces, [](const Piece& p) { return p.text == Text::Sleeping || p.text == Text::ParentDone; });
        // Catches an ending the loop passes over: with "x\n" after the report the piece is not
        // made of line ends alone, yet the output does end with one.
        if (split && after.empty() && run.outcome.out.ends_with('\n')) {
            after = ": the output ends with a line end";
        }
        if (split && !after.empty()) {
            return failed(name, failure("no line end after message 4 or message 5, so the output ends without one",
                                        as_literal(run.outcome.out) + after, kSeeLineEnd));
        }
    }
    return ok(name);
}

Verdict failed_split(const Runs& runs)
{
    constexpr const char* name = "failed-split";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::FailedSplit)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    if (auto fault = failed_split_fault(run.outcome, harness::Stdout::Pipe)) {
        return failed(name, *fault);
    }
    return ok(name);
}

Verdict stopped_parent(const Runs& runs)
{
    constexpr const char* name = "stopped-parent";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::StoppedParent)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    // A report that is wrong without a hold already, or written by another
    // process than the child, is the adopter's or reporter-is-child's.
    const RunResult& pipe = runs[static_cast<std::size_t>(RunKind::Pipe)];
    // Both checks also fail on a pipe run that was cut short, which says nothing about the report,
    // so that case is excluded first. They are called again here because verdicts do not see one
    // another.
    if (!cut_short(pipe) && (adopter(runs).result == Result::Fail || reporter_is_child(runs).result == Result::Fail)) {
        return ok(name, "not judged: the report is wrong without a hold already (adopter's or reporter-is-child's)");
    }
    const Seen seen(run);
    const Piece* report = seen.find(Text::Report);
    const std::string expected = "with the parent stopped at its split until the report has come, the report "
                                 "carries the started process's ID, " +
                                 std::to_string(seen.started());
    // The parent is held until the report's opening appears. A child that waits for its parent's
    // end therefore never gets to write it, and the run finishes without a report.
    if (report == nullptr) {
        return failed(name, failure(expected,
                                    "no report while the parent was stopped, in " + as_literal(run.outcome.out) +
                                        ": does the child wait for its parent to end?",
                                    kSeeLateParent));
    }
    // The parent is stopped, not ended, so it is still the child's parent and getppid() must give
    // its ID, not the adopter's.
    if (report->number != seen.started()) {
        return failed(name, failure(expected, as_literal(report->bytes), kSeeLateParent));
    }
    return ok(name);
}

// What a run wrote with the IDs taken out, a text written again left out
// (nothing-twice's), and the parent's message, with any line end after it,
// set apart: where it falls is the race's.
std::string as_compared(const std::string& out)
{
    const auto pieces = pieces_of(out);
    std::string rest;
    std::string parent;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        const auto earlier = pieces.begin() + static_cast<std::ptrdiff_t>(i);
        // Searches all pieces before this one, by kind and number, as texts_fault does. Other
        // pieces are kept even when repeated, so foreign text still counts as a difference.
        if (piece.text != Text::Other && std::any_of(pieces.begin(), earlier, [&](const Piece& p) {
                return p.text == piece.text && p.number == piece.number;
            })) {
            continue;
        }
        // Message 5 and a line end right after it go to a string of their own. Two runs in which
        // message 5 falls before and after message 3 thus give the same result.
        const bool of_parent =
            piece.text == Text::ParentDone || (i > 0 && is_line_ends(piece) && pieces[i - 1].text == Text::ParentDone);
        (of_parent ? parent : rest) += piece.number ? messages::without_pids(piece.bytes) : piece.bytes;
    }
    return rest + "\n(and from the parent) " + parent;
}

// Compares a run with arguments against the pipe run without them: first the texts, then the exit
// status and the number of processes left. Both runs must be complete for that.
Verdict arguments_ignored(const Runs& runs)
{
    constexpr const char* name = "arguments-ignored";
    const RunResult& plain = runs[static_cast<std::size_t>(RunKind::Pipe)];
    const RunResult& with = runs[static_cast<std::size_t>(RunKind::WithArguments)];
    if (auto cut = cut_short(plain)) {
        return failed(name, *cut);
    }
    if (auto cut = cut_short(with)) {
        return failed(name, *cut);
    }
    std::string args;
    for (const auto& arg : ignored_arguments()) {
        args += " " + arg;
    }
    const std::string expected = "with the arguments" + args + ", what comes without them";
    if (as_compared(plain.outcome.out) != as_compared(with.outcome.out)) {
        return failed(name, failure(expected + ", IDs aside: " + as_literal(plain.outcome.out),
                                    as_literal(with.outcome.out), kSeeProgram));
    }
    // IDs and times differ from run to run, so only the parent's raw status and the count of
    // adopted processes are compared; the message gives the details.
    if (plain.outcome.started.status != with.outcome.started.status ||
        plain.outcome.adopted.size() != with.outcome.adopted.size()) {
        return failed(name, failure(expected + ": the started process " +
                                        harness::describe_status(plain.outcome.started.status) + ", processes left " +
                                        describe_exits(plain.outcome.adopted),
                                    "the started process " + harness::describe_status(with.outcome.started.status) +
                                        ", processes left " + describe_exits(with.outcome.adopted),
                                    kSeeProgram));
    }
    return ok(name);
}

// One row of the table in checks(). `needs` lists the runs without which `judge` must not be
// called; runs a check can do without are tested inside it.
struct Check {
    const char* name;
    std::vector<RunKind> needs;
    Judge judge;
};

// Built once, on the first call, and kept for the whole program, so references into it stay valid.
// The order here is the order of the verdicts. The first three entries index the runs by number
// and depend on Pipe, File and Terminal being 0, 1 and 2.
const std::vector<Check>& checks()
{
    static const std::vector<Check> all = {
        {.name = "texts-on-pipe",
         .needs = {RunKind::Pipe},
         .judge = [](const Runs& r) { return texts_check("texts-on-pipe", r[0], false); }},
        {.name = "texts-on-file",
         .needs = {RunKind::File},
         .judge = [](const Runs& r) { return texts_check("texts-on-file", r[1], false); }},
        {.name = "texts-on-terminal",
         .needs = {RunKind::Terminal},
         .judge = [](const Runs& r) { return texts_check("texts-on-terminal", r[2], true); }},
        {.name = "caller-goes-on", .needs = {RunKind::Pipe}, .judge = caller_goes_on},
        {.name = "pause", .needs = {RunKind::Pipe}, .judge = pause},
        {.name = "adopter", .needs = {RunKind::Pipe}, .judge = adopter},
        {.name = "reporter-is-child", .needs = {RunKind::Pipe}, .judge = reporter_is_child},
        {.name = "nothing-twice", .needs = {RunKind::Pipe, RunKind::File}, .judge = nothing_twice},
        {.name = "failed-split", .needs = {RunKind::FailedSplit}, .judge = failed_split},
        {.name = "stopped-parent", .needs = {RunKind::StoppedParent, RunKind::Pipe}, .judge = stopped_parent},
        {.name = "arguments-ignored", .needs = {RunKind::Pipe, RunKind::WithArguments}, .judge = arguments_ignored},
        {.name = "no-final-line-end", .needs = {RunKind::Pipe, RunKind::File}, .judge = no_final_line_end},
    };
    return all;
}

// Matches `text` at the start of `rest`, and the ID after it where `number`
// is asked for, then `tail`.
std::optional<Piece> match(std::string_view rest, Text kind, std::string_view text, bool number, std::string_view tail)
{
    if (!rest.starts_with(text)) {
        return std::nullopt;
    }
    std::size_t at = text.size();
    std::optional<long> value;
    if (number) {
        const std::size_t digits_from = at;
        // A minus sign is taken as part of the number, so that a program which prints -1 is still
        // recognised and judged by its number, not as foreign text.
        if (at < rest.size() && rest[at] == '-') {
            ++at;
        }
        // At most 12 characters, sign included, are read, which keeps stol within a 64-bit long.
        // Of 13 digits the last is left over: message 1 then fails its "\n" tail, while a report
        // matches and the digit becomes foreign text.
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && at - digits_from < 12) {
            ++at;
        }
        const std::string digits(rest.substr(digits_from, at - digits_from));
        // Without a digit this is not the text asked for, and stol would throw on such a string.
        if (digits.empty() || digits == "-") {
            return std::nullopt;
        }
        value = std::stol(digits);
    }
    if (!rest.substr(at).starts_with(tail)) {
        return std::nullopt;
    }
    at += tail.size();
    // `bytes` holds the whole match, number and tail included, so the caller can move on by its
    // size.
    return Piece{.text = kind, .bytes = std::string(rest.substr(0, at)), .number = value};
}

}  // namespace

// Takes the outcome of one run and the kind of its standard output, which decides only how line
// ends are expected. The texts are compared first, then the status, then the processes left.
std::optional<std::vector<std::string>> failed_split_fault(const harness::Outcome& run, harness::Stdout kind)
{
    const std::string written = messages::current_pid(run.started_pid) + messages::kSplitting;
    const std::string expected_out = kind == harness::Stdout::Terminal ? messages::with_crlf(written) : written;
    const std::string expected =
        "with every fork failing: " + as_literal(expected_out) + " and exit status 255 (exit(-1))";
    // An exact comparison: any further text on standard output, such as messages 3 to 5 from a
    // program that treats -1 as a child's ID, is a fault.
    if (run.out != expected_out) {
        return failure(expected, as_literal(run.out), kSeeFailedSplit);
    }
    // Only the low eight bits of an exit status reach the parent, so exit(-1) is seen as 255.
    if (!WIFEXITED(run.started.status) || WEXITSTATUS(run.started.status) != 255) {
        return failure(expected,
                       "the process " + harness::describe_status(run.started.status) +
                           ": a failed fork ends the program with exit(-1)",
                       kSeeFailedSplit);
    }
    // With every fork failing there can be no child, so a process left over means that one was
    // made some other way.
    if (!run.adopted.empty()) {
        return failure(expected, "processes left behind: " + describe_exits(run.adopted), kSeeFailedSplit);
    }
    return std::nullopt;
}

const char* name_of(RunKind kind)
{
    // The names stand in the order of RunKind, and a new kind needs its name at the same place.
    // at() throws for a value past the end.
    constexpr std::array<const char*, kRunKinds> names = {
        "pipe",           "file",      "terminal",   "failed split",
        "stopped parent", "arguments", "brief hold", "adopting first process"};
    return names.at(static_cast<std::size_t>(kind));
}

// The single source for these arguments: launch_for passes them and arguments_ignored quotes them,
// so the message always fits the run.
std::vector<std::string> ignored_arguments()
{
    return {"--help", "-x", "1"};
}

harness::Launch launch_for(RunKind kind, const std::string& program, const std::vector<std::string>& args)
{
    harness::Launch launch;
    launch.program = program;
    launch.args = args;
    // A right run takes a little over five seconds; the checker's own bound
    // on a run is a second more.
    launch.bound = std::chrono::seconds(11);
    // cut_short names this limit as "64 KiB" in its message, so the two must be changed together.
    launch.output_limit = std::size_t{64} * 1024;
    switch (kind) {
    case RunKind::File:
        launch.stdout_kind = harness::Stdout::File;
        break;
    case RunKind::Terminal:
        launch.stdout_kind = harness::Stdout::Terminal;
        break;
    case RunKind::FailedSplit:
        launch.fail_split = true;
        break;
    case RunKind::StoppedParent:
        // The hold ends with the opening words of the report, not the whole text, because the ID
        // after them is what the check is about to judge.
        launch.hold_parent_until = messages::kReportOpening;
        break;
    case RunKind::WithArguments: {
        const auto more = ignored_arguments();
        // Appended after the caller's own arguments, which stay in front as in the other runs.
        launch.args.insert(launch.args.end(), more.begin(), more.end());
        break;
    }
    case RunKind::BriefHold:
        launch.hold_parent_for = kBriefHold;
        break;
    // These two get the same launch. The namespace for InitAdopts is not set up here, so whoever
    // starts that run has to provide it.
    case RunKind::Pipe:
    case RunKind::InitAdopts:
        break;
    }
    return launch;
}

const std::vector<const char*>& check_names()
{
    // Filled once from the table, so names and checks cannot drift apart. The pointers lead to
    // string literals and stay valid.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> all;
        std::ranges::transform(checks(), std::back_inserter(all), &Check::name);
        return all;
    }();
    return names;
}

std::vector<RunKind> runs_needed_by(std::string_view check)
{
    // A name that is not in the table gives an empty list, not an error. Runs that a check merely
    // uses if present, such as the brief hold for "adopter", are not part of the answer.
    const auto it = std::ranges::find_if(checks(), [&](const Check& c) { return c.name == check; });
    return it == checks().end() ? std::vector<RunKind>{} : it->needs;
}

std::vector<Verdict> judge(const Runs& runs)
{
    std::vector<Verdict> verdicts;
    for (const Check& c : checks()) {
        // Finds the first needed run that was not done. Its reason becomes the verdict, and the
        // check is not called, so the judges may take their needed runs as done.
        const auto missing = std::ranges::find_if(
            c.needs, [&](RunKind k) { return runs[static_cast<std::size_t>(k)].status != RunResult::Status::Done; });
        if (missing != c.needs.end()) {
            const RunResult& run = runs[static_cast<std::size_t>(*missing)];
            verdicts.push_back({.name = c.name, .result = Result::NotRunHere, .reasons = {run.why}});
            continue;
        }
        verdicts.push_back(c.judge(runs));
    }
    return verdicts;
}

// Cuts the output into the five known texts and whatever lies between them. No byte is lost: the
// pieces' bytes joined in order give `out` again.
std::vector<Piece> pieces_of(std::string_view out)
{
    std::vector<Piece> pieces;
    std::string other;
    const auto flush_other = [&] {
        if (!other.empty()) {
            pieces.push_back({.text = Text::Other, .bytes = std::move(other), .number = std::nullopt});
            // A moved-from string is valid but its content is unspecified, so it is emptied before
            // it collects again.
            other.clear();
        }
    };
    std::size_t at = 0;
    while (at < out.size()) {
        const std::string_view rest = out.substr(at);
        // Each text is tried at the current position only. Message 1 must have its number and line
        // end; without them its bytes end up as foreign text.
        std::optional<Piece> piece = match(rest, Text::CurrentPid, messages::kCurrentPidOpening, true, "\n");
        if (!piece) {
            piece = match(rest, Text::Splitting, messages::kSplitting, false, "");
        }
        if (!piece) {
            piece = match(rest, Text::Sleeping, messages::kSleeping, false, "");
        }
        if (!piece) {
            piece = match(rest, Text::Report, messages::kReportOpening, true, "");
        }
        if (!piece) {
            piece = match(rest, Text::ParentDone, messages::kParentDone, false, "");
        }
        if (piece) {
            // Foreign text collected so far goes in first, which keeps the pieces in the order of
            // the output.
            flush_other();
            at += piece->bytes.size();
            pieces.push_back(std::move(*piece));
        } else {
            // Moves on by one byte when nothing matches, so a known text is found even right after
            // foreign bytes, and adjoining foreign bytes form one piece.
            other += out[at++];
        }
    }
    flush_other();
    return pieces;
}

// Shows bytes as a C string literal in quotes, so that line ends, CRs and stray control bytes can
// be seen in a message.
std::string as_literal(std::string_view bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        switch (c) {
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            // char may be signed, so without the cast a byte from 0x80 up would be negative and
            // the comparisons would depend on the platform. Non-ASCII text is shown byte by byte:
            // 0xc3 0xa9 becomes "\xc3\xa9".
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                std::array<char, 8> hex{};
                static_cast<void>(std::snprintf(hex.data(), hex.size(), "\\x%02x", static_cast<unsigned char>(c)));
                text += hex.data();
            } else {
                text += c;
            }
        }
    }
    return text + "\"";
}

}  // namespace check
