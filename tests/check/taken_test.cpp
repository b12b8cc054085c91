// SPDX-License-Identifier: MIT
// What the checker took to run from a submission folder, and why, told in
// every form, by the built orphan_demo_check run from outside on a folder
// of the test's own: a Makefile that makes one executable, two with one
// named orphan_demo, two with none so named; a C source alone, C++ and C
// sources together; a script alone, two scripts; an executable alone.
// Each is judged (it passes), and each form tells the same note: the text
// form as its first line, before the checks; TAP as a comment before its
// tests; CSV (as Python's csv module reads it) and HTML (as Python's HTML
// parser reads it, the table's cell and the note above the checks) in the
// note; JUnit (as Python's XML parser reads it) as the testsuite's
// property "note"; Gradescope in its top-level output; PrairieLearn in
// its message. Each alone, and all in one class, where each student's
// note is told as theirs. The manual page's PROGRAM TAKEN states the same
// table.

#include "checker.hpp"
#include "harness.hpp"
#include "manual_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

struct File {
    const char* path;
    std::string text;  // or, where empty, a copy of `from`
    const char* from = "";
    bool executable = false;
};

struct Folder {
    const char* name;
    const char* row;  // the manual page's name for it
    std::vector<File> files;
    const char* how;   // what was built or run
    const char* took;  // the program taken
    const char* why;
    const char* also = "";  // what else was chosen
};

void PrintTo(const Folder& folder, std::ostream* os)
{
    *os << folder.name;
}

// The note every form must tell of it.
std::string note_of(const Folder& folder)
{
    return std::string(folder.how) + ": took " + folder.took + ", " + folder.why +
           (*folder.also == '\0' ? "" : "; " + std::string(folder.also));
}

// A Makefile whose first target makes the learner's program as `program`,
// and, where `helper` is given, a script of that name beside it.
std::string makefile(const std::string& program, const std::string& helper = {})
{
    std::string text = "all: " + program + (helper.empty() ? "" : " " + helper) + "\n\n" + program +
                       ": orphan.cpp\n\tc++ -o " + program + " orphan.cpp\n";
    if (!helper.empty()) {
        text += "\n" + helper + ":\n\tprintf '#!/bin/sh\\necho " + helper + "\\n' > " + helper + " && chmod +x " +
                helper + "\n";
    }
    return text;
}

const std::vector<Folder>& folders()
{
    static const File cxx{.path = "orphan.cpp", .text = {}, .from = ORPHAN_DEMO_SOURCE_DIR "/src/orphan_demo.cpp"};
    static const std::vector<Folder> all = {
        {.name = "MakefileMakingLab3",
         .row = "a Makefile that makes lab3",
         .files = {cxx, {.path = "Makefile", .text = makefile("lab3")}},
         .how = "built with make",
         .took = "lab3",
         .why = "the one executable it made"},
        {.name = "MakefileMakingOrphanDemoAndAHelper",
         .row = "a Makefile that makes orphan_demo and helper",
         .files = {cxx, {.path = "Makefile", .text = makefile("orphan_demo", "helper")}},
         .how = "built with make",
         .took = "orphan_demo",
         .why = "as it is named orphan_demo, of the executables it made: helper, orphan_demo"},
        {.name = "MakefileMakingLab3AndATool",
         .row = "a Makefile that makes lab3 and tool",
         .files = {cxx, {.path = "Makefile", .text = makefile("lab3", "tool")}},
         .how = "built with make",
         .took = "lab3",
         .why = "the first by name, as none is named orphan_demo, of the executables it made: lab3, tool"},
        {.name = "LoneCSource",
         .row = "a C source, orphan.c",
         .files = {{.path = "orphan.c",
                    .text = {},
                    .from = ORPHAN_DEMO_SOURCE_DIR "/tests/check/independent/orphan_write.c"}},
         .how = "built with cc -O2 -Wall -o orphan_demo orphan.c",
         .took = "orphan_demo",
         .why = "the one executable it made"},
        {.name = "CxxAndCSources",
         .row = "C++ and C sources, orphan.cpp and helper.c",
         .files = {cxx, {.path = "helper.c", .text = "int helper(void) { return 0; }\n"}},
         .how = "built with c++ -O2 -Wall -o orphan_demo orphan.cpp",
         .took = "orphan_demo",
         .why = "the one executable it made",
         .also = "C++ and C sources both: built the C++ ones"},
        {.name = "LoneScript",
         .row = "a script, orphan.py",
         .files = {{.path = "orphan.py",
                    .text = {},
                    .from = ORPHAN_DEMO_SOURCE_DIR "/tests/check/independent/orphan.py"}},
         .how = "run by python3",
         .took = "orphan.py",
         .why = "the one script in the folder"},
        {.name = "TwoScripts",
         .row = "scripts orphan_demo.py and helper.py",
         .files = {{.path = "orphan_demo.py",
                    .text = {},
                    .from = ORPHAN_DEMO_SOURCE_DIR "/tests/check/independent/orphan.py"},
                   {.path = "helper.py", .text = "print('helper')\n"}},
         .how = "run by python3",
         .took = "orphan_demo.py",
         .why = "as it is named orphan_demo, of the scripts in the folder: helper.py, orphan_demo.py"},
        {.name = "LoneExecutable",
         .row = "an executable, lab3",
         .files = {{.path = "lab3", .text = {}, .from = ORPHAN_DEMO_PATH, .executable = true}},
         .how = "run as handed in",
         .took = "lab3",
         .why = "the one executable in the folder"},
    };
    return all;
}

constexpr const char* kCsvReader = R"(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    print(json.dumps(list(csv.DictReader(f, strict=True))))
)";

// Each testsuite's name, and its properties by name.
constexpr const char* kJunitReader = R"(
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(json.dumps([{"name": s.get("name"), "properties": {p.get("name"): p.get("value") for p in s.iter("property")}}
                  for s in root.iter("testsuite")]))
)";

// The text of each <p class="note">, and the cells of each row of the
// class's table.
constexpr const char* kHtmlReader = R"(
import json, sys
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__()
        self.notes, self.rows, self.cells, self.table, self.within, self.text = [], [], [], None, None, ""
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.table = a.get("id")
        if tag == "tr" and self.table == "programs":
            self.cells = []
        if (tag == "p" and a.get("class") == "note") or (tag == "td" and self.table == "programs"):
            self.within, self.text = tag, ""
    def handle_endtag(self, tag):
        if tag == self.within:
            (self.notes if tag == "p" else self.cells).append(self.text)
            self.within = None
        if tag == "tr" and self.table == "programs" and self.cells:
            self.rows.append(self.cells)
        if tag == "table":
            self.table = None
    def handle_data(self, data):
        if self.within:
            self.text += data
r = Reader()
r.feed(open(sys.argv[1], encoding="utf-8").read())
print(json.dumps({"notes": r.notes, "rows": r.rows}))
)";

const std::vector<const char*>& forms()
{
    static const std::vector<const char*> all = {"text", "tap", "csv", "junit", "gradescope", "prairielearn", "html"};
    return all;
}

// The lines of `text`, in order.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "NAME: REST" split at its first ": ", where a class names the student.
std::pair<std::string, std::string> named(const std::string& line)
{
    const auto colon = line.find(": ");
    return colon == std::string::npos ? std::pair{std::string(), line}
                                      : std::pair{line.substr(0, colon), line.substr(colon + 2)};
}

// The text form's note: a line right after the student's heading, or, for
// one program, its first line.
std::map<std::string, std::string> told_in_text(const std::string& out, bool in_class)
{
    std::map<std::string, std::string> told;
    const auto lines = lines_of(out);
    if (!in_class) {
        told["lab"] = lines.empty() ? "" : lines.front();
        return told;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with("== ")) {
            told[lines[i].substr(3)] = lines[i + 1];
        }
    }
    return told;
}

// TAP's: a comment right before the student's first test.
std::map<std::string, std::string> told_in_tap(const std::string& out, bool in_class)
{
    static const std::regex test(R"(^(ok|not ok) \d+ - (.*)$)");
    std::map<std::string, std::string> told;
    const auto lines = lines_of(out);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch m;
        if (!lines[i].starts_with("# ") || !std::regex_match(lines[i + 1], m, test)) {
            continue;
        }
        const auto [student, note] = named(lines[i].substr(2));
        if (!in_class) {
            told["lab"] = lines[i].substr(2);
        } else if (student == named(m[2].str()).first) {
            told[student] = note;
        }
    }
    return told;
}

// Gradescope's: the top-level output, a line a student in a class.
std::map<std::string, std::string> told_in_gradescope(const std::string& out, bool in_class)
{
    std::map<std::string, std::string> told;
    for (const auto& line : lines_of(json::parse(out).value("output", ""))) {
        const auto [student, note] = named(line);
        told[in_class ? student : "lab"] = in_class ? note : line;
    }
    return told;
}

// PrairieLearn's: its message, after the verdict.
std::map<std::string, std::string> told_in_prairielearn(const std::string& out, bool in_class)
{
    std::map<std::string, std::string> told;
    const json results = json::parse(out);
    for (const auto& one : in_class ? results : json::array({results})) {
        const std::string message = one.value("message", "");
        EXPECT_EQ(one["gradable"], true) << message;
        const auto after = message.find(": PASS; ");
        told[one.value("student", "lab")] = after == std::string::npos ? "" : message.substr(after + 8);
    }
    return told;
}

// A folder of the test's own, with hand-ins laid in it.
class Laid {
public:
    // Hand-in `folder`, as the folder `name` in it.
    [[nodiscard]] fs::path lay(const Folder& folder, const std::string& name) const
    {
        fs::path hand_in = own_.dir() / name;
        fs::create_directory(hand_in);
        for (const File& file : folder.files) {
            const fs::path at = hand_in / file.path;
            if (file.text.empty()) {
                fs::copy_file(file.from, at);
            } else {
                std::ofstream(at, std::ios::binary) << file.text;
            }
            fs::permissions(at,
                            (file.executable ? fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec
                                             : fs::perms::none) |
                                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
        }
        return hand_in;
    }

    // What a Python reader makes of `text`, as JSON.
    [[nodiscard]] json read_with_python(const std::string& text, const char* script) const
    {
        const fs::path file = own_.dir() / "out";
        std::ofstream(file, std::ios::binary) << text;
        const auto read = checker::run({"python3", "-c", script, file.string()});
        EXPECT_EQ(checker::exit_status_of(read), 0) << read.err << "\nof:\n" << text;
        json read_as = json::parse(read.out, nullptr, false);
        if (read_as.is_discarded()) {
            ADD_FAILURE() << "not JSON: " << read.out;
            return json::array();
        }
        return read_as;
    }

    // The note each student's entry tells in `form`, by student, read where
    // the form puts it; a program alone is "lab".
    [[nodiscard]] std::map<std::string, std::string> notes_told(const std::string& form, const std::string& out,
                                                                bool in_class) const
    {
        if (form == "text") {
            return told_in_text(out, in_class);
        }
        if (form == "tap") {
            return told_in_tap(out, in_class);
        }
        if (form == "gradescope") {
            return told_in_gradescope(out, in_class);
        }
        if (form == "prairielearn") {
            return told_in_prairielearn(out, in_class);
        }
        std::map<std::string, std::string> told;
        if (form == "csv") {
            for (const auto& row : read_with_python(out, kCsvReader)) {
                told[row["student"].get<std::string>()] = row["note"].get<std::string>();
            }
        } else if (form == "junit") {
            for (const auto& suite : read_with_python(out, kJunitReader)) {
                told[suite["name"].get<std::string>()] = suite["properties"].value("note", "");
            }
        } else if (form == "html") {
            const json page = read_with_python(out, kHtmlReader);
            for (std::size_t i = 0; i < page["rows"].size(); ++i) {
                const auto& cells = page["rows"][i];
                const std::string note = cells.back().get<std::string>();
                told[cells.front().get<std::string>()] = note;
                EXPECT_TRUE(i < page["notes"].size() && page["notes"][i] == note)
                    << "the note above the checks too: " << page["notes"].dump();
            }
        } else {
            ADD_FAILURE() << "no reader of " << form;
        }
        return told;
    }

private:
    checker::OwnFolder own_{"orphan_demo_taken"};
};

class TakenToRun : public ::testing::TestWithParam<std::tuple<Folder, const char*>> {};

TEST_P(TakenToRun, EveryFormTellsWhichProgramWasTakenAndWhy)
{
    const auto& [folder, form] = GetParam();
    const Laid laid;
    const fs::path hand_in = laid.lay(folder, "lab");
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--format", form, hand_in.string()});
    SCOPED_TRACE(std::string(form) + ":\n" + finished.out + finished.err);
    ASSERT_EQ(checker::exit_status_of(finished), 0) << "judged, and it passes";
    const std::map<std::string, std::string> expected = {{"lab", note_of(folder)}};
    EXPECT_EQ(laid.notes_told(form, finished.out, false), expected);
    // Whatever the form, the name taken and the reason are in it.
    EXPECT_THAT(finished.out, HasSubstr(std::string("took ") + folder.took + ", " + folder.why));
    if (std::string_view(form) == "text") {
        EXPECT_EQ(checker::lines_of_checks(finished.out).size(), checker::check_names().size())
            << "every check after the note";
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TakenToRun,
                         ::testing::Combine(::testing::ValuesIn(folders()), ::testing::ValuesIn(forms())),
                         [](const ::testing::TestParamInfo<std::tuple<Folder, const char*>>& row) {
                             return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param);
                         });

// Every folder of the table in one class: each student's own note, named.
class TakenInAClass : public ::testing::TestWithParam<const char*> {};

TEST_P(TakenInAClass, EachStudentsNoteIsTheirs)
{
    const char* form = GetParam();
    const Laid laid;
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", "8", "--format", form};
    std::map<std::string, std::string> expected;
    for (const Folder& folder : folders()) {
        argv.push_back(laid.lay(folder, folder.name).string());
        expected[folder.name] = note_of(folder);
    }
    const auto finished = checker::run(argv, checker::kClassBound);
    SCOPED_TRACE(std::string(form) + ":\n" + finished.out + finished.err);
    ASSERT_EQ(checker::exit_status_of(finished), 0) << "each judged, and each passes";
    EXPECT_EQ(laid.notes_told(form, finished.out, true), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, TakenInAClass, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

TEST(ManualPage, ProgramTakenIsTheTableBothWays)
{
    std::map<std::string, std::map<std::string, std::string>> table;
    for (const Folder& folder : folders()) {
        auto& row = table[folder.row];
        row = {{"how", folder.how}, {"took", folder.took}, {"why", folder.why}};
        if (*folder.also != '\0') {
            row["also"] = folder.also;
        }
    }
    EXPECT_EQ(manual::page_table("PROGRAM TAKEN"), table);
}

}  // namespace
