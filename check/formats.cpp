// SPDX-License-Identifier: MIT
#include "formats.hpp"

#include "markup.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace check {
namespace {

std::string fixed(double value, int decimals)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.*f", decimals, value));
    return text.data();
}

// One line: line ends and tabs become spaces between the pieces.
std::string one_line(std::string_view text)
{
    std::string line;
    bool gap = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            gap = !line.empty();
            continue;
        }
        if (gap) {
            line += c == ' ' ? "" : " | ";
            gap = false;
        }
        line += c;
    }
    return line;
}

// A cell as a spreadsheet reads it only as text (OWASP's "CSV Injection",
// owasp.org/www-community/attacks/CSV_Injection): one that starts with =,
// +, -, @, a tab or a carriage return is a formula there, so it gets a
// single quote before it and is quoted. Quoting is RFC 4180's: a quote
// doubled, never a backslash.
std::string csv_field(const std::string& text)
{
    const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
        return text;
    }
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// As markup escapes it, with XML's own entity for an apostrophe, as JUnit's
// form has always written it (an input "&" is "&amp;", so no other "&#39;" comes).
std::string xml_escaped(std::string_view text, markup::Place place = markup::Place::Text)
{
    std::string xml = markup::escaped(text, place);
    for (std::size_t at = 0; (at = xml.find("&#39;", at)) != std::string::npos;) {
        xml.replace(at, 5, "&apos;");
    }
    return xml;
}

}  // namespace

std::string json_text(std::string_view text)
{
    std::string json = "\"";
    for (const char c : clean_text(text)) {
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            json += c;
        }
    }
    return json + "\"";
}

namespace {

std::string first_reason(const Verdict& v)
{
    return v.reasons.empty() ? std::string() : v.reasons[0];
}

std::string lines_of(const std::vector<std::string>& reasons)
{
    std::string text;
    for (const auto& reason : reasons) {
        text += reason + "\n";
    }
    return text;
}

// Whether it has a grade: judged, by checks of which some ran and none was
// the checker's error; or the learner's own lack (nothing handed in, no build).
bool graded(const Entry& e)
{
    if (!judged(e)) {
        return e.standing != Standing::Error;
    }
    const Overall o = overall(e.checked);
    return o == Overall::Pass || o == Overall::Fail;
}

// Checks judged, and those passed, for a score.
std::size_t run_count(const Entry& e)
{
    return judged(e) ? count(e.checked, Result::Ok) + count(e.checked, Result::Fail) : check_names().size();
}

std::size_t ok_count(const Entry& e)
{
    return judged(e) ? count(e.checked, Result::Ok) : 0;
}

// Why the checker could give no grade: the learner's own standing where
// there was nothing to judge, else nothing.
const char* not_gradable_because(const Entry& e)
{
    switch (e.standing) {
    case Standing::Missing:
        return "nothing was handed in";
    case Standing::DoesNotBuild:
        return "the submission does not build";
    case Standing::NothingToRun:
        return "the submission has nothing to run";
    case Standing::Error:
        return "the checker could not judge it";
    case Standing::Checked:
        break;
    }
    if (overall(e.checked) == Overall::Error) {
        return "the checker could not judge it";
    }
    if (overall(e.checked) == Overall::NotRunHere) {
        return "no check could be run here, so there is nothing to grade by";
    }
    return nullptr;
}

// A JSON object's members, in the order given.
class JsonObject {
public:
    JsonObject& raw(const char* key, const std::string& value)
    {
        members_ += members_.empty() ? "" : ", ";
        members_ += json_text(key);
        members_ += ": ";
        members_ += value;
        return *this;
    }
    JsonObject& text(const char* key, std::string_view value) { return raw(key, json_text(value)); }
    [[nodiscard]] std::string str() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

std::string prairielearn_entry(const Entry& e, bool with_student)
{
    JsonObject json;
    if (with_student) {
        json.text("student", e.student);
    }
    const std::size_t run = run_count(e);
    const char* because = not_gradable_because(e);
    if (because != nullptr || run == 0) {
        std::string message = because != nullptr ? because : "no check was judged";
        if (!e.note.empty()) {
            message += ": ";
            message += e.note;
        }
        return json.raw("gradable", "false").raw("score", "0").text("message", message).raw("tests", "[]").str();
    }
    std::string tests;
    for (const Verdict& v : e.checked.verdicts) {
        const bool counted = v.result != Result::NotRunHere;
        tests += tests.empty() ? "\n    " : ",\n    ";
        tests += JsonObject()
                     .text("name", v.name)
                     .raw("points", v.result == Result::Ok ? "1" : "0")
                     .raw("max_points", counted ? "1" : "0")
                     .text("output", counted ? lines_of(v.reasons) : "not run here: " + first_reason(v))
                     .str();
    }
    const std::size_t ok = ok_count(e);
    std::string message = std::to_string(ok) + " of " + std::to_string(run) + " checks passed: " + verdict_of(e);
    if (const std::string taken = how_taken(e); !taken.empty()) {
        message += "; ";
        message += taken;
    }
    return json.raw("gradable", "true")
        .raw("score", fixed(static_cast<double>(ok) / static_cast<double>(run), 4))
        .text("message", message)
        .raw("tests", "[" + tests + "\n  ]")
        .str();
}

using Attributes = std::vector<std::pair<const char*, std::string>>;

// <NAME ATTRIBUTES/>, or with `body` (XML already) inside it.
std::string element(const char* name, const Attributes& attributes, const std::string& body = {})
{
    std::string xml = "<";
    xml += name;
    for (const auto& [key, value] : attributes) {
        xml += ' ';
        xml += key;
        xml += R"(=")";
        xml += xml_escaped(value, markup::Place::Attribute);
        xml += '"';
    }
    if (body.empty()) {
        return xml + "/>";
    }
    xml += '>';
    xml += body;
    xml += "</";
    xml += name;
    return xml + ">";
}

struct Suite {
    std::string xml;
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
};

std::string case_of(const Entry& e, const Verdict& v, Suite& suite)
{
    const Attributes names = {{"classname", e.student}, {"name", v.name}};
    switch (v.result) {
    case Result::Ok:
        return element("testcase", names);
    case Result::Fail:
        ++suite.failures;
        return element("testcase", names,
                       "\n      " +
                           element("failure",
                                   {{"message", v.reasons.empty() ? "FAIL" : v.reasons[0]}, {"type", "FAIL"}},
                                   xml_escaped(lines_of(v.reasons))) +
                           "\n    ");
    case Result::NotRunHere:
        ++suite.skipped;
        return element("testcase", names,
                       "\n      " + element("skipped", {{"message", "not run here: " + first_reason(v)}}) + "\n    ");
    case Result::Error:
        ++suite.errors;
        return element(
            "testcase", names,
            "\n      " +
                element("error", {{"message", first_reason(v)}, {"type", "ERROR"}}, xml_escaped(lines_of(v.reasons))) +
                "\n    ");
    }
    return {};
}

// A student's testsuite: a testcase a check, or one case for what stopped
// it, named as what it lacked.
Suite suite_of(const Entry& e)
{
    Suite suite;
    std::string cases;
    if (const char* because = not_gradable_because(e); !judged(e) && because != nullptr) {
        const bool error = e.standing == Standing::Error;
        const char* name = lacked_by(e);
        const std::string why = e.note.empty() ? std::string(because) : std::string(because) + ":\n" + e.note;
        cases =
            "\n    " + element("testcase", {{"classname", e.student}, {"name", name}},
                               "\n      " +
                                   element(error ? "error" : "failure",
                                           {{"message", verdict_of(e)}, {"type", verdict_of(e)}}, xml_escaped(why)) +
                                   "\n    ");
        (error ? suite.errors : suite.failures) += 1;
        suite.tests = 1;
    } else {
        for (const Verdict& v : e.checked.verdicts) {
            cases += "\n    " + case_of(e, v, suite);
        }
        suite.tests = e.checked.verdicts.size();
    }
    std::string properties;
    if (!e.on_roster) {
        properties += "\n      " + element("property", {{"name", "roster"}, {"value", "not on the roster"}});
    }
    if (const std::string taken = how_taken(e); !taken.empty()) {
        properties += "\n      " + element("property", {{"name", "note"}, {"value", taken}});
    }
    if (!properties.empty()) {
        cases = "\n    " + element("properties", {}, properties + "\n    ") + cases;
    }
    suite.xml = element("testsuite",
                        {{"name", e.student},
                         {"tests", std::to_string(suite.tests)},
                         {"failures", std::to_string(suite.failures)},
                         {"errors", std::to_string(suite.errors)},
                         {"skipped", std::to_string(suite.skipped)},
                         {"time", fixed(e.checked.took.count(), 3)}},
                        cases + "\n  ");
    return suite;
}

}  // namespace

bool judged(const Entry& e)
{
    return e.standing == Standing::Checked;
}

std::optional<Score> score_of(const Entry& e)
{
    if (!graded(e)) {
        return std::nullopt;
    }
    return Score{.ok = ok_count(e), .max = run_count(e)};
}

std::vector<std::string> failed_checks(const Entry& e)
{
    std::vector<std::string> failed;
    for (const Verdict& v : e.checked.verdicts) {
        if (judged(e) && v.result == Result::Fail) {
            failed.emplace_back(v.name);
        }
    }
    return failed;
}

std::string how_taken(const Entry& e)
{
    return judged(e) ? one_line(clean_text(e.note)) : std::string();
}

std::string note_of(const Entry& e)
{
    std::string note = one_line(clean_text(e.note));
    // The checker's own error is said where its reason is, so the row tells
    // what to fix and not only that something broke.
    if (judged(e) && overall(e.checked) == Overall::Error) {
        const auto error = std::ranges::find(e.checked.verdicts, Result::Error, &Verdict::result);
        const std::string why = one_line(clean_text(lines_of(error->reasons)));
        if (!why.empty() && note.find(why) == std::string::npos) {
            note = "ERROR: " + why + (note.empty() ? "" : "; " + note);
        }
    }
    if (!e.on_roster) {
        note.insert(0, note.empty() ? "not on the roster" : "not on the roster; ");
    }
    return note;
}

const char* lacked_by(const Entry& e)
{
    switch (e.standing) {
    case Standing::Missing:
        return "handed-in";
    case Standing::DoesNotBuild:
        return "builds";
    case Standing::NothingToRun:
        return "has-a-program";
    case Standing::Checked:
    case Standing::Error:
        break;
    }
    return "judged";
}

std::string verdict_of(const Entry& entry)
{
    switch (entry.standing) {
    case Standing::Missing:
        return "missing";
    case Standing::DoesNotBuild:
        return "does not build";
    case Standing::NothingToRun:
        return "nothing to run";
    case Standing::Error:
        return "ERROR";
    case Standing::Checked:
        break;
    }
    return name_of(overall(entry.checked));
}

std::string csv_of(const std::vector<Entry>& entries)
{
    std::string csv = "student,score,max_score,verdict,failed_checks,note\n";
    for (const Entry& e : entries) {
        const bool has_grade = graded(e);
        std::string failed;
        for (const auto& name : failed_checks(e)) {
            failed += failed.empty() ? "" : " ";
            failed += name;
        }
        const std::string note = note_of(e);
        for (const std::string& field :
             {clean_text(e.student), has_grade ? std::to_string(ok_count(e)) : std::string(),
              has_grade ? std::to_string(run_count(e)) : std::string(), verdict_of(e), failed}) {
            csv += csv_field(field);
            csv += ',';
        }
        csv += csv_field(note);
        csv += "\n";
    }
    return csv;
}

std::string junit_of(const std::vector<Entry>& entries)
{
    Suite all;
    double seconds = 0;
    for (const Entry& e : entries) {
        const Suite suite = suite_of(e);
        all.xml += "\n  " + suite.xml;
        all.tests += suite.tests;
        all.failures += suite.failures;
        all.errors += suite.errors;
        all.skipped += suite.skipped;
        seconds += e.checked.took.count();
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           "\n" +
           element("testsuites",
                   {{"name", "orphan_demo_check"},
                    {"tests", std::to_string(all.tests)},
                    {"failures", std::to_string(all.failures)},
                    {"errors", std::to_string(all.errors)},
                    {"skipped", std::to_string(all.skipped)},
                    {"time", fixed(seconds, 3)}},
                   all.xml + "\n") +
           "\n";
}

std::string prairielearn_of(const std::vector<Entry>& entries, bool in_class)
{
    if (!in_class) {
        return entries.empty() ? std::string() : prairielearn_entry(entries.front(), false) + "\n";
    }
    std::string json = "[";
    for (const Entry& e : entries) {
        json += std::string(json.size() > 1 ? ",\n " : "\n ") + prairielearn_entry(e, true);
    }
    return json + "\n]\n";
}

std::string written_in(Form form, const std::vector<Entry>& entries, bool in_class)
{
    switch (form) {
    case Form::Csv:
        return csv_of(entries);
    case Form::Junit:
        return junit_of(entries);
    case Form::PrairieLearn:
        break;
    }
    return prairielearn_of(entries, in_class);
}

std::string summary_of(const std::vector<Entry>& entries)
{
    std::map<std::string, std::pair<std::size_t, std::size_t>> by_check;  // failed, run
    std::size_t width = 5;
    for (const char* name : check_names()) {
        by_check[name] = {0, 0};
        width = std::max(width, std::string_view(name).size());
    }
    std::size_t checked = 0;
    std::size_t passing = 0;
    std::string not_judged;
    for (const Entry& e : entries) {
        // A program that never started was judged by no run: it would add a
        // failure to every check that says nothing of that check.
        if (!judged(e) || !e.started) {
            not_judged += "  " + clean_text(e.student, Keep::None) + ": " + verdict_of(e) +
                          (e.started ? "" : ", never started") +
                          (e.note.empty() ? "" : " (" + one_line(clean_text(e.note)) + ")") + "\n";
            continue;
        }
        ++checked;
        passing += overall(e.checked) == Overall::Pass ? 1 : 0;
        for (const Verdict& v : e.checked.verdicts) {
            auto& [failed, run] = by_check[v.name];
            failed += v.result == Result::Fail ? 1 : 0;
            run += v.result == Result::NotRunHere ? 0 : 1;
        }
    }
    const auto padded = [&](std::string text) {
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    std::string text = "class: " + std::to_string(entries.size()) + " students, " + std::to_string(checked) +
                       " judged, " + std::to_string(passing) + " passed\n" + padded("check") + "  failed\n";
    for (const char* name : check_names()) {
        const auto& [failed, run] = by_check[name];
        text += padded(name) + "  " + std::to_string(failed) + " of " + std::to_string(run) + "\n";
    }
    if (!not_judged.empty()) {
        text += "not judged:\n" + not_judged;
    }
    return text;
}

}  // namespace check
