// SPDX-License-Identifier: MIT
// Every outcome in every form the checker writes: a check ok, FAIL, not run
// here or ERROR, alone and mixed within one program; a program or student
// PASS, FAIL, NOT RUN HERE, ERROR, missing, does not build or not on the
// roster, alone and mixed within one class. The forms are pure functions of
// the verdicts, so they are given verdicts here that no cheap run makes (a
// check the checker broke beside one that failed); the exit status, which
// only the built checker gives, is held by CheckerOutcomes in
// outcome_runs_test.cpp. The manual page states the same tables, and is
// held to them both ways.

#include "formats.hpp"
#include "manual_page.hpp"
#include "outcome_table.hpp"
#include "report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using check::Result;
using check::Standing;
using nlohmann::json;

// What each form writes for one check of a result: the table the manual
// page's CHECK OUTCOMES states.
struct CheckForms {
    const char* outcome;  // as the page names it
    Result result;
    const char* text;   // the start of its line in the text form
    const char* tap;    // "ok", "not ok" or "ok # SKIP"
    int score;          // Gradescope's score and max_score
    int max_score;      // (PrairieLearn's points and max_points alike)
    const char* junit;  // the element under its testcase, or "passed"
    const char* html;   // its result cell
};

const std::vector<CheckForms>& check_forms()
{
    static const std::vector<CheckForms> all = {
        {.outcome = "ok",
         .result = Result::Ok,
         .text = "ok",
         .tap = "ok",
         .score = 1,
         .max_score = 1,
         .junit = "passed",
         .html = "ok"},
        {.outcome = "FAIL",
         .result = Result::Fail,
         .text = "FAIL",
         .tap = "not ok",
         .score = 0,
         .max_score = 1,
         .junit = "failure",
         .html = "FAIL"},
        {.outcome = "not run here",
         .result = Result::NotRunHere,
         .text = "--",
         .tap = "ok # SKIP",
         .score = 0,
         .max_score = 0,
         .junit = "skipped",
         .html = "not run here"},
        {.outcome = "ERROR",
         .result = Result::Error,
         .text = "ERROR",
         .tap = "not ok",
         .score = 0,
         .max_score = 1,
         .junit = "error",
         .html = "ERROR"},
    };
    return all;
}

const CheckForms& forms_of(Result result)
{
    return *std::ranges::find(check_forms(), result, &CheckForms::result);
}

using outcomes::program_forms;

// A student of the table: its checks' results (the last one repeated over
// the rest of the checks), or what stopped it before any check.
struct Student {
    const char* name;
    std::vector<Result> results;
    Standing standing = Standing::Checked;
    bool on_roster = true;
    bool started = true;  // false: its checks failed as it could not be started
    const char* overall;  // the program outcome it comes to
};

void PrintTo(const Student& s, std::ostream* os)
{
    *os << s.name;
}

check::Entry entry_of(const Student& s)
{
    check::Entry e{.student = s.name,
                   .checked = {},
                   .standing = s.standing,
                   .note = {},
                   .on_roster = s.on_roster,
                   .started = s.started};
    // The report's own name for it is the path handed in; every form names the student.
    e.checked.program = "submissions/" + std::string(s.name);
    const auto& names = check::check_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Result r = s.standing != Standing::Checked
                             ? (s.standing == Standing::Error ? Result::Error : Result::Fail)
                             : s.results[std::min(i, s.results.size() - 1)];
        e.checked.verdicts.push_back({.name = names[i], .result = r, .reasons = {"because " + std::string(s.name)}});
    }
    if (s.standing == Standing::DoesNotBuild) {
        e.note = "cc exited 1:\norphan.c:1:1: error: own_pid\norphan.c:2:1: note: here";
    }
    if (!s.started) {
        e.note = "cannot be started: #! names /no/such";
    }
    return e;
}

const std::vector<Student>& students()
{
    using enum Result;
    static const std::vector<Student> all = {
        {.name = "all-ok", .results = {Ok}, .overall = "PASS"},
        {.name = "all-fail", .results = {Fail}, .overall = "FAIL"},
        {.name = "all-not-run", .results = {NotRunHere}, .overall = "NOT RUN HERE"},
        {.name = "all-error", .results = {Error}, .overall = "ERROR"},
        {.name = "ok-and-not-run", .results = {NotRunHere, Ok}, .overall = "PASS"},
        {.name = "ok-fail-not-run", .results = {Ok, NotRunHere, Fail}, .overall = "FAIL"},
        // The checker's error outweighs the program's failure: no grade.
        {.name = "fail-then-error", .results = {Fail, Ok, Error}, .overall = "ERROR"},
        {.name = "error-then-fail", .results = {Error, NotRunHere, Fail}, .overall = "ERROR"},
        {.name = "every-result", .results = {Ok, Fail, NotRunHere, Error}, .overall = "ERROR"},
        {.name = "missing", .results = {}, .standing = Standing::Missing, .overall = "missing"},
        {.name = "no-build", .results = {}, .standing = Standing::DoesNotBuild, .overall = "does not build"},
        {.name = "stranger", .results = {Ok, Fail}, .on_roster = false, .overall = "FAIL"},
        {.name = "never-started", .results = {Fail}, .started = false, .overall = "FAIL"},
    };
    return all;
}

bool scored(const Student& s)
{
    const std::string o = s.overall;
    return o == "PASS" || o == "FAIL";
}

std::string form_of_program(const Student& s)
{
    return std::ranges::find_if(program_forms(), [&](const auto& p) { return std::string(p.outcome) == s.overall; })
        ->csv;
}

// The TAP test lines of a report, in order: "ok", "not ok" or "ok # SKIP",
// read as a TAP reader reads a directive (a "#" not after a backslash).
std::vector<std::string> tap_results(const std::string& tap)
{
    static const std::regex line(R"(^(ok|not ok) \d+ - ((?:[^#\\]|\\.)*)(# (SKIP|TODO).*)?$)");
    std::vector<std::string> found;
    std::istringstream lines(tap);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            found.push_back(m[1].str() + (m[4].matched ? " # " + m[4].str() : ""));
        }
    }
    return found;
}

class Outcomes : public ::testing::TestWithParam<Student> {};

TEST_P(Outcomes, EveryFormWritesEachCheckAsTheTableSays)
{
    const Student& s = GetParam();
    const check::Entry e = entry_of(s);
    const std::vector<check::Entry> programs = {e};
    if (s.standing == Standing::Checked) {
        EXPECT_EQ(check::name_of(check::overall(e.checked)), std::string(s.overall));
        const auto tap = tap_results(check::tap_report(programs, false));
        ASSERT_EQ(tap.size(), e.checked.verdicts.size()) << check::tap_report(programs, false);
        EXPECT_THAT(check::tap_report(programs, false),
                    ::testing::HasSubstr("\n1.." + std::to_string(e.checked.verdicts.size()) + "\n"));
        const json gradescope = json::parse(check::gradescope_report(programs, false));
        const std::string text = check::text_report(programs, false);
        const std::string html = check::html_report(programs);
        int total = 0;
        for (std::size_t i = 0; i < e.checked.verdicts.size(); ++i) {
            const auto& v = e.checked.verdicts[i];
            const CheckForms& f = forms_of(v.result);
            EXPECT_EQ(tap[i], f.tap) << v.name;
            EXPECT_EQ(gradescope["tests"][i]["score"], f.score) << v.name;
            EXPECT_EQ(gradescope["tests"][i]["max_score"], f.max_score) << v.name;
            total += f.score;
            EXPECT_THAT(text, ::testing::ContainsRegex("(^|\n)" + std::string(f.text) + " +" + v.name + "( |\n)"))
                << v.name;
            EXPECT_THAT(html, ::testing::HasSubstr("<td>" + std::string(v.name) + "</td><td class=\"" +
                                                   (v.result == Result::Ok     ? "ok"
                                                    : v.result == Result::Fail ? "fail"
                                                                               : "") +
                                                   "\">" + f.html))
                << v.name;
        }
        EXPECT_EQ(gradescope["score"], total);
        // The top-level output says what broke, and then the program's note, where it has either.
        const bool broken = std::string(s.overall) == "ERROR";
        EXPECT_EQ(gradescope.contains("output"), broken || !e.note.empty()) << gradescope.dump(2);
        EXPECT_EQ(gradescope.value("output", "").starts_with("ERROR: the checker or its setup broke"), broken)
            << gradescope.dump(2);
        if (!e.note.empty()) {
            EXPECT_THAT(gradescope.value("output", ""), ::testing::EndsWith(e.note)) << gradescope.dump(2);
        }
    }
    // The class's forms, with this student alone.
    const json pl = json::parse(check::prairielearn_of({e}, false));
    EXPECT_EQ(pl["gradable"], scored(s)) << pl.dump(2);
    if (!scored(s)) {
        EXPECT_THAT(pl["message"].get<std::string>(), ::testing::Not(::testing::IsEmpty())) << pl.dump(2);
        EXPECT_EQ(pl["tests"], json::array()) << "nothing to grade, so no test: " << pl.dump(2);
    }
    if (scored(s)) {
        int points = 0;
        int max_points = 0;
        for (std::size_t i = 0; i < e.checked.verdicts.size(); ++i) {
            const CheckForms& f = forms_of(e.checked.verdicts[i].result);
            EXPECT_EQ(pl["tests"][i]["points"], f.score);
            EXPECT_EQ(pl["tests"][i]["max_points"], f.max_score);
            points += f.score;
            max_points += f.max_score;
        }
        EXPECT_NEAR(pl["score"].get<double>(), static_cast<double>(points) / max_points, 1e-4);
    }
    EXPECT_EQ(check::verdict_of(e), s.overall);
    const std::string junit = check::junit_of({e});
    if (s.standing == Standing::Checked) {
        for (const auto& v : e.checked.verdicts) {
            const std::string kind = forms_of(v.result).junit;
            const std::string name = "name=\"" + std::string(v.name) + "\"";
            const auto at = junit.find(name);
            ASSERT_NE(at, std::string::npos) << v.name;
            const std::string rest = junit.substr(at, junit.find("</testcase>", at) - at);
            const bool closed = junit.compare(junit.find('>', at) - 1, 2, "/>") == 0;
            if (kind == "passed") {
                EXPECT_TRUE(closed) << v.name << ": " << rest;
            } else {
                EXPECT_FALSE(closed) << v.name;
                EXPECT_THAT(rest, ::testing::HasSubstr("<" + kind + " ")) << v.name;
            }
        }
    }
}

TEST_P(Outcomes, GradebookRowIsTheOutcomeAndScoresOnlyWhatRan)
{
    const Student& s = GetParam();
    const check::Entry e = entry_of(s);
    std::istringstream csv(check::csv_of({e}));
    std::string header;
    std::string row;
    std::getline(csv, header);
    std::getline(csv, row);
    std::vector<std::string> cells;
    std::istringstream fields(row);
    for (std::string cell; std::getline(fields, cell, ',');) {
        cells.push_back(cell);
    }
    cells.resize(6);
    const std::string form = form_of_program(s);
    if (s.on_roster) {
        EXPECT_THAT(form, ::testing::StartsWith(cells[3])) << row;
    } else {
        EXPECT_THAT(cells[5], ::testing::HasSubstr("not on the roster")) << row;
    }
    std::size_t ok = 0;
    std::size_t ran = 0;
    for (const auto& v : e.checked.verdicts) {
        ok += v.result == Result::Ok ? 1 : 0;
        ran += v.result == Result::Ok || v.result == Result::Fail ? 1 : 0;
    }
    if (form.ends_with("no score")) {
        EXPECT_EQ(cells[1], "") << row;
        EXPECT_EQ(cells[2], "") << row;
    } else if (form.ends_with("scored 0")) {
        EXPECT_EQ(cells[1], "0") << row;
        EXPECT_EQ(cells[2], std::to_string(check::check_names().size())) << row;
    } else {
        EXPECT_EQ(cells[1], std::to_string(ok)) << row;
        EXPECT_EQ(cells[2], std::to_string(ran)) << "a check not run here is in no maximum: " << row;
    }
}

// The class's own report, with this student in it, tells what the
// gradebook's row tells: the verdict, the score, the note, the name.
TEST_P(Outcomes, ClassReportTellsWhatTheGradebookTells)
{
    const Student& s = GetParam();
    const check::Entry e = entry_of(s);
    const std::vector<check::Entry> entries = {e};
    const std::string verdict = check::verdict_of(e);
    const auto score = check::score_of(e);
    const std::string passed = score ? std::to_string(score->ok) + "/" + std::to_string(score->max) : "-";
    const std::string html = check::html_report(entries);
    const std::string text = check::text_report(entries, true);
    const std::string tap = check::tap_report(entries, true);
    for (const std::string& form : {html, text, tap, check::gradescope_report(entries, true)}) {
        EXPECT_THAT(form, ::testing::Not(::testing::HasSubstr("submissions/"))) << "named as the gradebook names it";
    }
    EXPECT_THAT(html, ::testing::HasSubstr("<td data-sort=\"" + std::string(s.name) + "\"><a href=\"#program-1\">" +
                                           s.name + "</a></td><td class=\"num\" data-sort=\"" +
                                           (score ? std::to_string(score->ok) : "") + "\">" + passed +
                                           "</td><td data-sort=\"" + verdict + "\">"))
        << html;
    EXPECT_THAT(text,
                ::testing::ContainsRegex("\n" + std::string(s.name) + (s.on_roster ? "" : " \\(not on the roster\\)") +
                                         " +" + passed + " +" + verdict + " +[0-9]"))
        << text;
    // The verdict as the cell shows it, not only as it sorts.
    EXPECT_THAT(html, ::testing::ContainsRegex("<td data-sort=\"" + verdict + "\"><span class=\"[a-z]*\">" + verdict +
                                               "</span></td>"))
        << html;
    const std::string note = check::note_of(e);
    EXPECT_THAT(html, ::testing::HasSubstr("<td data-sort=\"" + note + "\">")) << html;
    if (!s.on_roster) {
        EXPECT_THAT(note, ::testing::HasSubstr("not on the roster"));
    }
    if (!s.started) {
        EXPECT_THAT(note, ::testing::HasSubstr("cannot be started: #! names /no/such"));
    }
    if (std::string(s.overall) == "ERROR") {
        EXPECT_THAT(note, ::testing::HasSubstr("ERROR: because " + std::string(s.name))) << "the reason, in the row";
    }
    const auto results = tap_results(tap);
    const auto row =
        std::ranges::find_if(program_forms(), [&](const auto& p) { return std::string(p.outcome) == s.overall; });
    ASSERT_NE(row, program_forms().end());
    EXPECT_EQ(std::string(row->report).find("told once") != std::string::npos, s.standing != Standing::Checked)
        << row->report;
    if (s.standing == Standing::Checked) {
        EXPECT_EQ(results.size(), e.checked.verdicts.size()) << tap;
        return;
    }
    // Nothing was run: told once, as the gradebook's row, never as each check failed.
    EXPECT_EQ(results, std::vector<std::string>{"not ok"}) << tap;
    EXPECT_THAT(tap, ::testing::HasSubstr(std::string(s.name) + ": " + check::lacked_by(e))) << tap;
    for (const std::string& form : {html, text}) {
        EXPECT_THAT(form, ::testing::Not(::testing::HasSubstr("<td>" + std::string(check::check_names().front()))))
            << form;
        EXPECT_THAT(form, ::testing::Not(::testing::ContainsRegex("(^|\n)FAIL "))) << form;
        EXPECT_THAT(form, ::testing::HasSubstr(verdict + (e.note.empty() ? "" : ": "))) << form;
    }
    if (s.standing == Standing::DoesNotBuild) {
        std::size_t told = 0;
        for (std::size_t at = 0; (at = text.find("orphan.c:2:1: note: here", at)) != std::string::npos; ++at) {
            ++told;
        }
        EXPECT_EQ(told, 1U) << "a build's output told once:\n" << text;
        EXPECT_THAT(html, ::testing::HasSubstr("<pre class=\"note\">does not build: cc exited 1:\norphan.c:1:1"));
    }
}

std::string name_of_student(const ::testing::TestParamInfo<Student>& row)
{
    std::string name = row.param.name;
    std::ranges::replace(name, '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Students, Outcomes, ::testing::ValuesIn(students()), name_of_student);

// All of them in one class: each keeps its own outcome, the class's forms
// one entry each.
TEST(Outcomes, MixedInOneClassEachKeepsItsOwn)
{
    std::vector<check::Entry> entries;
    std::ranges::transform(students(), std::back_inserter(entries), entry_of);
    const auto& programs = entries;
    const json pl = json::parse(check::prairielearn_of(entries, true));
    ASSERT_EQ(pl.size(), students().size());
    std::istringstream csv(check::csv_of(entries));
    std::string line;
    std::getline(csv, line);
    std::size_t tests = 0;
    for (std::size_t i = 0; i < students().size(); ++i) {
        const auto& s = students()[i];
        EXPECT_EQ(pl[i]["student"], s.name);
        EXPECT_EQ(pl[i]["gradable"], scored(s)) << s.name;
        std::getline(csv, line);
        EXPECT_THAT(line, ::testing::StartsWith(std::string(s.name) + ",")) << line;
        EXPECT_THAT(line, ::testing::HasSubstr("," + check::verdict_of(entries[i]) + ",")) << line;
        tests += programs[i].checked.verdicts.size();
    }
    const json gradescope = json::parse(check::gradescope_report(programs, true));
    std::size_t n = 0;
    for (const auto& e : programs) {
        for (const auto& v : e.checked.verdicts) {
            EXPECT_EQ(gradescope["tests"][n]["max_score"], forms_of(v.result).max_score) << e.student;
            ++n;
        }
    }
    // TAP tells a student with nothing run once, and every check of the rest.
    const std::string tap = check::tap_report(programs, true);
    const auto results = tap_results(tap);
    std::size_t told = 0;
    for (const auto& e : programs) {
        if (!check::judged(e)) {
            EXPECT_EQ(results[told++], "not ok") << e.student;
            continue;
        }
        for (const auto& v : e.checked.verdicts) {
            EXPECT_EQ(results[told++], forms_of(v.result).tap) << e.student << ": " << v.name;
        }
    }
    EXPECT_EQ(results.size(), told);
    EXPECT_THAT(tap, ::testing::HasSubstr("\n1.." + std::to_string(told) + "\n"));
    EXPECT_LT(told, tests);
    const std::string text = check::text_report(programs, true);
    EXPECT_THAT(text, ::testing::HasSubstr("not graded: the checker or its setup broke"));
    // The headline counts the programs handed in, and those that passed.
    std::size_t handed_in = 0;
    std::size_t passing = 0;
    std::size_t judged = 0;
    std::size_t first_failed = 0;
    for (const auto& s : students()) {
        handed_in += s.standing == Standing::Missing ? 0 : 1;
        passing += std::string(s.overall) == "PASS" ? 1 : 0;
        if (s.standing == Standing::Checked && s.started) {
            ++judged;
            first_failed += s.results.front() == Result::Fail ? 1 : 0;
        }
    }
    const std::string headline =
        std::to_string(passing) + " of " + std::to_string(handed_in) + " programs passed, 1 missing";
    EXPECT_THAT(check::html_report(programs), ::testing::HasSubstr("<h1>orphan_demo_check: " + headline + "</h1>"));
    EXPECT_THAT(text, ::testing::HasSubstr("\n" + headline + "\n")) << text;
    // The class's summary counts the programs judged, a run of each: not
    // one that never started.
    const std::string summary = check::summary_of(entries);
    EXPECT_THAT(summary, ::testing::HasSubstr(std::to_string(judged) + " judged")) << summary;
    EXPECT_THAT(summary, ::testing::ContainsRegex("\n" + std::string(check::check_names().front()) + " +" +
                                                  std::to_string(first_failed) + " of "))
        << summary;
    EXPECT_THAT(summary, ::testing::HasSubstr("never-started: FAIL, never started (cannot be started")) << summary;
}

TEST(ManualPage, CheckOutcomesAreTheTableBothWays)
{
    std::map<std::string, std::map<std::string, std::string>> table;
    for (const auto& f : check_forms()) {
        const auto of = [](int n, int max) { return std::to_string(n) + " of " + std::to_string(max); };
        table[f.outcome] = {{"text", f.text},
                            {"tap", f.tap},
                            {"gradescope", "score " + of(f.score, f.max_score)},
                            {"prairielearn", "points " + of(f.score, f.max_score)},
                            {"junit", f.junit},
                            {"html", f.html}};
    }
    EXPECT_EQ(manual::page_table("CHECK OUTCOMES"), table);
}

TEST(ManualPage, ProgramOutcomesAreTheTableBothWays)
{
    std::map<std::string, std::map<std::string, std::string>> table;
    for (const auto& p : program_forms()) {
        table[p.outcome] = {{"csv", p.csv}, {"report", p.report}, {"prairielearn", p.prairielearn}, {"exit", p.exit}};
    }
    EXPECT_EQ(manual::page_table("PROGRAM OUTCOMES"), table);
}

}  // namespace
