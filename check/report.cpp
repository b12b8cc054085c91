// SPDX-License-Identifier: MIT
#include "report.hpp"

#include "formats.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace check {
namespace {

// A program's name, or a reason, as one line with nothing a terminal obeys
// (clean.hpp): each control, and each byte that is not UTF-8, shown as \xNN.
std::string printable(std::string_view text)
{
    return clean_text(text, Keep::None);
}

// A TAP test's description: printable, and with no directive in it (TAP
// reads "#" as one unless a backslash escapes it).
std::string tap_description(std::string_view text)
{
    std::string shown;
    for (const char c : printable(text)) {
        if (c == '#' || c == '\\') {
            shown += '\\';
        }
        shown += c;
    }
    return shown;
}

// Each reason a line, indented; a reason of several lines (a compiler's
// errors) keeps its own, each indented alike.
std::string joined(const std::vector<std::string>& reasons, const std::string& indent)
{
    std::string text;
    for (const auto& reason : reasons) {
        std::string_view rest = reason;
        do {
            const auto end = rest.find('\n');
            text += indent + printable(rest.substr(0, end)) + "\n";
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } while (!rest.empty());
    }
    return text;
}

std::string fixed(double value, int decimals)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.*f", decimals, value));
    return text.data();
}

// The checks that came to a verdict on the program.
std::size_t judged(const ProgramVerdict& p)
{
    return p.verdicts.size() - count(p, Result::NotRunHere) - count(p, Result::Error);
}

std::string summary_of(const ProgramVerdict& p)
{
    const std::size_t run = judged(p);
    std::string text = std::to_string(count(p, Result::Ok)) + " of " + std::to_string(run) + " checks passed";
    if (count(p, Result::NotRunHere) > 0) {
        text += ", " + std::to_string(count(p, Result::NotRunHere)) + " not run here";
    }
    if (count(p, Result::Error) > 0) {
        text += ", " + std::to_string(count(p, Result::Error)) + " not judged (the checker's error)";
    }
    text += " (" + fixed(p.took.count(), 1) + " s): " + name_of(overall(p));
    switch (overall(p)) {
    case Overall::Error:
        text += ", the checker or its setup broke, not the program: no grade";
        break;
    case Overall::NotRunHere:
        text += ", no check could run on this system: no grade";
        break;
    case Overall::Pass:
    case Overall::Fail:
        break;
    }
    return text + "\n";
}

std::string text_of(const ProgramVerdict& p)
{
    std::string text;
    for (const Verdict& v : p.verdicts) {
        switch (v.result) {
        case Result::Ok:
            text += std::string("ok   ") + v.name + "\n" + joined(v.reasons, "     ");
            break;
        case Result::Fail:
            text += std::string("FAIL ") + v.name + "\n" + joined(v.reasons, "     ");
            break;
        case Result::NotRunHere:
            text += std::string("--   ") + v.name +
                    "  not run here: " + (v.reasons.empty() ? "" : printable(v.reasons[0])) + "\n";
            break;
        case Result::Error:
            text += std::string("ERROR ") + v.name + "  not judged: the checker's error, not the program's\n" +
                    joined(v.reasons, "     ");
            break;
        }
    }
    return text + summary_of(p);
}

// A student with nothing to judge, told once: what stopped them, and what
// was said of it (a build's output), each line of it a line here.
std::string untold_of(const Entry& e)
{
    const std::string verdict = verdict_of(e);
    const auto line_end = e.note.find('\n');
    std::string text = verdict + (e.note.empty() ? "" : ": " + printable(e.note.substr(0, line_end))) + "\n";
    if (line_end != std::string::npos) {
        text += joined({e.note.substr(line_end + 1)}, "     ");
    }
    text += "no check was run (" + fixed(e.checked.took.count(), 1) + " s): " + verdict;
    text += e.standing == Standing::Error ? ", the checker or its setup broke, not the program: no grade\n"
                                          : ", scored 0\n";
    return text;
}

// What was taken to run and why, a line before the checks, where it was judged.
std::string taken_line(const Entry& e)
{
    const std::string taken = how_taken(e);
    return taken.empty() ? "" : printable(taken) + "\n";
}

// The same where a class's lines are many students': each named.
std::string taken_named(const Entry& e, bool in_class)
{
    const std::string taken = how_taken(e);
    return taken.empty() || !in_class ? taken : e.student + ": " + taken;
}

std::string entry_text(const Entry& e)
{
    return judged(e) ? taken_line(e) + text_of(e.checked) : untold_of(e);
}

// The student as the gradebook names them, and marked where the roster does not.
std::string shown_name(const Entry& e)
{
    return printable(e.student) + (e.on_roster ? "" : " (not on the roster)");
}

std::string table_of(const std::vector<Entry>& entries)
{
    std::size_t width = 7;
    std::size_t verdict_width = 7;
    for (const Entry& e : entries) {
        width = std::max(width, shown_name(e).size());
        verdict_width = std::max(verdict_width, verdict_of(e).size());
    }
    const auto padded = [](std::string text, std::size_t to) {
        text.resize(std::max(text.size(), to), ' ');
        return text;
    };
    std::string text = padded("program", width) + "  passed  " + padded("verdict", verdict_width) + "  seconds\n";
    for (const Entry& e : entries) {
        const auto score = score_of(e);
        text += padded(shown_name(e), width) + "  " +
                padded(score ? std::to_string(score->ok) + "/" + std::to_string(score->max) : "-", 6) + "  " +
                padded(verdict_of(e), verdict_width) + "  " + fixed(e.checked.took.count(), 1) + "\n";
    }
    text += passed_headline(entries) + "\n";
    const auto broken = std::ranges::count_if(entries, [](const Entry& e) { return verdict_of(e) == "ERROR"; });
    if (broken > 0) {
        text += std::to_string(broken) + " not graded: the checker or its setup broke (exit status 3)\n";
    }
    return text;
}

std::string name_in(const Entry& e, const Verdict& v, bool in_class)
{
    return in_class ? e.student + ": " + v.name : std::string(v.name);
}

// The TAP test of a student with nothing to judge: one, named as what
// they lacked, not ok (as the gradebook scores it 0, or gives no grade).
std::string untold_test(const Entry& e, std::size_t number)
{
    std::string why = verdict_of(e) + (e.note.empty() ? "" : ": " + e.note);
    return "not ok " + std::to_string(number) + " - " + tap_description(e.student + ": " + lacked_by(e)) + "\n  ---\n" +
           (e.standing == Standing::Error ? "  severity: error\n" : "") + "  message: |\n" + joined({why}, "    ") +
           "  ...\n";
}

}  // namespace

std::size_t count(const ProgramVerdict& p, Result result)
{
    return static_cast<std::size_t>(std::ranges::count(p.verdicts, result, &Verdict::result));
}

Overall overall(const ProgramVerdict& p)
{
    if (count(p, Result::Error) > 0) {
        return Overall::Error;
    }
    if (count(p, Result::Fail) > 0) {
        return Overall::Fail;
    }
    // A program none of whose checks could run has shown nothing.
    return count(p, Result::Ok) > 0 ? Overall::Pass : Overall::NotRunHere;
}

const char* name_of(Overall overall)
{
    switch (overall) {
    case Overall::Pass:
        return "PASS";
    case Overall::Fail:
        return "FAIL";
    case Overall::NotRunHere:
        return "NOT RUN HERE";
    case Overall::Error:
        return "ERROR";
    }
    return "?";
}

bool passed(const ProgramVerdict& program)
{
    return overall(program) == Overall::Pass;
}

std::string text_report(const std::vector<Entry>& entries, bool in_class)
{
    // One program alone keeps a line a check, whatever stopped it: its
    // learner reads what each check would have held.
    if (!in_class) {
        return entries.empty() ? std::string() : taken_line(entries.front()) + text_of(entries.front().checked);
    }
    std::string text;
    for (const Entry& e : entries) {
        text += "== " + shown_name(e) + "\n" + entry_text(e) + "\n";
    }
    return text + table_of(entries);
}

std::string tap_report(const std::vector<Entry>& entries, bool in_class)
{
    const auto told_once = [&](const Entry& e) { return in_class && !judged(e); };
    const std::size_t total =
        std::accumulate(entries.begin(), entries.end(), std::size_t{0}, [&](std::size_t sum, const Entry& e) {
            return sum + (told_once(e) ? 1 : e.checked.verdicts.size());
        });
    std::string text = "TAP version 13\n1.." + std::to_string(total) + "\n";
    std::size_t n = 0;
    for (const Entry& e : entries) {
        if (told_once(e)) {
            text += untold_test(e, ++n);
            continue;
        }
        if (const std::string taken = taken_named(e, in_class); !taken.empty()) {
            text += "# " + printable(taken) + "\n";
        }
        for (const Verdict& v : e.checked.verdicts) {
            const std::string name = tap_description(name_in(e, v, in_class));
            const std::string number = std::to_string(++n);
            // Each piece appended: the test line, then what follows it.
            const auto test_line = [&](const char* result) {
                text.append(result).append(" ").append(number).append(" - ").append(name);
            };
            switch (v.result) {
            case Result::Ok:
                test_line("ok");
                text.append("\n").append(joined(v.reasons, "# "));
                break;
            case Result::Fail:
                test_line("not ok");
                text.append("\n  ---\n  message: |\n").append(joined(v.reasons, "    ")).append("  ...\n");
                break;
            case Result::NotRunHere:
                test_line("ok");
                text.append(" # SKIP not run here: ")
                    .append(v.reasons.empty() ? "" : printable(v.reasons[0]))
                    .append("\n");
                break;
            case Result::Error:
                // Not ok, so that no grade comes of it, and said to be the
                // checker's, as LTP's TBROK is.
                test_line("not ok");
                text.append("\n  ---\n  severity: error\n  message: |\n    ERROR: not judged, the checker's or its "
                            "setup's fault, not the program's\n")
                    .append(joined(v.reasons, "    "))
                    .append("  ...\n");
                break;
            }
        }
    }
    return text;
}

std::string gradescope_report(const std::vector<Entry>& entries, bool in_class)
{
    std::size_t score = 0;
    std::string tests;
    bool broken = false;
    std::string taken;
    for (const Entry& e : entries) {
        broken = broken || overall(e.checked) == Overall::Error;
        const std::string of = taken_named(e, in_class);
        taken += of.empty() ? "" : of + "\n";
        for (const Verdict& v : e.checked.verdicts) {
            const int max = v.result == Result::NotRunHere ? 0 : 1;
            const int got = v.result == Result::Ok ? 1 : 0;
            score += static_cast<std::size_t>(got);
            std::string output;
            switch (v.result) {
            case Result::Ok:
            case Result::Fail:
                output = joined(v.reasons, "");
                break;
            case Result::NotRunHere:
                output = "not run here: " + (v.reasons.empty() ? std::string() : v.reasons[0]);
                break;
            case Result::Error:
                output = "ERROR: not judged, the checker's or its setup's fault, not the program's\n" +
                         joined(v.reasons, "");
                break;
            }
            tests += std::string(tests.empty() ? "" : ",\n") +
                     "    {\"name\": " + json_string(name_in(e, v, in_class)) + ", \"score\": " + std::to_string(got) +
                     ", \"max_score\": " + std::to_string(max) + ", \"output\": " + json_string(output) + "}";
        }
    }
    std::string text = "{\n  \"score\": " + std::to_string(score) + ",\n";
    // What broke first, then what was taken to run.
    const std::string output =
        (broken ? "ERROR: the checker or its setup broke; this score is no grade. Ask the course's staff to check "
                  "the autograder.\n"
                : "") +
        taken;
    if (!output.empty()) {
        text += "  \"output\": " + json_string(output.substr(0, output.size() - 1)) + ",\n";
    }
    return text + "  \"tests\": [\n" + tests + "\n  ]\n}\n";
}

std::string check_list()
{
    std::string text;
    for (const CheckInfo& c : check_table()) {
        std::string runs;
        for (const RunKind kind : c.needs) {
            runs += (runs.empty() ? "" : ", ") + std::string(name_of(kind));
        }
        text += std::string(c.name) + "\n  runs:   " + runs + "\n  aspect: " + c.aspect + "\n  see:    " + c.see +
                "\n  needs:  " + c.measures + "\n  " + c.manual + "\n\n";
    }
    return text;
}

std::string json_string(std::string_view text)
{
    return json_text(text);
}

std::string report(const std::vector<Entry>& entries, Format format, bool in_class)
{
    switch (format) {
    case Format::Tap:
        return tap_report(entries, in_class);
    case Format::Gradescope:
        return gradescope_report(entries, in_class);
    case Format::Html:
        return html_report(entries);
    case Format::Text:
        break;
    }
    return text_report(entries, in_class);
}

std::string passed_headline(const std::vector<Entry>& entries)
{
    const auto missing = std::ranges::count(entries, Standing::Missing, &Entry::standing);
    const auto handed_in = entries.size() - static_cast<std::size_t>(missing);
    const auto passing = std::ranges::count_if(entries, [](const Entry& e) { return judged(e) && passed(e.checked); });
    std::string text = std::to_string(passing) + " of " + std::to_string(handed_in) +
                       (handed_in == 1 ? " program" : " programs") + " passed";
    if (missing > 0) {
        text += ", " + std::to_string(missing) + " missing";
    }
    return text;
}

PrintableLines::PrintableLines(std::ostream& stream) : stream_(stream), to_(stream.rdbuf(this)) {}

PrintableLines::~PrintableLines()
{
    if (!line_.empty()) {
        const std::string rest = clean_text(line_, Keep::None);
        to_->sputn(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    to_->pubsync();
    stream_.rdbuf(to_);
}

void PrintableLines::write_line()
{
    const std::string shown = clean_text(line_, Keep::None) + "\n";
    line_.clear();
    to_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
    to_->pubsync();
}

PrintableLines::int_type PrintableLines::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

std::streamsize PrintableLines::xsputn(const char* text, std::streamsize n)
{
    const std::lock_guard<std::mutex> lock(writing_);
    for (const char c : std::string_view(text, static_cast<std::size_t>(n))) {
        if (c == '\n') {
            write_line();
        } else {
            line_ += c;
        }
    }
    return n;
}

}  // namespace check
