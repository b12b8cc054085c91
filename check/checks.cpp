// SPDX-License-Identifier: MIT
#include "checks.hpp"

#include "messages.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <regex>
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

// The advice a reason gives, in the learner's own language: a row each,
// so that a language is one row. Where a language cannot keep a rule, its
// hint says so and names one that can.
struct Hints {
    Language language;
    const char* flush;        // how it flushes standard output
    const char* twice;        // why messages 1 and 2 came twice, where its split flushes them itself (else: flush)
    const char* sleep;        // how it pauses five seconds
    const char* waits;        // what makes a parent end later than at once
    const char* exit_255;     // how it ends with 255 where its split fails
    const char* still_there;  // why it may still run with every split failing, where exit_255 says not
                              // (empty where the language ends the program at a failed split, or retries it itself)
    const char* no_line_end;  // how it writes a text without a line end after it (C and C++: the docs' words alone)
    const char* parent_id;    // how the child reads its parent's ID after the pause
    const char* thrown_away;  // what throws away its unflushed texts, where anything does
};

constexpr const char* kCWaits =
    "does the parent wait for its child (wait, waitpid, vfork), sleep or read a pipe the child holds open?";
constexpr const char* kCExit255 =
    "a fork() that returns -1 ends the program with exit(-1), which the caller sees as 255";
constexpr const char* kCParentId = "was getppid() read before the pause?";
constexpr const char* kShellWaits =
    "does the script wait for its child (wait, or the child not put in the background with &), sleep or read?";
constexpr const char* kShellFlush = "a shell writes each echo and printf at once: write message 3 before the pause";
constexpr const char* kShellTwice = "a shell writes each echo and printf at once: is the text written twice?";

const std::vector<Hints>& hint_table()
{
    static const std::vector<Hints> all = {
        {.language = Language::C,
         .flush = "fflush(stdout)",
         .twice = nullptr,
         .sleep = "sleep(5), from <unistd.h>",
         .waits = kCWaits,
         .exit_255 = kCExit255,
         .still_there = "does it retry the split?",
         .no_line_end = nullptr,
         .parent_id = kCParentId,
         .thrown_away =
             "does it end with _exit(), which throws away what stdout holds unflushed? fflush(stdout) before it, or "
             "exit(0)"},
        {.language = Language::Cxx,
         .flush = "std::cout << std::flush (fflush(stdout) where it writes with printf)",
         .twice = nullptr,
         .sleep = "sleep(5), from <unistd.h>, or std::this_thread::sleep_for(std::chrono::seconds(5))",
         .waits = kCWaits,
         .exit_255 = kCExit255,
         .still_there = "does it retry the split?",
         .no_line_end = nullptr,
         .parent_id = kCParentId,
         .thrown_away = "does it end with _exit(), which throws away what std::cout holds unflushed? std::cout << "
                        "std::flush before it, or exit(0)"},
        {.language = Language::CorCxx,
         .flush = "fflush(stdout) in C, std::cout << std::flush in C++",
         .twice = nullptr,
         .sleep = "sleep(5), from <unistd.h>",
         .waits = kCWaits,
         .exit_255 = kCExit255,
         .still_there = "does it retry the split?",
         .no_line_end = nullptr,
         .parent_id = kCParentId,
         .thrown_away = "does it end with _exit(), which throws away what stdout holds unflushed? fflush(stdout) (C) "
                        "or std::cout << std::flush (C++) before it, or exit(0)"},
        {.language = Language::Python,
         .flush = "sys.stdout.flush(), or print(..., flush=True)",
         .twice = nullptr,
         .sleep = "time.sleep(5)",
         .waits = "does the parent wait for its child (os.wait(), os.waitpid()), sleep (time.sleep) or read a "
                  "pipe the child holds open? A multiprocessing.Process is joined by its parent as the parent "
                  "exits: split with os.fork()",
         .exit_255 = "os.fork() raises OSError when the split fails: catch it and end with sys.exit(255) (or "
                     "os._exit(255) after sys.stdout.flush())",
         .still_there = "does it retry the split?",
         .no_line_end = "print(..., end=\"\"), or sys.stdout.write",
         .parent_id = "was os.getppid() read before the pause?",
         .thrown_away = "does it end with os._exit(), which throws away what sys.stdout holds unflushed? "
                        "sys.stdout.flush() before it, or sys.exit(0)"},
        {.language = Language::Perl,
         .flush = "STDOUT->flush(), or $| = 1 at the start",
         .twice = "perl flushes STDOUT itself at each fork, so the child inherits nothing unflushed: is the text "
                  "written twice?",
         .sleep = "sleep 5",
         .waits = "does the parent wait for its child (wait, waitpid), sleep or read a pipe the child holds open?",
         .exit_255 = "fork returns undef when the split fails: exit(255) then",
         .still_there = "does it retry the split?",
         .no_line_end = R"(print with no "\n" after the text)",
         .parent_id = "was getppid read before the pause?",
         .thrown_away = "does it end with POSIX::_exit, which throws away what STDOUT holds unflushed? "
                        "STDOUT->flush() before it, or exit 0"},
        {.language = Language::Ruby,
         .flush = "$stdout.flush, or $stdout.sync = true at the start",
         .twice = "Ruby's fork flushes $stdout itself, so the child inherits nothing unflushed: is the text written "
                  "twice?",
         .sleep = "sleep 5",
         .waits = "does the parent wait for its child (Process.wait, Process.waitpid, Process.waitall), sleep or "
                  "read a pipe the child holds open?",
         .exit_255 = "a Ruby program cannot: Ruby's fork retries a split that fails with EAGAIN itself, for ever, "
                     "and never returns to the program; write it in C, C++, Python or Perl, which can",
         .still_there = "",
         .no_line_end = "print or $stdout.write, not puts",
         .parent_id = "was Process.ppid read before the pause?",
         .thrown_away = "does it end with exit!, which throws away what $stdout holds unflushed? $stdout.flush "
                        "before it, or exit"},
        {.language = Language::Sh,
         .flush = kShellFlush,
         .twice = kShellTwice,
         .sleep = "sleep 5",
         .waits = kShellWaits,
         .exit_255 = "a shell script cannot: the shell ends the script with its own error on standard error and "
                     "its own status where a fork fails, and gives its script no way to end with 255 at the split; "
                     "write it in C, C++, Python or Perl, which can",
         .still_there = "",
         .no_line_end = "printf '%s' with no \\n, not echo",
         .parent_id = "$PPID is the shell's parent at its start, and a subshell keeps it: read it after the pause, "
                      "as sh -c 'ps -o ppid= -p $PPID' does",
         .thrown_away = nullptr},
        {.language = Language::Bash,
         .flush = kShellFlush,
         .twice = kShellTwice,
         .sleep = "sleep 5",
         .waits = kShellWaits,
         .exit_255 = "a bash script cannot: bash retries a failed fork itself (fork: retry: ...), then ends the "
                     "script with its own error, and gives its script no way to end with 255 at the split; write it "
                     "in C, C++, Python or Perl, which can",
         .still_there = "",
         .no_line_end = "printf '%s', or echo -n, with no \\n",
         .parent_id = "$PPID is the shell's parent at its start, and a subshell keeps it: read it after the pause "
                      "with ps -o ppid= -p $me, me=$BASHPID taken in the child first ($BASHPID inside $(...) is that "
                      "substitution's own)",
         .thrown_away = nullptr},
        {.language = Language::Zsh,
         .flush = kShellFlush,
         .twice = kShellTwice,
         .sleep = "sleep 5",
         .waits = kShellWaits,
         .exit_255 = "a zsh script cannot: where a fork fails zsh writes its own error (fork failed: ...) and "
                     "ends the script with status 1, and gives its script no way to end with 255 at the split; "
                     "write it in C, C++, Python or Perl, which can",
         .still_there = "",
         .no_line_end = "print -n or printf '%s', with no \\n",
         .parent_id = "$PPID is the shell's parent at its start, and a subshell keeps it: read it after the pause "
                      "with ps -o ppid= -p $me, me=$sysparams[pid] taken in the child first (zmodload zsh/system; "
                      "inside $(...) it is that substitution's own)",
         .thrown_away = nullptr},
    };
    return all;
}

// A language of no row is advised as a compiled one.
const Hints& hints_for(Language language)
{
    const auto& table = hint_table();
    const auto it = std::ranges::find(table, language, &Hints::language);
    return it != table.end() ? *it : *std::ranges::find(table, Language::CorCxx, &Hints::language);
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

// The bounds of the pause, where timing is the behaviour.
constexpr auto kSleepingBound = std::chrono::milliseconds(1500);
constexpr auto kPause = std::chrono::seconds(5);
constexpr auto kPauseSlack = std::chrono::milliseconds(50);
// Off by more than this is the program's, however busy the machine.
constexpr auto kLateAtMost = std::chrono::seconds(1);
// The processor time a parent may use in all, its start included: a right
// one's, an interpreter's start and all, is well under a tenth of it.
constexpr auto kBusyAtMost = std::chrono::milliseconds(500);
// The time a child may spend on a processor or waiting for one over its
// life: a sleeping one, even on a loaded machine, a small part of it; a
// looping one, all of its five seconds.
constexpr auto kRunnableAtMost = std::chrono::seconds(1);
// Texts that arrive within this of each other came out together.
constexpr auto kTogether = std::chrono::milliseconds(10);
// A parent that ends within this of the report may have been seen by the
// child either way.
constexpr auto kAtTheReport = std::chrono::milliseconds(100);
// How long a parent may stay blocked after the split before it ends. A
// right one, in C or Python, was seen at 0 to 11 ms, idle and with six
// checks at once on 2 cores that each also ran two busy loops: the bound is
// over 40 times that. One that waits for its child is blocked the child's
// five seconds; one that sleeps a second, a second.
constexpr auto kEndsWithin = std::chrono::milliseconds(500);
// What the run with standard input held open finds there.
constexpr const char* kStdinLine = "y\n";
// Long past the child's start, well before its report: a shell child that
// reads its parent's ID through $(sh -c 'ps ...'), on a machine loaded as
// a user's suite beside a CI run loads it, read it more than a second after
// the split; the parent let go at 2.5 s still ends 2.5 s before the report.
constexpr auto kBriefHold = std::chrono::milliseconds(2500);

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
    explicit Seen(const RunResult& result, bool terminal = false) : run(result), out(result.outcome.out)
    {
        if (terminal) {
            // A terminal shows each line end as CR LF; what it shows otherwise
            // is what the program wrote.
            std::string plain;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
                    continue;
                }
                plain += out[i];
            }
            crlf_right = messages::with_crlf(plain) == out;
            out = plain;
        }
        pieces = pieces_of(out);
        // Where the read that brought a text in whole is recorded (on a
        // terminal, its bytes are looked for as the terminal shows them).
        const auto arrival = [&](Text text) -> std::optional<harness::Arrival> {
            const Piece* piece = find(text);
            if (piece == nullptr) {
                return std::nullopt;
            }
            if (terminal) {
                const auto at = result.outcome.arrival_of(messages::with_crlf(piece->bytes));
                return at ? std::optional(harness::Arrival{.at = *at, .size = 0}) : std::nullopt;
            }
            const auto& arrivals = result.outcome.arrivals;
            const auto it =
                std::ranges::find_if(arrivals, [&](const harness::Arrival& a) { return a.size >= piece->end; });
            return it == arrivals.end() ? std::nullopt : std::optional(*it);
        };
        const auto at = [](const std::optional<harness::Arrival>& a) {
            return a ? std::optional(a->at) : std::nullopt;
        };
        const auto lag = [](const std::optional<harness::Arrival>& a) { return a ? a->lag : Clock::duration{}; };
        const auto report = arrival(Text::Report);
        const auto sleeping = arrival(Text::Sleeping);
        const auto parent_done = arrival(Text::ParentDone);
        report_at = at(report);
        sleeping_at = at(sleeping);
        parent_done_at = at(parent_done);
        report_lag = lag(report);
        split_lag = std::max(lag(sleeping), lag(parent_done));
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

    const RunResult& run;
    std::string out;
    bool crlf_right = true;
    std::vector<Piece> pieces;
    std::optional<Clock::duration> report_at;
    std::optional<Clock::duration> sleeping_at;
    std::optional<Clock::duration> parent_done_at;
    // How much earlier than it was read the report, and the first text
    // after the split, may have come (zero on a terminal: not measured).
    Clock::duration report_lag{};
    Clock::duration split_lag{};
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
    if (!seen.crlf_right) {
        return failure(expected + ", each line end shown as CR LF", as_literal(seen.run.outcome.out), kSeeShapes);
    }
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < seen.pieces.size(); ++i) {
        const Piece& piece = seen.pieces[i];
        if (i > 0 && is_line_ends(piece) && ends_without_line_end(seen.pieces[i - 1].text)) {
            continue;  // no-final-line-end's
        }
        const bool again = piece.text != Text::Other && std::ranges::any_of(kept, [&](const Piece& k) {
                               return k.text == piece.text && k.number == piece.number;
                           });
        if (!again) {  // nothing-twice's
            kept.push_back(piece);
        }
    }
    const auto garbled =
        std::ranges::find_if(kept, [](const Piece& piece) { return piece.text != Text::Other && !piece.exact; });
    if (garbled != kept.end()) {
        const bool id_missing = garbled->text == Text::Report && !garbled->number;
        return failure(std::string(number_of(garbled->text)) +
                           " byte for byte: " + as_literal(shown(exact_text(garbled->text, garbled->number))) +
                           (id_missing ? " and the ID, in decimal" : ""),
                       as_literal(shown(garbled->bytes)) + ", in " + as_literal(seen.run.outcome.out), kSeeShapes);
    }
    std::vector<Text> order;
    std::ranges::transform(kept, std::back_inserter(order), &Piece::text);
    const auto position = [&](Text text) { return std::ranges::find(order, text) - order.begin(); };
    const bool five = order.size() == 5 && std::ranges::count(order, Text::Other) == 0 &&
                      order[0] == Text::CurrentPid && order[1] == Text::Splitting &&
                      std::ranges::count(order, Text::Sleeping) == 1 && std::ranges::count(order, Text::Report) == 1 &&
                      std::ranges::count(order, Text::ParentDone) == 1;
    const bool in_order = five && position(Text::Sleeping) < position(Text::Report) &&
                          (position(Text::ParentDone) < position(Text::Report) || seen.parent_outlived_report());
    if (!in_order) {
        std::vector<std::string> reasons = failure(expected, as_literal(seen.run.outcome.out), kSeeShapes);
        for (const Piece& piece : kept) {
            if (piece.text == Text::Other) {
                reasons.insert(reasons.end() - 1, "          not one of the five texts: " + as_literal(piece.bytes));
            }
        }
        return reasons;
    }
    if (kept[0].number != seen.started()) {
        return failure("message 1 with the started process's ID, " + std::to_string(seen.started()),
                       as_literal(kept[0].bytes) + ": is it getpid() read before the split?", kSeeLastNumber);
    }
    return std::nullopt;
}

using Judge = std::function<Verdict(const Runs&, const Judging&)>;

// A check that nothing a course asks changes.
template <Verdict (*Plain)(const Runs&)>
Verdict always(const Runs& runs, const Judging& /*judging*/)
{
    return Plain(runs);
}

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

// Whether the run shows a split: a text of the child's or the parent's
// after it, or a child left behind.
bool split_seen(const Seen& seen)
{
    return seen.find(Text::Sleeping) != nullptr || seen.find(Text::ParentDone) != nullptr ||
           seen.find(Text::Report) != nullptr || !seen.run.outcome.adopted.empty();
}

// How long the started process was blocked after the split before it
// ended: the time it took, less what it ran (caller-goes-on bounds that on
// its own), what it waited for a processor, and what the watch waited for
// one in the look that found the end, none of which is a wait of the
// program's own.
// Nothing where it ended before a child of its was seen, within a look of
// the split.
std::optional<Clock::duration> end_after_split(const Outcome& outcome)
{
    if (!outcome.split_seen || outcome.started.pid == 0) {
        return std::nullopt;
    }
    const auto& split = *outcome.split_seen;
    const auto since = [](const std::optional<Clock::duration>& end, const std::optional<Clock::duration>& start) {
        return end && start ? std::max(*end - *start, Clock::duration{}) : Clock::duration{};
    };
    const auto taken = outcome.started.at - split.at - since(outcome.started.waited, split.parent_waited) -
                       since(split.watch_waited_at_end, split.watch_waited) - outcome.started.cpu;
    return std::max(taken, Clock::duration{});
}

// Whether this kernel lists a process's children, by which the watch sees
// the split as it comes.
bool children_listed()
{
    std::error_code unreadable;
    return std::filesystem::exists("/proc/thread-self/children", unreadable) ||
           std::filesystem::exists("/proc/self/task/" + std::to_string(::gettid()) + "/children", unreadable);
}

Verdict caller_goes_on(const Runs& runs, const Judging& judging)
{
    constexpr const char* name = "caller-goes-on";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    const Seen seen(run);
    const auto& started = seen.run.outcome.started;
    const std::string expected = "the started process (the parent) splits, then ends at once with status 0, "
                                 "without waiting for its child, sleeping, reading or looping busy";
    if (!split_seen(seen)) {
        return failed(name, failure(expected,
                                    "no sign of a split: no message 3, 4 or 5 and no child left, in " +
                                        as_literal(run.outcome.out),
                                    kSeeLastNumber));
    }
    if (started.pid == 0) {
        return failed(name, failure(expected, "it had not ended when the run was ended", kSeeLastNumber));
    }
    if (!children_listed()) {
        return {.name = name,
                .result = Result::NotRunHere,
                .reasons = {"this kernel lists no process's children (/proc/PID/task/TID/children), by which the "
                            "split is seen: when the parent ended after it cannot be measured"}};
    }
    // A loop that keeps the parent busy is no wait the kernel shows; its
    // processor time is, however loaded the machine.
    if (started.cpu > kBusyAtMost) {
        return failed(name, failure(expected,
                                    "the started process used " + seconds_text(started.cpu) +
                                        " of processor time before it ended " + seconds_text(started.at) +
                                        " after the start: does the parent loop, busy, before it ends?",
                                    kSeeLastNumber));
    }
    // What the kernel says the parent was blocked in, where the checker may
    // read it, names the call; the time alone decides, wherever it runs.
    std::string calls;
    for (const auto& call : seen.run.outcome.started_waited) {
        calls += (calls.empty() ? "" : ", ") + call;
    }
    const auto taken = end_after_split(run.outcome);
    if (taken && *taken > kEndsWithin) {
        const auto child_end = std::ranges::min_element(run.outcome.adopted, {}, &harness::Exit::at);
        std::string when;
        if (child_end != run.outcome.adopted.end() && child_end->at <= started.at) {
            when = ", after its child had ended";
        } else if (seen.report_at && *seen.report_at <= started.at) {
            when = ", after its child had reported";
        }
        return failed(name,
                      failure(expected + " (within " + seconds_text(kEndsWithin) + " of the split)",
                              "the started process ended after the split, and was blocked " + seconds_text(*taken) +
                                  " of that time (its time on a processor and its waits "
                                  "for one aside)" +
                                  when + (calls.empty() ? "" : "; it was seen blocked in " + calls) + ": " +
                                  hints_for(judging.language).waits,
                              kSeeLastNumber));
    }
    if (!WIFEXITED(started.status) || WEXITSTATUS(started.status) != 0) {
        return failed(name, failure("the started process (the parent) exits with status 0",
                                    "it " + harness::describe_status(started.status), kSeeLastNumber));
    }
    return ok(name);
}

// The most that a process of the run that wrote, the started one or one it
// left, seen ended at `from` or later, waited for a processor over its
// life, as the scheduler counted it.
Clock::duration writers_waited(const harness::Outcome& outcome, Clock::duration from = Clock::duration::min())
{
    // A process that wrote nothing (a spinner of the program's own) put
    // off no text by its waits.
    const auto waited = [from](const harness::Exit& e) {
        return e.at >= from && e.written != 0 ? e.waited.value_or(Clock::duration{}) : Clock::duration{};
    };
    return std::accumulate(
        outcome.adopted.begin(), outcome.adopted.end(), waited(outcome.started),
        [&](Clock::duration most, const harness::Exit& adopted) { return std::max(most, waited(adopted)); });
}

// What can have made the split's text late: the waits, after the split, of
// the process that wrote it. Where the parent's text at its end is there,
// the first text after the split came no later than that one, so the
// parent's waits since the split bound it; its waits before (its start, on
// a loaded machine) put nothing off, nor do the child's after its sleep.
Clock::duration split_waited(const RunResult& run, const Seen& seen)
{
    const auto& split = run.outcome.split_seen;
    const auto& parent = run.outcome.started;
    if (seen.parent_done_at && split && split->parent_waited && parent.waited && parent.written != 0) {
        return std::max(Clock::duration{}, *parent.waited - *split->parent_waited);
    }
    return writers_waited(run.outcome);
}

// Whether `is` holds of the started process or of any process it left.
bool started_or_left(const harness::Outcome& outcome, const std::function<bool(const harness::Exit&)>& is)
{
    return is(outcome.started) || std::ranges::any_of(outcome.adopted, is);
}

// Why a child that ended well wrote nothing, where its language has a way
// to end that throws its unflushed texts away.
std::string thrown_away(const harness::Outcome& outcome, Language language)
{
    const char* hint = hints_for(language).thrown_away;
    const auto silent = std::ranges::find_if(outcome.adopted, [](const harness::Exit& left) {
        return left.written == 0 && WIFEXITED(left.status) && WEXITSTATUS(left.status) == 0;
    });
    if (hint == nullptr || silent == outcome.adopted.end()) {
        return {};
    }
    return "; the process left to the adopter (PID " + std::to_string(silent->pid) +
           ") ended with status 0 and had written nothing: " + hint;
}

// A child that sleeps is off the processor, and not waiting for one,
// through its pause, however loaded the machine; one that loops is on it or
// waiting for it the whole time.
std::optional<std::vector<std::string>> looped(const RunResult& run, const Judging& judging)
{
    for (const harness::Exit& left : run.outcome.adopted) {
        const auto runnable = left.cpu + left.waited.value_or(Clock::duration{});
        if (runnable > kRunnableAtMost) {
            return failure("the child sleeps through its pause, off the processor: " +
                               std::string(hints_for(judging.language).sleep),
                           "the process left to the adopter (PID " + std::to_string(left.pid) + ") spent " +
                               seconds_text(runnable) + " on a processor or waiting for one, of a life that ended " +
                               seconds_text(left.at) +
                               " after the start: does it loop instead of "
                               "sleeping?",
                           kSeeProgram);
        }
    }
    return std::nullopt;
}

Verdict pause(const Runs& runs, const Judging& judging)
{
    constexpr const char* name = "pause";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(run)) {
        // A loop that a loaded machine drew out past the run's bound is
        // still the loop.
        auto loop = looped(run, judging);
        return failed(name, loop ? *loop : *cut);
    }
    const Seen seen(run);
    if (!seen.report_at || (!seen.sleeping_at && !seen.parent_done_at)) {
        return failed(name,
                      failure("message 3 or message 5 at the split, and message 4 five seconds later",
                              std::string(!seen.report_at ? "no message 4" : "neither message 3 nor message 5") +
                                  " in " + as_literal(run.outcome.out) + thrown_away(run.outcome, judging.language),
                              kSeeProgram));
    }
    // The split is seen where the first text written after it arrives; the
    // parent's, at its end, comes at once, whatever its buffering.
    const auto split_at = std::min(seen.sleeping_at.value_or(Clock::duration::max()),
                                   seen.parent_done_at.value_or(Clock::duration::max()));
    const bool with_report = seen.sleeping_at && *seen.report_at - *seen.sleeping_at < kTogether;
    std::optional<std::string> note;
    if (with_report) {
        note = "message 3 came with message 4, after the pause: it waited in the child's buffer; allowed; flush "
               "after it to show it at once: " +
               std::string(hints_for(judging.language).flush);
    } else if (seen.sleeping_at && *seen.sleeping_at - split_at > kSleepingBound) {
        return failed(name,
                      failure("message 3 at once after the split, or with message 4 where it waits in the "
                              "child's buffer",
                              "message 3 came " + seconds_text(*seen.sleeping_at - split_at) + " after the split, " +
                                  seconds_text(*seen.report_at - *seen.sleeping_at) + " before message 4",
                              kSeeProgram));
    }
    if (auto loop = looped(run, judging)) {
        return failed(name, *loop);
    }
    const auto pause_seen = *seen.report_at - split_at;
    // On a loaded machine the program's processes wait for a processor to
    // write, after the sleep too, and the checker reads late. What the
    // scheduler counted of that waiting, and how long a text may have lain
    // unread, are allowed, either way, and no more. Only the reporter's
    // waiting can have made the report late, and it was still there when
    // the report was written: a process ended before then (a parent that
    // waited to start) excuses nothing.
    const auto report_written = *seen.report_at - seen.report_lag;
    // Waits that the program's own busy processes caused excuse nothing.
    const bool own_load = started_or_left(run.outcome, [&](const harness::Exit& e) {
        return e.at >= report_written - kLateAtMost && e.cpu > kBusyAtMost;
    });
    const auto excused = [&](Clock::duration from) {
        return own_load ? Clock::duration{} : writers_waited(run.outcome, from);
    };
    const auto shortest = pause_seen - seen.report_lag - excused(report_written);
    const auto longest = pause_seen + seen.split_lag + (own_load ? Clock::duration{} : split_waited(run, seen));
    if (shortest > kPause + kPauseSlack || longest < kPause - kPauseSlack) {
        std::string allowed;
        if (longest - shortest >= std::chrono::milliseconds(1)) {
            allowed = " (" + seconds_text(shortest) + " to " + seconds_text(longest) +
                      ", as the program's waits for a processor and the checker's reads allow)";
        }
        auto verdict = failed(name, failure("message 4 five seconds after the split, to within " +
                                                std::to_string(std::chrono::milliseconds(kPauseSlack).count()) + " ms",
                                            "the split seen at " + seconds_text(split_at) + ", message 4 at " +
                                                seconds_text(*seen.report_at) + ": a pause of " +
                                                seconds_text(pause_seen) + allowed,
                                            kSeeProgram));
        // A sleep never ends early, but the wake-up and the checker's own
        // reading of the report can come late on a loaded machine: a pause
        // too long by less than a second may be the machine's. None makes
        // one look too short (the split's text is excused what can have
        // made it late), and measuring a short one again only gives the
        // load another chance to stretch it to look right.
        verdict.late = pause_seen > kPause && pause_seen < kPause + kLateAtMost;
        return verdict;
    }
    return note ? ok(name, *note) : ok(name);
}

std::optional<std::vector<std::string>> adopter_fault(const Seen& seen, pid_t adopter, bool adopter_is_caller,
                                                      Language language)
{
    const Piece* report = seen.find(Text::Report);
    if (report == nullptr) {
        return failure("a report, message 4, with the adopter's ID", "no report in " + as_literal(seen.run.outcome.out),
                       kSeeAdopter);
    }
    if (!report->number) {
        return failure("a report, message 4, with the adopter's ID",
                       as_literal(report->bytes) + ": no ID in it: is getppid()'s value written (%d)?", kSeeAdopter);
    }
    const bool parent_there = seen.parent_outlived_report();
    const long expected = parent_there ? seen.started() : adopter;
    const long got = *report->number;
    // A parent that ended just as the report came may have been seen either way.
    const auto gap = seen.report_at ? *seen.report_at - seen.run.outcome.started.at : Clock::duration::max();
    const bool at_the_report = gap <= kAtTheReport && gap >= -kAtTheReport;
    if (got == expected || (at_the_report && (got == seen.started() || got == adopter))) {
        return std::nullopt;
    }
    const std::string who = adopter_is_caller ? "the checker's subreaper, which started it"
                            : adopter == 1    ? "the namespace's first process"
                                              : "the checker's subreaper above the process that started it";
    std::string expect = parent_there ? "the started process's ID, " + std::to_string(expected) +
                                            ", since that process was still there at the report"
                                      : "the adopter's ID, " + std::to_string(expected) + " (" + who + ")";
    std::string what = as_literal(report->bytes);
    const auto& adopted = seen.run.outcome.adopted;
    if (got == seen.started()) {
        what += ": the started process's ID, which had ended " +
                seconds_text(seen.report_at.value_or(Clock::duration{}) - seen.run.outcome.started.at) +
                " before the report: " + std::string(hints_for(language).parent_id);
    } else if (std::ranges::any_of(adopted, [&](const harness::Exit& e) { return e.pid == got; })) {
        what += ": the child's own ID: getpid() where getppid() belongs?";
    } else if (got == 1) {
        what += ": 1, but the adopter here is " + std::to_string(expected) + ": a hard-coded 1?";
    } else if (!adopter_is_caller && got == seen.run.outcome.adopter_pid) {
        what += ": the ID of the process that started the program, which is not its adopter here";
    }
    return failure(expect, what, kSeeAdopter);
}

Verdict adopter(const Runs& runs, const Judging& judging)
{
    const Language language = judging.language;
    constexpr const char* name = "adopter";
    const RunResult& pipe = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(pipe)) {
        return failed(name, *cut);
    }
    // First where the parent is surely there when the child starts.
    const RunResult& held = runs[static_cast<std::size_t>(RunKind::BriefHold)];
    if (held.status == RunResult::Status::Done) {
        if (auto cut = cut_short(held)) {
            return failed(name, *cut);
        }
        if (auto fault = adopter_fault(Seen(held), held.outcome.adopter_pid, true, language)) {
            fault->insert(fault->begin(),
                          "with the parent held at its split for " + seconds_text(kBriefHold) + ", then let go:");
            return failed(name, *fault);
        }
    }
    const Seen seen(pipe);
    if (auto fault = adopter_fault(seen, pipe.outcome.adopter_pid, true, language)) {
        return failed(name, *fault);
    }
    const RunResult& above = runs[static_cast<std::size_t>(RunKind::InitAdopts)];
    if (auto cut = cut_short(above)) {
        return failed(name, *cut);
    }
    if (auto fault = adopter_fault(Seen(above), above.outcome.first_adopter_pid, false, language)) {
        fault->insert(fault->begin(), above.outcome.first_adopter_pid == 1
                                          ? "in a PID namespace, started by a process that is not its adopter:"
                                          : "started by a process that is not its adopter:");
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

// Which process split again, where the watch saw two of the left ones as
// the started process's children.
std::string split_again(const harness::Outcome& outcome)
{
    const auto parents_child = [&](const harness::Exit& left) {
        return std::ranges::any_of(outcome.sightings, [&](const harness::Sighting& s) {
            return s.pid == left.pid && s.parent == outcome.started_pid;
        });
    };
    if (std::ranges::count_if(outcome.adopted, parents_child) > 1) {
        return "the parent split more than once: is fork() called again, or in a loop?";
    }
    return "did the child split again?";
}

Verdict reporter_is_child(const Runs& runs)
{
    constexpr const char* name = "reporter-is-child";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    const Seen seen(run);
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
    if (adopted.size() != 1) {
        return failed(name, failure(expected,
                                    std::to_string(adopted.size()) + " processes were left to the adopter (" +
                                        describe_exits(adopted) + "): " + split_again(run.outcome),
                                    kSeeWatching));
    }
    const auto& child = adopted.front();
    // The report may have lain unread a while; the child's end is seen once
    // it has ended.
    if (!seen.report_at || child.at + kAtTheReport < *seen.report_at - seen.report_lag) {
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

// Whether messages 1 and 2 came twice as a child that inherited them
// unflushed writes them: each once more, together, before its own texts.
bool inherited_unflushed(const std::vector<Piece>& pieces)
{
    std::vector<Text> order;
    for (const Piece& piece : pieces) {
        if (piece.text != Text::Other) {
            order.push_back(piece.text);
        }
    }
    // Named in full: GCC 10, Debian 11's, has no `using enum`.
    constexpr Text kPid = Text::CurrentPid;
    constexpr Text kSplitting = Text::Splitting;
    return std::ranges::count(order, kPid) == 2 && std::ranges::count(order, kSplitting) == 2 && order.size() == 7 &&
           order[0] == kPid && order[1] == kSplitting &&
           std::ranges::any_of(std::vector<std::size_t>{3, 4}, [&](std::size_t at) {
               return order[at - 1] != kPid && order[at] == kPid && order[at + 1] == kSplitting;
           });
}

// The first text written more than once, and how many times, if any.
std::optional<std::pair<Text, int>> written_again(const std::vector<Piece>& pieces)
{
    std::map<std::pair<Text, std::optional<long>>, int> count;
    for (const Piece& piece : pieces) {
        if (piece.text != Text::Other) {
            ++count[{piece.text, piece.number}];
        }
    }
    for (const auto& [text, times] : count) {
        if (times > 1) {
            return std::pair{text.first, times};
        }
    }
    return std::nullopt;
}

Verdict nothing_twice(const Runs& runs, const Judging& judging)
{
    constexpr const char* name = "nothing-twice";
    std::vector<std::string> notes;
    bool any_text = false;
    for (const RunKind kind : {RunKind::Pipe, RunKind::File, RunKind::Terminal}) {
        const RunResult& run = runs[static_cast<std::size_t>(kind)];
        if (auto cut = cut_short(run)) {
            return failed(name, *cut);
        }
        const Seen seen(run, kind == RunKind::Terminal);
        any_text = any_text || (seen.find(Text::CurrentPid) != nullptr && split_seen(seen));
        const bool inherited = kind != RunKind::Terminal && inherited_unflushed(seen.pieces);
        if (inherited && !judging.require_flush) {
            notes.push_back(std::string("messages 1 and 2 came twice on the ") + name_of(kind) +
                            ": the child inherited the unflushed buffer; allowed; flush before the split to avoid it");
            continue;
        }
        const auto again = written_again(seen.pieces);
        if (!again) {
            continue;
        }
        std::string why = ": is a text written again, or a buffer copied twice?";
        if (inherited) {
            const Hints& hints = hints_for(judging.language);
            why = hints.twice != nullptr ? std::string(": ") + hints.twice
                                         : std::string(": the child inherited messages 1 and 2 unflushed, and this "
                                                       "course asks for the flush before the split: ") +
                                               hints.flush;
        } else if (kind == RunKind::Terminal) {
            why = ": a terminal's line buffering writes each line once";
        }
        return failed(name, failure(std::string("each text once, on a ") + name_of(kind),
                                    std::string(number_of(again->first)) + " " + std::to_string(again->second) +
                                        " times, in " + as_literal(run.outcome.out) + why,
                                    kSeeProgram));
    }
    if (!any_text) {
        return failed(name,
                      failure("the five texts, each once", "no message 1 and no split to count them by", kSeeProgram));
    }
    return {.name = name, .result = Result::Ok, .reasons = notes};
}

Verdict no_final_line_end(const Runs& runs, const Judging& judging)
{
    const Language language = judging.language;
    constexpr const char* name = "no-final-line-end";
    for (const RunKind kind : {RunKind::Pipe, RunKind::File, RunKind::Terminal}) {
        const RunResult& run = runs[static_cast<std::size_t>(kind)];
        if (auto cut = cut_short(run)) {
            return failed(name, *cut);
        }
        const Seen seen(run, kind == RunKind::Terminal);
        const auto& pieces = seen.pieces;
        const auto last = std::ranges::find_if(pieces.rbegin(), pieces.rend(), [](const Piece& p) {
            return p.text == Text::Report || p.text == Text::ParentDone;
        });
        const std::string expected = "no line end after message 4 or message 5, so the output ends without one";
        if (last == pieces.rend()) {
            return failed(name, failure(expected,
                                        std::string("neither message 4 nor message 5 on the ") + name_of(kind) +
                                            ", in " + as_literal(run.outcome.out),
                                        kSeeLineEnd));
        }
        std::string after;
        for (std::size_t i = 1; i < pieces.size() && after.empty(); ++i) {
            if (is_line_ends(pieces[i]) && ends_without_line_end(pieces[i - 1].text)) {
                after = std::string(": a line end after ") + number_of(pieces[i - 1].text);
            }
        }
        if (after.empty() && seen.out.ends_with('\n')) {
            after = ": the output ends with a line end";
        }
        if (!after.empty()) {
            return failed(
                name, failure(expected,
                              as_literal(run.outcome.out) + after + " (on the " + name_of(kind) + ")" +
                                  (kind == RunKind::Terminal ? std::string(": is it written only where isatty()?")
                                   : hints_for(language).no_line_end == nullptr
                                       ? std::string()
                                       : std::string(": write the last text with ") + hints_for(language).no_line_end),
                              kSeeLineEnd));
        }
    }
    return ok(name);
}

std::string still_there_with_splits_failing(Language language)
{
    const std::string asked = hints_for(language).still_there;
    return (asked.empty() ? "" : asked + " ") + exit_255_in(language);
}

Verdict failed_split(const Runs& runs, const Judging& judging)
{
    constexpr const char* name = "failed-split";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::FailedSplit)];
    if (run.ended_early && !run.outcome.output_cut) {
        return failed(name, failure("with every fork failing: messages 1 and 2, then exit status 255 at once",
                                    "the program was still running when the run was ended (" + *run.ended_early +
                                        "), its output " + as_literal(run.outcome.out) + ": " +
                                        still_there_with_splits_failing(judging.language),
                                    kSeeFailedSplit));
    }
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    if (auto fault = failed_split_fault(run.outcome, harness::Stdout::Pipe, judging.language)) {
        return failed(name, *fault);
    }
    return ok(name);
}

Verdict stopped_parent(const Runs& runs)
{
    constexpr const char* name = "stopped-parent";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::StoppedParent)];
    const Seen seen(run);
    const Piece* report = seen.find(Text::Report);
    const std::string expected = "with the parent stopped at its split until the report has come, the report "
                                 "carries the started process's ID, " +
                                 std::to_string(seen.started());
    if (report == nullptr && run.ended_early && !run.outcome.output_cut) {
        // The checker held the parent: the run's end is not the program's.
        return failed(name, failure(expected,
                                    "no report came while the checker held the parent stopped at its split, until "
                                    "the run was ended; the output " +
                                        as_literal(run.outcome.out) +
                                        ": does the child wait for its parent to end before it reports?",
                                    kSeeLateParent));
    }
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    if (report == nullptr) {
        return failed(
            name, failure(expected,
                          "no report while the parent was stopped, in " + as_literal(run.outcome.out) +
                              (split_seen(seen) ? ": does the child wait for its parent to end?" : ": no split either"),
                          kSeeLateParent));
    }
    // A report that is wrong without a hold already, or written by another
    // process than the child, is the adopter's or reporter-is-child's.
    const RunResult& pipe = runs[static_cast<std::size_t>(RunKind::Pipe)];
    if (!cut_short(pipe) &&
        (adopter(runs, {}).result == Result::Fail || reporter_is_child(runs).result == Result::Fail)) {
        return ok(name, "not judged: the report is wrong without a hold already (adopter's or reporter-is-child's)");
    }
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
        if (piece.text != Text::Other && std::any_of(pieces.begin(), earlier, [&](const Piece& p) {
                return p.text == piece.text && p.number == piece.number;
            })) {
            continue;
        }
        const bool of_parent =
            piece.text == Text::ParentDone || (i > 0 && is_line_ends(piece) && pieces[i - 1].text == Text::ParentDone);
        // A padded ID takes as many blanks as its digits leave it.
        static const std::regex digits("[ \\t]*[-+]?[0-9]+");
        (of_parent ? parent : rest) += piece.number ? std::regex_replace(piece.bytes, digits, "PID") : piece.bytes;
    }
    return rest + "\n(and from the parent) " + parent;
}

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
    if (const Seen seen(plain); seen.find(Text::CurrentPid) == nullptr || !split_seen(seen)) {
        return failed(name,
                      failure(expected + ": message 1 and a split",
                              "without arguments, nothing to compare: " + as_literal(plain.outcome.out), kSeeProgram));
    }
    if (as_compared(plain.outcome.out) != as_compared(with.outcome.out)) {
        return failed(name, failure(expected + ", IDs aside: " + as_literal(plain.outcome.out),
                                    as_literal(with.outcome.out), kSeeProgram));
    }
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

// Its first lines, each shown as a literal, for a reader to see what it said.
std::string first_lines(const std::string& text, std::size_t lines = 3)
{
    std::string shown;
    std::size_t at = 0;
    for (std::size_t n = 0; n < lines && at < text.size(); ++n) {
        const auto end = text.find('\n', at);
        shown += (n == 0 ? "" : " ") + as_literal(text.substr(at, end == std::string::npos ? end : end - at + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return at < text.size() ? shown + " ..." : shown;
}

Verdict stderr_empty(const Runs& runs)
{
    constexpr const char* name = "stderr-empty";
    const Seen pipe(runs[static_cast<std::size_t>(RunKind::Pipe)]);
    if (!split_seen(pipe)) {
        return failed(name, failure("the five texts on standard output, nothing on standard error",
                                    "no split, in " + as_literal(pipe.run.outcome.out), kSeeProgram));
    }
    for (std::size_t k = 0; k < kRunKinds; ++k) {
        const RunResult& run = runs.at(k);
        if (run.status == RunResult::Status::Done && !run.outcome.err.empty()) {
            return failed(name, failure("nothing on standard error, in any run (a failed split writes no message)",
                                        std::string("in the run ") + name_of(static_cast<RunKind>(k)) + ": " +
                                            first_lines(run.outcome.err),
                                        kSeeProgram));
        }
    }
    return ok(name);
}

Verdict stdin_unread(const Runs& runs)
{
    constexpr const char* name = "stdin-unread";
    const RunResult& run = runs[static_cast<std::size_t>(RunKind::StdinHeld)];
    const Seen seen(run);
    const std::string expected = std::string("standard input not read: with a pipe holding ") + as_literal(kStdinLine) +
                                 " held open, every byte of it still there at the end";
    const std::size_t line = std::string_view(kStdinLine).size();
    if (run.outcome.stdin_unread && *run.outcome.stdin_unread < line) {
        return failed(name,
                      failure(expected,
                              std::to_string(line - *run.outcome.stdin_unread) + " of its " + std::to_string(line) +
                                  " bytes read" + (run.ended_early ? ", and the run had to be ended" : std::string()) +
                                  ": does it read its input (getchar, scanf, input(), read)?",
                              kSeeProgram));
    }
    if (auto cut = cut_short(run)) {
        return failed(name, *cut);
    }
    if (!split_seen(seen) || !run.outcome.stdin_unread) {
        return failed(name, failure(expected + ", and the program's texts",
                                    "no split, in " + as_literal(run.outcome.out), kSeeProgram));
    }
    return ok(name);
}

struct Check {
    CheckInfo info;
    Judge judge;
};

Verdict texts_on(const Runs& runs, RunKind kind, const char* name)
{
    Verdict verdict = texts_check(name, runs[static_cast<std::size_t>(kind)], kind == RunKind::Terminal);
    // The race puts message 5 before message 3 or after it; with the parent
    // held a second at its split, it comes between messages 3 and 4, where
    // a line end moved between them shows.
    const RunResult& held = runs[static_cast<std::size_t>(RunKind::BriefHold)];
    if (kind == RunKind::Pipe && verdict.result == Result::Ok && held.status == RunResult::Status::Done &&
        !cut_short(held)) {
        if (auto fault = texts_fault(Seen(held), false)) {
            fault->insert(fault->begin(),
                          "with the parent held at its split for " + seconds_text(kBriefHold) + ", then let go:");
            return failed(name, *fault);
        }
    }
    return verdict;
}

// The one table of checks: the report, the manual page (through
// --list-checks) and the tests read it.
const std::vector<Check>& checks()
{
    static const std::vector<Check> all = {
        {.info = {.name = "texts-on-pipe",
                  .needs = {RunKind::Pipe},
                  .aspect = "texts",
                  .see = kSeeShapes,
                  .manual = "The five texts, byte for byte, in an order the race between parent and child allows, "
                            "with standard output a pipe. Message 1 carries the started process's ID.",
                  .measures = "The bytes on standard output; nothing of the system."},
         .judge = [](const Runs& r,
                     const Judging& /*judging*/) { return texts_on(r, RunKind::Pipe, "texts-on-pipe"); }},
        {.info = {.name = "texts-on-file",
                  .needs = {RunKind::File},
                  .aspect = "texts",
                  .see = kSeeShapes,
                  .manual = "The same, with standard output a regular file.",
                  .measures = "The bytes on standard output; nothing of the system."},
         .judge = [](const Runs& r,
                     const Judging& /*judging*/) { return texts_on(r, RunKind::File, "texts-on-file"); }},
        {.info = {.name = "texts-on-terminal",
                  .needs = {RunKind::Terminal},
                  .aspect = "texts",
                  .see = kSeeShapes,
                  .manual = "The same, with standard output a pseudo-terminal of the checker's own, in its default "
                            "modes, which show each line end as CR LF.",
                  .measures =
                      "The bytes on standard output; a pseudo-terminal (/dev/ptmx), without which it is not run here."},
         .judge = [](const Runs& r,
                     const Judging& /*judging*/) { return texts_on(r, RunKind::Terminal, "texts-on-terminal"); }},
        {.info =
             {.name = "caller-goes-on",
              .needs = {RunKind::Pipe},
              .aspect = "the parent's end",
              .see = kSeeLastNumber,
              .manual =
                  "The started process (the parent) splits and ends at once with status 0: from the split to its end "
                  "it is blocked at most 0.5 seconds (its time on a processor, and its waits for one, "
                  "aside), so that it neither waits for its child, in any way, nor sleeps nor reads; and it "
                  "uses at most 0.5 seconds of processor time in all, so that it does not loop busy.",
              .measures =
                  "How long the parent stayed blocked after the split: the split as the child first shows in "
                  "/proc/PID/task/TID/children, the parent's end, status and processor time as wait4 reports them, "
                  "less its waits for a processor (/proc/PID/schedstat); none of these needs a privilege, and "
                  "where the kernel lists no children the check is not run here. Where the checker may read "
                  "/proc/PID/syscall (ptrace access: not in a container without CAP_SYS_PTRACE), the call the "
                  "parent was blocked in is named in the reason; it decides nothing."},
         .judge = caller_goes_on},
        {.info = {.name = "pause",
                  .needs = {RunKind::Pipe},
                  .aspect = "the pause",
                  .see = kSeeProgram,
                  .manual =
                      "Message 4 comes five seconds after the split, to within 50 milliseconds, give or "
                      "take the time that the program's processes that wrote spent waiting for a processor, as the "
                      "kernel counts it (/proc/PID/schedstat; for a late report, only that of a process still "
                      "there when it was written; for a late split, only the parent's since the split, where its "
                      "text at its end came), and the time that a message may have lain "
                      "unread since the checker last found nothing to read, both of which a loaded machine "
                      "makes longer; waits that the program's own busy processes caused, still there within a "
                      "second of the report, excuse nothing. The child sleeps: each process left to the adopter spends "
                      "at most a second of its life on a processor or waiting for one. Message 3 comes at "
                      "once, or with message 4 where the child's buffer holds it.",
                  .measures = "When messages 3, 4 and 5 arrive; each process's processor time (wait4) and waits for a "
                              "processor (/proc/PID/schedstat); none needs a privilege."},
         .judge = pause},
        {.info = {.name = "adopter",
                  .needs = {RunKind::Pipe, RunKind::InitAdopts},
                  .aspect = "the ID in the report",
                  .see = kSeeAdopter,
                  .manual = "The report names the adopter: a subreaper that the checker sets, whose ID is not 1, "
                            "and, started by a process that is not its adopter, that adopter: in a PID namespace of "
                            "the checker's, its first process, 1; elsewhere a subreaper above the process that "
                            "starts it. Not the started process, not the child's own ID, not the caller's.",
                  .measures = "The ID in message 4 against the adopter's PID, which needs nothing of the system: "
                              "the run's subreaper, and a subreaper above the process that starts it (in a PID "
                              "namespace, where the system allows one, its first process)."},
         .judge = adopter},
        {.info =
             {.name = "reporter-is-child",
              .needs = {RunKind::Pipe},
              .aspect = "who reports",
              .see = kSeeWatching,
              .manual = "The process that writes message 4 is the child of the first split, the one process "
                        "left to the adopter, and the adopter collects it with status 0.",
              .measures =
                  "The exits of the processes left to the subreaper, as wait4 reports them; nothing of the system."},
         .judge = always<reporter_is_child>},
        {.info =
             {.name = "nothing-twice",
              .needs = {RunKind::Pipe, RunKind::File, RunKind::Terminal},
              .aspect = "texts written twice",
              .see = kSeeProgram,
              .manual = "No text is written twice, on a pipe or on a file, but messages 1 and 2 that the child "
                        "inherited unflushed (unless --require-flush).",
              .measures =
                  "The bytes on standard output, on a pipe, a file and a pseudo-terminal; nothing else of the system."},
         .judge = nothing_twice},
        {.info = {.name = "failed-split",
                  .needs = {RunKind::FailedSplit},
                  .aspect = "the failed split",
                  .see = kSeeFailedSplit,
                  .manual = "With every split failing (a seccomp filter answers EAGAIN): messages 1 and 2 only, and "
                            "exit status 255.",
                  .measures = "A seccomp filter that fails every split; where seccomp is refused, not run here."},
         .judge = failed_split},
        {.info = {.name = "stopped-parent",
                  .needs = {RunKind::StoppedParent, RunKind::Pipe},
                  .aspect = "when the parent's ID is read",
                  .see = kSeeLateParent,
                  .manual = "With the parent held stopped at its split until the report has come (its words and "
                            "a number after them, or the end of every process the parent made), the report "
                            "carries the started process's ID.",
                  .measures = "The parent held at its split by ptrace from the run's own starter (PTRACE_TRACEME, "
                              "which needs no capability); where ptrace is refused, not run here."},
         .judge = always<stopped_parent>},
        {.info = {.name = "arguments-ignored",
                  .needs = {RunKind::Pipe, RunKind::WithArguments},
                  .aspect = "arguments",
                  .see = kSeeProgram,
                  .manual = "A run with arguments (--help -x 1) gives the same output, process IDs aside, and the "
                            "same status.",
                  .measures = "The bytes on standard output and the exits of two runs; nothing of the system."},
         .judge = always<arguments_ignored>},
        {.info = {.name = "no-final-line-end",
                  .needs = {RunKind::Pipe, RunKind::File, RunKind::Terminal},
                  .aspect = "the final line end",
                  .see = kSeeLineEnd,
                  .manual = "After a successful split the output never ends with a line end, and no line end "
                            "follows message 4 or message 5: on a pipe, a file and a terminal.",
                  .measures = "The bytes on standard output; nothing of the system."},
         .judge = no_final_line_end},
        {.info = {.name = "stderr-empty",
                  .needs = {RunKind::Pipe},
                  .aspect = "standard error",
                  .see = kSeeProgram,
                  .manual = "Nothing is written on standard error, in any run: the failed split's writes no "
                            "message either.",
                  .measures = "The bytes on standard error of every run; nothing of the system."},
         .judge = always<stderr_empty>},
        {.info = {.name = "stdin-unread",
                  .needs = {RunKind::StdinHeld},
                  .aspect = "standard input",
                  .see = kSeeProgram,
                  .manual = "With standard input a pipe that holds a line and is held open, the program reads none "
                            "of it.",
                  .measures = "The bytes left unread in a pipe held open (FIONREAD); nothing of the system."},
         .judge = always<stdin_unread>},
    };
    return all;
}

// Each text as a reader would still know it: any run of blanks where the
// format has one or none, any case, any number of dots, a colon missed, a
// padded or signed ID, CR LF, and the line end that opens message 4 or ends
// messages 1 and 2 missing or moved.
struct Shape {
    Text text;
    std::regex pattern;
    const char* first;  // the characters it can start with
};

const std::vector<Shape>& shapes()
{
    constexpr auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;
    static const std::vector<Shape> all = {
        {.text = Text::CurrentPid,
         .pattern =
             std::regex(R"(Current[ \t]*Process[ \t]*ID[ \t]*is[ \t]*:?[ \t]*([-+]?[0-9]{1,12})[ \t]*\r?\n?)", flags),
         .first = "Cc"},
        {.text = Text::Splitting,
         .pattern = std::regex(R"(\[[ \t]*Forking[ \t]*Child[ \t]*Process[ \t]*\.*[ \t]*\][ \t]*\r?\n?)", flags),
         .first = "["},
        {.text = Text::Sleeping,
         .pattern = std::regex(R"(Child[ \t]*Process[ \t]*is[ \t]*Sleeping[ \t]*\.*)", flags),
         .first = "Cc"},
        {.text = Text::Report,
         // Whatever follows "Orphan" on its line, up to an ID if there is one:
         // another apostrophe, another word, the ID left out or written as a
         // name are still the report, whose text alone is wrong.
         .pattern = std::regex(
             R"((\r?\n)?[ \t]*Orphan(?:(?!Parent[ \t]*Process[ \t]*Completed)[^\r\n0-9+-]){0,80}([-+]?[0-9]{1,12})?)",
             flags),
         .first = "\r\nOo \t"},
        {.text = Text::ParentDone,
         .pattern = std::regex(R"(Parent[ \t]*Process[ \t]*Completed[ \t]*\.*)", flags),
         .first = "Pp"},
    };
    return all;
}

std::optional<Piece> match(std::string_view out, std::size_t at)
{
    for (const Shape& shape : shapes()) {
        if (std::string_view(shape.first).find(out[at]) == std::string_view::npos) {
            continue;
        }
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_search(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), m, shape.pattern,
                               std::regex_constants::match_continuous)) {
            continue;
        }
        Piece piece{.text = shape.text, .bytes = m.str(0), .number = std::nullopt, .exact = true, .end = 0};
        const auto& digits = m[m.size() - 1];
        if ((shape.text == Text::CurrentPid || shape.text == Text::Report) && digits.matched) {
            piece.number = std::stol(digits.str());
        }
        piece.exact = piece.bytes == exact_text(piece.text, piece.number);
        piece.end = at + piece.bytes.size();
        return piece;
    }
    return std::nullopt;
}

}  // namespace

std::string exit_255_in(Language language)
{
    return hints_for(language).exit_255;
}

std::optional<std::vector<std::string>> failed_split_fault(const harness::Outcome& run, harness::Stdout kind,
                                                           Language language)
{
    const std::string written = messages::current_pid(run.started_pid) + messages::kSplitting;
    const std::string expected_out = kind == harness::Stdout::Terminal ? messages::with_crlf(written) : written;
    const std::string expected =
        "with every fork failing: " + as_literal(expected_out) + " and exit status 255 (exit(-1))";
    std::string out = run.out;
    if (kind == harness::Stdout::Terminal) {
        std::erase(out, '\r');
    }
    const auto pieces = pieces_of(out);
    // Which ID message 1 shows, and its bytes, are the texts' checks'.
    const bool two = pieces.size() == 2 && pieces[0].text == Text::CurrentPid && pieces[1].text == Text::Splitting;
    if (!two) {
        return failure(expected, as_literal(run.out) + (pieces.empty() ? ": nothing at all" : ""), kSeeFailedSplit);
    }
    if (!WIFEXITED(run.started.status) || WEXITSTATUS(run.started.status) != 255) {
        return failure(expected,
                       "the process " + harness::describe_status(run.started.status) + ": " + exit_255_in(language),
                       kSeeFailedSplit);
    }
    if (!run.adopted.empty()) {
        return failure(expected, "processes left behind: " + describe_exits(run.adopted), kSeeFailedSplit);
    }
    return std::nullopt;
}

const char* name_of(RunKind kind)
{
    constexpr std::array<const char*, kRunKinds> names = {"pipe",
                                                          "file",
                                                          "terminal",
                                                          "failed split",
                                                          "stopped parent",
                                                          "arguments",
                                                          "brief hold",
                                                          "adopting first process",
                                                          "standard input held open"};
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
        // Any case: a report whose text is wrong is still let through.
        launch.hold_parent_until = "orphan";
        break;
    case RunKind::WithArguments: {
        const auto more = ignored_arguments();
        launch.args.insert(launch.args.end(), more.begin(), more.end());
        break;
    }
    case RunKind::BriefHold:
        launch.hold_parent_for = kBriefHold;
        break;
    case RunKind::Pipe:
        launch.note_waits = true;
        break;
    case RunKind::StdinHeld:
        launch.stdin_bytes = kStdinLine;
        break;
    case RunKind::InitAdopts:
        break;
    }
    return launch;
}

const std::vector<CheckInfo>& check_table()
{
    static const std::vector<CheckInfo> table = [] {
        std::vector<CheckInfo> all;
        std::ranges::transform(checks(), std::back_inserter(all), &Check::info);
        return all;
    }();
    return table;
}

const std::vector<const char*>& check_names()
{
    static const std::vector<const char*> names = [] {
        std::vector<const char*> all;
        std::ranges::transform(check_table(), std::back_inserter(all), &CheckInfo::name);
        return all;
    }();
    return names;
}

std::vector<RunKind> runs_needed_by(std::string_view check)
{
    const auto it = std::ranges::find_if(check_table(), [&](const CheckInfo& c) { return c.name == check; });
    return it == check_table().end() ? std::vector<RunKind>{} : it->needs;
}

namespace {

// Whether a process was split off in the run: one left to the adopter, or
// a copy of one of the program's seen as its child (not another program it
// started, as a shell starts sleep). Texts alone are no proof: one process
// can write all five.
bool process_split_off(const RunResult& run)
{
    return !run.outcome.adopted.empty() || std::ranges::any_of(run.outcome.sightings, &harness::Sighting::like_parent);
}

// The runs in which a check's behaviour needs a split: its own, but the
// failed split's, where none can come, and the one whose orphans another
// process adopts, where the checker may not see them; where that leaves
// none, the pipe's, since the program splits where it can.
std::vector<RunKind> runs_that_split(const CheckInfo& check)
{
    std::vector<RunKind> kinds;
    std::ranges::copy_if(check.needs, std::back_inserter(kinds),
                         [](RunKind k) { return k != RunKind::FailedSplit && k != RunKind::InitAdopts; });
    return kinds.empty() ? std::vector<RunKind>{RunKind::Pipe} : kinds;
}

// A check that passed on a run in which no process was split off saw no
// behaviour to pass on: it fails, so that a program that never splits
// scores nothing.
void no_pass_without_split(Verdict& verdict, const CheckInfo& check, const Runs& runs)
{
    if (verdict.result != Result::Ok) {
        return;
    }
    for (const RunKind kind : runs_that_split(check)) {
        const RunResult& run = runs[static_cast<std::size_t>(kind)];
        if (run.status == RunResult::Status::Done && !process_split_off(run)) {
            verdict = failed(check.name, failure(std::string("the program splits in two (fork): this check (") +
                                                     check.aspect + ") judges only a run that splits",
                                                 std::string("no process was split off in the run ") + name_of(kind) +
                                                     ": one process wrote " + as_literal(run.outcome.out) +
                                                     " alone: is fork() called?",
                                                 check.see));
            return;
        }
    }
}

}  // namespace

std::vector<Verdict> judge(const Runs& runs, const Judging& judging)
{
    std::vector<Verdict> verdicts;
    for (const Check& c : checks()) {
        // A run the checker could not make is its own fault; one the system
        // forbids is not run here. Neither is judged.
        const auto broken = std::ranges::find_if(c.info.needs, [&](RunKind k) {
            return runs[static_cast<std::size_t>(k)].status == RunResult::Status::CheckerFault;
        });
        if (broken != c.info.needs.end()) {
            const RunResult& run = runs[static_cast<std::size_t>(*broken)];
            verdicts.push_back(
                {.name = c.info.name,
                 .result = Result::Error,
                 .reasons = {std::string("the checker could not make the run ") + name_of(*broken) + ": " + run.why}});
            continue;
        }
        const auto missing = std::ranges::find_if(c.info.needs, [&](RunKind k) {
            return runs[static_cast<std::size_t>(k)].status != RunResult::Status::Done;
        });
        if (missing != c.info.needs.end()) {
            const RunResult& run = runs[static_cast<std::size_t>(*missing)];
            verdicts.push_back({.name = c.info.name, .result = Result::NotRunHere, .reasons = {run.why}});
            continue;
        }
        Verdict verdict = c.judge(runs, judging);
        no_pass_without_split(verdict, c.info, runs);
        if (verdict.result == Result::Fail) {
            // What the program said of itself on standard error, where it said anything.
            for (const RunKind kind : c.info.needs) {
                if (const auto& err = runs[static_cast<std::size_t>(kind)].outcome.err; !err.empty()) {
                    verdict.reasons.push_back("stderr:   " + first_lines(err));
                    break;
                }
            }
        }
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

std::string exact_text(Text text, std::optional<long> number)
{
    const std::string id = number ? std::to_string(*number) : std::string();
    switch (text) {
    case Text::CurrentPid:
        return messages::kCurrentPidOpening + id + "\n";
    case Text::Splitting:
        return messages::kSplitting;
    case Text::Sleeping:
        return messages::kSleeping;
    case Text::Report:
        return messages::kReportOpening + id;
    case Text::ParentDone:
        return messages::kParentDone;
    case Text::Other:
        break;
    }
    return {};
}

std::vector<Piece> pieces_of(std::string_view out)
{
    std::vector<Piece> pieces;
    std::string other;
    const auto flush_other = [&](std::size_t end) {
        if (!other.empty()) {
            pieces.push_back(
                {.text = Text::Other, .bytes = std::move(other), .number = std::nullopt, .exact = false, .end = end});
            other.clear();
        }
    };
    std::size_t at = 0;
    while (at < out.size()) {
        if (auto piece = match(out, at)) {
            flush_other(at);
            at = piece->end;
            pieces.push_back(std::move(*piece));
        } else {
            other += out[at++];
        }
    }
    flush_other(at);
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
