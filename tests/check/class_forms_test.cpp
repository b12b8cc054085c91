// SPDX-License-Identifier: MIT
// A class as a learning system hands it out, one folder a student, checked
// in one command with a roster: right sources in C, C++, Python and Perl
// (one Python and the Perl with no #! line), a sh script with no #! line,
// a folder with its Makefile, a source that does not build, an empty
// folder, a faulty C++ source, a roster name with no folder and a folder
// the roster does not name. Proved here, as root and as nobody: every
// student has a row or an entry in every form, with the verdict, score and
// failed checks they earned; the CSV as Python's csv module reads it, the
// JUnit XML as Python's XML parser reads it, PrairieLearn's results as
// JSON; the compiler's first error reaches the row of the source that does
// not build, a line of its own in the report; nothing of the class is left
// running, and a build writes nothing outside its own folders.

#include "checker.hpp"
#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

struct Student {
    const char* name;
    const char* verdict;          // as the CSV writes it
    std::set<std::string> fails;  // the checks it fails, where it is judged
    bool on_roster = true;
    const char* note = "";  // a piece its note must hold
    bool started = true;    // false: it cannot be started, and fails every check
};

const std::vector<Student>& students()
{
    static const std::vector<Student> all = {
        {.name = "ada", .verdict = "PASS", .fails = {}, .note = "built with cc -O2 -Wall"},
        {.name = "ben", .verdict = "PASS", .fails = {}, .note = "run by python3"},
        {.name = "bea", .verdict = "PASS", .fails = {}, .note = "run by python3 (it has no #! line)"},
        {.name = "cy", .verdict = "PASS", .fails = {}, .note = "built with c++ -O2 -Wall"},
        {.name = "dan", .verdict = "PASS", .fails = {}, .note = "took orphan_demo"},
        {.name = "eve", .verdict = "does not build", .fails = {}, .note = "own_pid"},
        {.name = "fay", .verdict = "nothing to run", .fails = {}, .note = "empty"},
        {.name = "gus", .verdict = "missing", .fails = {}},
        {.name = "hal", .verdict = "PASS", .fails = {}, .note = "run by perl"},
        {.name = "ida", .verdict = "FAIL", .fails = {"no-final-line-end"}},
        {.name = "ivy", .verdict = "PASS", .fails = {}, .note = "built with make"},
        // A shell cannot end with 255 where its fork fails, and says so itself.
        {.name = "kim",
         .verdict = "FAIL",
         .fails = {"failed-split", "stderr-empty"},
         .note = "run by sh (it has no #! line)"},
        {.name = "zoë & <co>", .verdict = "PASS", .fails = {}, .on_roster = false, .note = "not on the roster"},
        {.name = "jon",
         .verdict = "FAIL",
         .fails = {},
         .note = "cannot be started: the #! line names /no/such/interpreter",
         .started = false},
    };
    return all;
}

bool judged(const Student& s)
{
    return std::string_view(s.verdict) == "PASS" || std::string_view(s.verdict) == "FAIL";
}

// A program that cannot be started fails every check, none judged by a run.
std::set<std::string> fails_of(const Student& s)
{
    if (s.started) {
        return s.fails;
    }
    const auto& names = checker::check_names();
    return {names.begin(), names.end()};
}

// The class's folder, every user able to read it: submissions/NAME/ and
// the roster, which names all but zoë & <co> (a name to escape in every form) and names gus, who handed in nothing.
class ClassFolder : public checker::OwnFolder {
public:
    ClassFolder() : OwnFolder("orphan_demo_class")
    {
        const std::string here = ORPHAN_DEMO_SOURCE_DIR "/tests/check/";
        place(here + "independent/orphan_write.c", "ada/orphan.c");
        place(here + "independent/orphan.py", "ben/orphan.py");
        // The same script without its #! line: its extension names python3.
        {
            std::ifstream script(here + "independent/orphan.py");
            std::string line;
            std::getline(script, line);
            fs::create_directories(dir() / "submissions/bea");
            std::ofstream(dir() / "submissions/bea/orphan.py") << script.rdbuf();
        }
        place(ORPHAN_DEMO_SOURCE_DIR "/src/orphan_demo.cpp", "cy/orphan_demo.cpp");
        place(here + "independent/orphan_write.c", "dan/main.c");
        place(here + "handed_in/Makefile.learner", "dan/Makefile");
        place(here + "handed_in/does_not_build.c", "eve/orphan.c");
        fs::create_directories(dir() / "submissions/fay");
        place(here + "handed_in/orphan.pl", "hal/orphan.pl");
        place(here + "handed_in/orphan.sh", "kim/orphan.sh");
        place(here + "faulty/line_end_after_5.cpp", "ida/orphan.cpp");
        place(here + "independent/orphan.py", "zoë & <co>/orphan.py");
        place(here + "independent/orphan_write.c", "ivy/main.c");
        fs::create_directories(dir() / "submissions/jon");
        std::ofstream(dir() / "submissions/jon/orphan_demo") << "#!/no/such/interpreter\necho hi\n";
        // A Makefile that reaches for what is not its own: a file every user
        // may write to (appended to, not made: what a run's user made may be
        // cleared after it), and a process left behind.
        fs::create_directories(dir() / "open");
        std::ofstream(dir() / "open/canary").flush();
        std::ofstream(dir() / "submissions/ivy/Makefile") << "orphan_demo: main.c\n"
                                                             "\t-echo escaped >> "
                                                          << (dir() / "open/canary").string()
                                                          << "\n"
                                                             "\t-setsid sh -c 'sleep 300; : "
                                                          << dir().string()
                                                          << "' > /dev/null 2>&1 < /dev/null &\n"
                                                             "\tcc -o orphan_demo main.c\n";
        std::ofstream(dir() / "roster.txt") << "# the course's roster\nada\nben\nbea\ncy\ndan\neve\nfay\n"
                                               "gus   # handed in nothing\nhal\nida\nivy\njon\nkim\n";
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        for (const auto& entry : fs::recursive_directory_iterator(dir())) {
            if (entry.path() == dir() / "open" || entry.path() == dir() / "open/canary") {
                fs::permissions(entry.path(), entry.is_directory()
                                                  ? fs::perms::all
                                                  : fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                       fs::perms::others_exec));
                continue;
            }
            if (entry.path() == dir() / "submissions/jon/orphan_demo") {
                fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
                continue;
            }
            fs::permissions(entry.path(), entry.is_directory()
                                              ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec
                                              : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                    fs::perms::others_read);
        }
    }

    // submissions/*, as the shell's glob gives them.
    [[nodiscard]] std::vector<std::string> submissions() const
    {
        std::vector<std::string> all;
        std::ranges::transform(fs::directory_iterator(dir() / "submissions"), std::back_inserter(all),
                               [](const fs::directory_entry& entry) { return entry.path().string(); });
        std::ranges::sort(all);
        return all;
    }

private:
    void place(const std::string& from, const std::string& to)
    {
        fs::create_directories((dir() / "submissions" / to).parent_path());
        fs::copy_file(from, dir() / "submissions" / to);
    }
};

constexpr const char* kCsvReader = R"(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    reader = csv.DictReader(f, strict=True)
    rows = list(reader)
print(json.dumps({"header": reader.fieldnames, "rows": rows}))
)";

constexpr const char* kJunitReader = R"(
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = []
for suite in root.iter("testsuite"):
    cases = []
    for case in suite.iter("testcase"):
        kind, text = "passed", ""
        for k in ("failure", "error", "skipped"):
            found = case.find(k)
            if found is not None:
                kind, text = k, (found.text or "") + found.get("message", "")
        cases.append({"name": case.get("name"), "classname": case.get("classname"), "kind": kind, "text": text})
    suites.append({"name": suite.get("name"), "tests": int(suite.get("tests")),
                   "failures": int(suite.get("failures")), "errors": int(suite.get("errors")), "cases": cases})
print(json.dumps({"root": root.tag, "suites": suites}))
)";

enum class Form { Csv, Junit, PrairieLearn, Tap, Gradescope, Text, Html };

struct FormRow {
    const char* name;
    Form form;
};

class ClassForms : public ::testing::TestWithParam<std::tuple<FormRow, checker::User>> {
protected:
    [[nodiscard]] static const char* form_name() { return std::get<0>(GetParam()).name; }

    // The checker's output for the class, and its standard error.
    harness::Finished check_class()
    {
        std::vector<std::string> argv = {
            checker_.path(), "--jobs",   "10", "--roster", (folder_.dir() / "roster.txt").string(),
            "--format",      form_name()};
        const auto given = folder_.submissions();
        argv.insert(argv.end(), given.begin(), given.end());
        auto finished = checker::run(checker::as_user(std::get<1>(GetParam()), argv), checker::kClassBound);
        left_ = checker::living_from(folder_.dir().string());
        return finished;
    }

    // What a Python reader makes of `text`, as JSON.
    json read_with_python(const std::string& text, const std::string& script)
    {
        const auto file = folder_.dir() / "out";
        std::ofstream(file, std::ios::binary) << text;
        const auto read =
            harness::run_command({"python3", "-c", script, file.string()}, harness::environment(), checker::kBound);
        EXPECT_EQ(checker::exit_status_of(read), 0) << read.err << "\nof:\n" << text;
        try {
            return json::parse(read.out);
        } catch (const json::parse_error& error) {
            ADD_FAILURE() << error.what() << "\n" << read.out;
            return json::object();
        }
    }

    // Every form names a student as the gradebook does.
    [[nodiscard]] static std::string program_of(const Student& s) { return s.name; }

    void expect_csv(const std::string& out)
    {
        const auto& all = students();
        const auto read = read_with_python(out, kCsvReader);
        ASSERT_TRUE(read.contains("rows")) << out;
        EXPECT_EQ(read["header"], json::array({"student", "score", "max_score", "verdict", "failed_checks", "note"}));
        ASSERT_EQ(read["rows"].size(), all.size()) << "one row a student:\n" << out;
        for (const auto& s : all) {
            const auto row = std::ranges::find_if(read["rows"], [&](const json& r) { return r["student"] == s.name; });
            ASSERT_NE(row, read["rows"].end()) << "no row of " << s.name << ":\n" << out;
            const auto& r = *row;
            EXPECT_EQ(r["verdict"], s.verdict) << s.name << ": " << r.dump();
            const int score = std::stoi(r["score"].get<std::string>());
            const int max = std::stoi(r["max_score"].get<std::string>());
            std::set<std::string> failed;
            std::istringstream words(r["failed_checks"].get<std::string>());
            for (std::string w; words >> w;) {
                failed.insert(w);
            }
            EXPECT_EQ(failed, fails_of(s)) << s.name;
            EXPECT_EQ(score, judged(s) ? max - static_cast<int>(fails_of(s).size()) : 0) << s.name << ": " << r.dump();
            // A point a check, as --list-checks lists them; one fewer where
            // this machine forbids what one needs (not run here, in no score).
            const auto checks = static_cast<int>(checker::check_names().size());
            EXPECT_LE(max, checks) << s.name;
            EXPECT_GE(max, checks - 1) << s.name;
            EXPECT_THAT(r["note"].get<std::string>(), HasSubstr(s.note)) << s.name;
        }
    }

    void expect_junit(const std::string& out)
    {
        const auto& all = students();
        const auto read = read_with_python(out, kJunitReader);
        ASSERT_TRUE(read.contains("suites")) << out;
        EXPECT_EQ(read["root"], "testsuites");
        ASSERT_EQ(read["suites"].size(), all.size()) << "a testsuite a student:\n" << out;
        for (const auto& s : all) {
            const auto suite = std::ranges::find_if(read["suites"], [&](const json& r) { return r["name"] == s.name; });
            ASSERT_NE(suite, read["suites"].end()) << "no testsuite of " << s.name << ":\n" << out;
            const auto& cases = (*suite)["cases"];
            EXPECT_EQ((*suite)["tests"], cases.size()) << s.name;
            std::set<std::string> failed;
            for (const auto& c : cases) {
                EXPECT_EQ(c["classname"], s.name) << "a case is its student's, so readers keep them apart";
                if (c["kind"] == "failure") {
                    failed.insert(c["name"].get<std::string>());
                }
                EXPECT_NE(c["kind"], "error") << s.name << ": " << c.dump();
            }
            EXPECT_EQ((*suite)["failures"], failed.size()) << s.name;
            if (judged(s)) {
                EXPECT_EQ(cases.size(), checker::check_names().size()) << "a testcase a check: " << s.name;
                EXPECT_EQ(failed, fails_of(s)) << s.name;
            } else {
                ASSERT_EQ(cases.size(), 1U) << s.name;
                EXPECT_EQ(cases[0]["kind"], "failure") << s.name;
                EXPECT_THAT(cases[0]["text"].get<std::string>(), HasSubstr(s.note)) << s.name;
            }
        }
    }

    static void expect_prairielearn(const std::string& out)
    {
        const auto& all = students();
        json results;
        try {
            results = json::parse(out);
        } catch (const json::parse_error& error) {
            FAIL() << error.what() << "\n" << out;
        }
        ASSERT_TRUE(results.is_array()) << out;
        ASSERT_EQ(results.size(), all.size()) << out;
        for (const auto& s : all) {
            const auto r = std::ranges::find_if(results, [&](const json& e) { return e["student"] == s.name; });
            ASSERT_NE(r, results.end()) << s.name;
            ASSERT_TRUE((*r)["gradable"].is_boolean()) << r->dump();
            ASSERT_TRUE((*r)["message"].is_string()) << r->dump();
            EXPECT_EQ((*r)["gradable"], judged(s)) << s.name << ": " << r->dump();
            if (!judged(s)) {
                continue;
            }
            double points = 0;
            double max_points = 0;
            std::set<std::string> failed;
            for (const auto& t : (*r)["tests"]) {
                points += t["points"].get<double>();
                max_points += t["max_points"].get<double>();
                EXPECT_TRUE(t["output"].is_string()) << t.dump();
                if (t["points"] == 0 && t["max_points"] == 1) {
                    failed.insert(t["name"].get<std::string>());
                }
            }
            EXPECT_EQ(failed, fails_of(s)) << s.name;
            EXPECT_NEAR((*r)["score"].get<double>(), points / max_points, 1e-4) << s.name;
        }
    }

    static void expect_gradescope(const std::string& out)
    {
        const auto& all = students();
        json results;
        try {
            results = json::parse(out);
        } catch (const json::parse_error& error) {
            FAIL() << error.what() << "\n" << out;
        }
        for (const auto& s : all) {
            const std::string named = program_of(s) + ": ";
            const auto tests = std::ranges::count_if(
                results["tests"], [&](const json& t) { return t["name"].get<std::string>().starts_with(named); });
            EXPECT_EQ(tests, static_cast<long>(checker::check_names().size())) << s.name << ":\n" << out;
        }
    }

    // The page's table is the gradebook: each student's row with the CSV's
    // verdict, the headline the programs handed in.
    static void expect_html(const std::string& out)
    {
        const auto& all = students();
        std::size_t passing = 0;
        for (const auto& s : all) {
            std::string name = s.name;
            name = std::regex_replace(std::regex_replace(name, std::regex("&"), "&amp;"), std::regex("<"), "&lt;");
            name = std::regex_replace(name, std::regex(">"), "&gt;");
            const auto at = out.find("\">" + name + "</a></td>");
            ASSERT_NE(at, std::string::npos) << s.name << ":\n" << out;
            const std::string row = out.substr(at, out.find("</tr>", at) - at);
            EXPECT_THAT(row, HasSubstr("<td data-sort=\"" + std::string(s.verdict) + "\">")) << row;
            if (!s.on_roster) {
                EXPECT_THAT(row, HasSubstr("not on the roster")) << row;
            }
            EXPECT_THAT(row, HasSubstr(s.note)) << row;
            passing += std::string_view(s.verdict) == "PASS" ? 1 : 0;
        }
        EXPECT_THAT(out, HasSubstr("<h1>orphan_demo_check: " + std::to_string(passing) + " of " +
                                   std::to_string(all.size() - 1) + " programs passed, 1 missing</h1>"));
        EXPECT_THAT(out,
                    ::testing::Not(HasSubstr("<td>texts-on-pipe</td><td class=\"fail\">FAIL</td><td><pre>missing")));
    }

    static void expect_named(const std::string& out)
    {
        const auto& all = students();
        for (const auto& s : all) {
            EXPECT_THAT(out, HasSubstr(program_of(s))) << s.name;
        }
    }

    void TearDown() override
    {
        EXPECT_TRUE(left_.empty()) << "left running:\n" << checker::describe(left_);
        EXPECT_EQ(fs::file_size(folder_.dir() / "open/canary"), 0U) << "a build wrote outside its own folders";
    }

    ClassFolder folder_;
    harness::ReachableCopy checker_{ORPHAN_DEMO_CHECK_PATH};
    std::vector<pid_t> left_;
};

TEST_P(ClassForms, EveryStudentHasTheVerdictTheyEarned)
{
    if (!needs::met([&] { checker::can_run_as(std::get<1>(GetParam())); })) {
        return;
    }
    const auto finished = check_class();
    EXPECT_EQ(checker::exit_status_of(finished), 1) << "a class with a failure fails:\n" << finished.err;
    const Form form = std::get<0>(GetParam()).form;
    switch (form) {
    case Form::Csv:
        expect_csv(finished.out);
        break;
    case Form::Junit:
        expect_junit(finished.out);
        break;
    case Form::PrairieLearn:
        expect_prairielearn(finished.out);
        break;
    case Form::Gradescope:
        expect_gradescope(finished.out);
        break;
    case Form::Tap:
        expect_named(finished.out);
        break;
    case Form::Text: {
        expect_named(finished.out);
        // The compiler's errors as it wrote them, a line each, told once.
        const std::regex error("\n +orphan\\.c:[0-9]+:[0-9]+: error: [^\n]*own_pid");
        const std::string told = finished.out.substr(0, finished.out.find("\nprogram "));
        EXPECT_EQ(std::distance(std::sregex_iterator(told.begin(), told.end(), error), std::sregex_iterator()), 1)
            << told;
        EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("\\x0a"))) << finished.out;
        EXPECT_THAT(finished.out, ::testing::ContainsRegex("\ngus +0/[0-9]+ +missing "));
        EXPECT_THAT(finished.out, ::testing::ContainsRegex("\nzoë & <co> \\(not on the roster\\) +[0-9]+/"));
        break;
    }
    case Form::Html:
        expect_html(finished.out);
        break;
    }
    // The class summary, where the teacher reads it.
    const std::string& summary = form == Form::Text ? finished.out : finished.err;
    EXPECT_THAT(summary, HasSubstr("no-final-line-end  1 of ")) << summary;
    EXPECT_THAT(summary, ::testing::ContainsRegex("eve: does not build \\(cc -O2 -Wall [^\n]*own_pid")) << summary;
    EXPECT_THAT(summary, HasSubstr("gus: missing")) << summary;
    // jon's program never started: no check of the class's counts it.
    EXPECT_THAT(summary, HasSubstr("jon: FAIL, never started (cannot be started")) << summary;
}

// The imported forms as each user; the report's own forms, whose contents
// other tests hold, for the rows alone.
INSTANTIATE_TEST_SUITE_P(Imported, ClassForms,
                         ::testing::Combine(::testing::Values(FormRow{.name = "csv", .form = Form::Csv},
                                                              FormRow{.name = "junit", .form = Form::Junit},
                                                              FormRow{.name = "prairielearn",
                                                                      .form = Form::PrairieLearn}),
                                            ::testing::Values(checker::User::Root, checker::User::Nobody)),
                         checker::name_as_user<FormRow>);
INSTANTIATE_TEST_SUITE_P(Reported, ClassForms,
                         ::testing::Combine(::testing::Values(FormRow{.name = "tap", .form = Form::Tap},
                                                              FormRow{.name = "gradescope", .form = Form::Gradescope},
                                                              FormRow{.name = "text", .form = Form::Text},
                                                              FormRow{.name = "html", .form = Form::Html}),
                                            ::testing::Values(checker::User::Root)),
                         checker::name_as_user<FormRow>);

}  // namespace
