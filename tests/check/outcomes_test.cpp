// SPDX-License-Identifier: MIT
// orphan_demo_check's outcomes kept apart, as a grader meets them: a
// program that cannot be run or started still gets a report in every
// format, every check failed with a reason a learner can act on and no
// point scored; the checker's own faults (its temporary folder unusable, a
// report it cannot write) are exit status 3 and named as the grader's,
// never the learner's. A program that shows none of the behaviour, or
// one process that writes all five texts without a split, scores
// nothing. The manual page's checks are the checker's own table, both ways,
// and each rule it lists names a faulty program of the suite.

#include "checker.hpp"
#include "command.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ::testing::HasSubstr;

// What stands at the path the checker is given.
struct Unstartable {
    const char* name;
    const char* content;  // nullptr: a folder; "": an empty file
    bool exists = true;
    const char* source = nullptr;  // in the folder, a C source
    const char* because;           // what each check's reason says
    int exit_status;               // 2 for what is no program at all, 1 for a program that fails
};

void PrintTo(const Unstartable& u, std::ostream* os)
{
    *os << u.name;
}

class Operand : public ::testing::TestWithParam<Unstartable> {
protected:
    void SetUp() override
    {
        const auto& u = GetParam();
        path_ = dir_.dir() + "/submission";
        if (!u.exists) {
            return;
        }
        if (u.content == nullptr) {
            std::filesystem::create_directory(path_);
            if (u.source != nullptr) {
                std::ofstream(path_ + "/orphan.c") << u.source;
            }
            return;
        }
        std::ofstream(path_) << u.content;
        std::filesystem::permissions(path_, std::filesystem::perms::all);
    }

    harness::ReachableCopy dir_{ORPHAN_DEMO_CHECK_PATH};
    std::string path_;
};

TEST_P(Operand, GetsAReportInEveryFormatWithNoPoint)
{
    const auto& u = GetParam();
    for (const char* format : {"text", "tap", "gradescope"}) {
        const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--format", format, path_});
        EXPECT_EQ(checker::exit_status_of(finished), u.exit_status) << format << ":\n" << finished.out << finished.err;
        const std::string f = format;
        if (f == "gradescope") {
            nlohmann::json results;
            ASSERT_NO_THROW(results = nlohmann::json::parse(finished.out)) << finished.out;
            EXPECT_EQ(results["score"], 0);
            ASSERT_EQ(results["tests"].size(), checker::check_names().size()) << results.dump(2);
            for (const auto& test : results["tests"]) {
                EXPECT_EQ(test["score"], 0) << test.dump();
                EXPECT_EQ(test["max_score"], 1) << test.dump();
                EXPECT_THAT(test["output"].get<std::string>(), ::testing::ContainsRegex(u.because)) << test.dump();
            }
        } else if (f == "tap") {
            EXPECT_THAT(finished.out, HasSubstr("1.." + std::to_string(checker::check_names().size())));
            EXPECT_THAT(finished.out, ::testing::Not(::testing::ContainsRegex("(^|\n)ok "))) << finished.out;
        } else {
            const auto lines = checker::lines_of_checks(finished.out);
            for (const auto& name : checker::check_names()) {
                EXPECT_TRUE(lines.contains(name) && lines.at(name).starts_with("FAIL")) << name << "\n" << finished.out;
            }
            EXPECT_THAT(finished.out, ::testing::ContainsRegex(u.because));
            EXPECT_THAT(finished.out, HasSubstr(": FAIL"));
            // A reason of several lines, a compiler's, is read as lines.
            EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("\\x0a"))) << finished.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Unstartable, Operand,
    ::testing::Values(Unstartable{.name = "Missing",
                                  .content = "",
                                  .exists = false,
                                  .because = "cannot be run: .*No such file",
                                  .exit_status = 2},
                      // A folder is sources to build; an empty one has nothing to run.
                      Unstartable{.name = "EmptyFolder",
                                  .content = nullptr,
                                  .because = "nothing to run: the folder is empty",
                                  .exit_status = 1},
                      Unstartable{.name = "FolderThatDoesNotBuild",
                                  .content = nullptr,
                                  .source = "int main(void) { return own_pid; }\n",
                                  .because = "does not build: cc .* exited 1:",
                                  .exit_status = 1},
                      Unstartable{.name = "EmptyFile", .content = "", .because = "the file is empty", .exit_status = 1},
                      Unstartable{.name = "PythonWithNoShebang",
                                  .content = "import os\nprint('Current Process ID is :', os.getpid())\n",
                                  .because = "no #! line: .*start it with #!/usr/bin/env python3\n",
                                  .exit_status = 1},
                      // No extension to tell the language by: its words tell it.
                      Unstartable{.name = "PerlWithNoShebang",
                                  .content = "use strict;\nprint \"Current Process ID is : $$\\n\";\n",
                                  .because = "no #! line: .*start it with #!/usr/bin/env perl\n",
                                  .exit_status = 1},
                      Unstartable{.name = "ShellWithNoShebang",
                                  .content = "printf 'Current Process ID is : %d\\n' $$\n",
                                  .because = "no #! line: .*start it with #!/bin/sh\n",
                                  .exit_status = 1},
                      Unstartable{.name = "MissingInterpreter",
                                  .content = "#!/no/such/interpreter\n",
                                  .because = "names /no/such/interpreter, which is not an executable file",
                                  .exit_status = 1},
                      Unstartable{.name = "MissingInterpreterThroughEnv",
                                  .content = "#!/usr/bin/env no-such-interpreter\n",
                                  .because = "asks env for no-such-interpreter, which is not on the runs' PATH",
                                  .exit_status = 1}),
    runs::name_of_row<Unstartable>);

// A script is run as a copy in the checker's own folder; what it says of
// its own path, the learner reads as the path they handed in.
TEST(Outcomes, StandardErrorShownNamesTheScriptAsHandedIn)
{
    const harness::ReachableCopy dir(ORPHAN_DEMO_CHECK_PATH);
    const std::string script = dir.dir() + "/mine.py";
    std::ofstream(script) << "import sys\nsys.stderr.write(__file__ + ' wrote this\\n')\n";
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, script});
    EXPECT_EQ(checker::exit_status_of(finished), 1) << finished.out << finished.err;
    EXPECT_THAT(finished.out, HasSubstr("stderr:   \"" + script + " wrote this\\n\"")) << finished.out;
    EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("orphan_demo_check."))) << finished.out;
}

TEST(Outcomes, ReportThatCannotBeWrittenIsTheCheckersError)
{
    const harness::ReachableCopy program(ORPHAN_DEMO_PATH);
    const auto finished = checker::run(
        {"bash", "-c", std::string("exec ") + ORPHAN_DEMO_CHECK_PATH + " \"$1\" >/dev/full", "bash", program.path()});
    EXPECT_EQ(checker::exit_status_of(finished), 3) << finished.err;
    EXPECT_THAT(finished.err, HasSubstr("the report could not be written"));
}

TEST(Outcomes, UnusableTemporaryFolderIsTheCheckersErrorInEveryFormat)
{
    const harness::ReachableCopy program(ORPHAN_DEMO_PATH);
    auto env = harness::environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("TMPDIR="); });
    env.emplace_back("TMPDIR=/nonexistent/orphan_demo_check_test");
    for (const char* format : {"text", "gradescope"}) {
        const auto finished =
            harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--format", format, program.path()}, env, checker::kBound);
        EXPECT_EQ(checker::exit_status_of(finished), 3) << finished.out << finished.err;
        EXPECT_THAT(finished.out, ::testing::Not(HasSubstr("FAIL"))) << "nothing is the program's fault:\n"
                                                                     << finished.out;
        EXPECT_THAT(finished.out, HasSubstr("ERROR")) << finished.out;
        if (std::string(format) == "gradescope") {
            const auto results = nlohmann::json::parse(finished.out);
            EXPECT_THAT(results["output"].get<std::string>(), HasSubstr("no grade")) << results.dump(2);
        }
    }
}

TEST(Outcomes, ListOfChecksGivesEachItsRow)
{
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--list-checks"});
    EXPECT_EQ(checker::exit_status_of(finished), 0);
    EXPECT_GE(checker::check_names().size(), 12U);
    for (const char* field : {"  runs:   ", "  aspect: ", "  see:    "}) {
        std::size_t rows = 0;
        std::istringstream lines(finished.out);
        for (std::string line; std::getline(lines, line);) {
            rows += line.starts_with(field) ? 1 : 0;
        }
        EXPECT_EQ(rows, checker::check_names().size()) << field << "\n" << finished.out;
    }
}

// The manual page's CHECKS, as roff gives them: each ".TP", ".B NAME", then
// its text up to the next ".TP" or ".SH", one sentence a line, "\-" for "-".
struct Entry {
    std::string name;
    std::string text;
};

std::string unescaped(std::string line)
{
    for (std::size_t at = 0; (at = line.find("\\-", at)) != std::string::npos;) {
        line.replace(at, 2, "-");
    }
    return line;
}

std::vector<Entry> entries_of_section(const std::string& page, const std::string& section)
{
    std::vector<Entry> entries;
    std::istringstream lines(page.substr(page.find(".SH " + section)));
    std::string line;
    std::getline(lines, line);
    bool next_is_name = false;
    while (std::getline(lines, line) && !line.starts_with(".SH")) {
        if (line == ".TP") {
            next_is_name = true;
        } else if (next_is_name && line.starts_with(".B ")) {
            entries.push_back({.name = unescaped(line.substr(3)), .text = {}});
            next_is_name = false;
        } else if (!entries.empty() && !line.starts_with(".")) {
            auto& text = entries.back().text;
            text += (text.empty() ? "" : " ") + unescaped(line);
        } else if (line.starts_with(".PP")) {
            break;
        }
    }
    return entries;
}

std::string manual_page()
{
    std::ifstream file(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo_check.1.in");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The checker's table as --list-checks prints it: a name, three indented
// fields, then the manual text, indented.
std::vector<Entry> listed_checks()
{
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--list-checks"});
    std::vector<Entry> entries;
    std::istringstream lines(finished.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            entries.push_back({.name = line, .text = {}});
        } else if (!entries.empty() && line.starts_with("  ") && line.find(':') > 8) {
            entries.back().text = line.substr(2);
        }
    }
    return entries;
}

TEST(ManualPage, ChecksAreTheCheckersTableBothWays)
{
    const auto page = entries_of_section(manual_page(), "CHECKS");
    const auto table = listed_checks();
    ASSERT_EQ(page.size(), table.size()) << "the page and --list-checks should have the same checks";
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(page[i].name, table[i].name) << "check " << i + 1;
        EXPECT_EQ(page[i].text, table[i].text) << table[i].name;
    }
}

// What each check measures and what each measure needs, as --list-checks
// prints it under "needs:".
TEST(ManualPage, MeasuresAreTheCheckersTableBothWays)
{
    const auto page = entries_of_section(manual_page(), "MEASURES");
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--list-checks"});
    std::vector<Entry> table;
    std::istringstream lines(finished.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            table.push_back({.name = line, .text = {}});
        } else if (!table.empty() && line.starts_with("  needs:  ")) {
            table.back().text = line.substr(std::string_view("  needs:  ").size());
        }
    }
    ASSERT_EQ(page.size(), table.size()) << "the page and --list-checks should have the same checks";
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(page[i].name, table[i].name) << "check " << i + 1;
        EXPECT_FALSE(table[i].text.empty()) << table[i].name << " says nothing of what it measures";
        EXPECT_EQ(page[i].text, table[i].text) << table[i].name;
    }
}

TEST(ManualPage, EachRuleNamesItsChecksAndFaultyProgramsThatExist)
{
    const auto rules = entries_of_section(manual_page(), "RULES JUDGED");
    std::set<std::string> judged;
    for (const auto& rule : rules) {
        std::istringstream names(rule.name);
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            EXPECT_THAT(checker::check_names(), ::testing::Contains(name)) << "the rules name a check not in the table";
            judged.insert(name);
        }
        const auto by = rule.text.find("Failed alone by: ");
        ASSERT_NE(by, std::string::npos) << rule.name;
        // "Failed alone by: a, b; c with --option.": each part's first word.
        std::string programs = rule.text.substr(by + std::string_view("Failed alone by: ").size());
        std::ranges::replace(programs, ';', ',');
        std::istringstream parts(programs);
        for (std::string part; std::getline(parts, part, ',');) {
            part.erase(0, part.find_first_not_of(' '));
            const std::string program = part.substr(0, part.find_first_of(" ."));
            EXPECT_TRUE(std::filesystem::exists(ORPHAN_DEMO_SOURCE_DIR "/tests/check/faulty/" + program + ".cpp"))
                << program << ", named for " << rule.name;
        }
    }
    for (const auto& name : checker::check_names()) {
        EXPECT_TRUE(judged.contains(name)) << "no rule of the page names " << name;
    }
}

// Programs that show none of the behaviour: each check passes only on
// evidence of what it names, so they score nothing.
struct Empty {
    const char* name;
    const char* script;  // the program, a shell script; nullptr: a copy of true
};

void PrintTo(const Empty& e, std::ostream* os)
{
    *os << e.name;
}

class ShowsNothing : public ::testing::TestWithParam<Empty> {
protected:
    void SetUp() override
    {
        path_ = dir_.dir() + "/submission";
        if (GetParam().script == nullptr) {
            std::filesystem::copy_file("/bin/true", path_);
        } else {
            std::ofstream(path_) << GetParam().script;
        }
        std::filesystem::permissions(path_, std::filesystem::perms::all);
    }

    harness::ReachableCopy dir_{ORPHAN_DEMO_CHECK_PATH};
    std::string path_;
};

TEST_P(ShowsNothing, PassesNoCheck)
{
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--trusted", path_});
    EXPECT_EQ(checker::exit_status_of(finished), 1) << finished.out << finished.err;
    const auto lines = checker::lines_of_checks(finished.out);
    for (const auto& name : checker::check_names()) {
        EXPECT_TRUE(lines.contains(name) && lines.at(name).starts_with("FAIL")) << name << "\n" << finished.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ShowsNothing,
                         ::testing::Values(Empty{.name = "CopyOfTrue", .script = nullptr},
                                           Empty{.name = "SilentScript", .script = "#!/bin/sh\nexit 0\n"},
                                           Empty{.name = "FirstMessageOnly",
                                                 .script = "#!/bin/sh\nprintf 'Current Process ID is : %d\\n' $$\n"},
                                           // The same from a shell, whose sleep is a program it
                                           // starts, not a split of its own.
                                           Empty{.name = "OneShellWritesAll", .script = R"(#!/bin/sh
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
printf 'Parent Process Completed ...Child Process is Sleeping ...'
sleep 5
printf "\nOrphan Child's Parent ID : %d" $PPID
)"},
                                           // The five texts in a right order, the pause, no split.
                                           Empty{.name = "OneProcessWritesAll", .script = R"(#!/usr/bin/env python3
import os
import time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
print("Parent Process Completed ...", end="")
print("Child Process is Sleeping ...", end="", flush=True)
time.sleep(5)
print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
)"}),
                         runs::name_of_row<Empty>);

}  // namespace
