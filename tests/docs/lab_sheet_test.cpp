// SPDX-License-Identifier: MIT
// What the lab sheet and the other pages say that a reader takes as it is:
// the five texts the student's sheet gives to write a version from are the
// program's, byte for byte; each exercise says how long it takes, as the
// teacher's table of times does; and no line of prose starts with a stray
// blank, which a page shows as a broken paragraph.

#include "messages.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A format as C's printf takes it, its \n a line end.
std::string unescaped(const std::string& format)
{
    return std::regex_replace(format, std::regex(R"(\\n)"), "\n");
}

struct Sheet {
    const char* name;
    const char* path;
};

void PrintTo(const Sheet& sheet, std::ostream* os)
{
    *os << sheet.path;
}

class LabSheet : public ::testing::TestWithParam<Sheet> {};

TEST_P(LabSheet, GivesTheFiveTextsAsTheProgramWritesThem)
{
    const std::string sheet = read(GetParam().path);
    std::smatch block;
    ASSERT_TRUE(std::regex_search(sheet, block, std::regex(R"re(The five texts[^]*?```text\n([^]*?)```)re")))
        << "no block of the five texts";
    // "N  TEXT  WHAT IT IS": the text runs to the first two blanks, as no
    // text holds two.
    std::vector<std::string> given;
    std::istringstream lines(block[1].str());
    for (std::string line; std::getline(lines, line);) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(line, row, std::regex(R"(([1-5])  (.*?)(  .*)?)"))) << line;
        EXPECT_EQ(row[1].str(), std::to_string(given.size() + 1)) << "the texts in the order they are written";
        given.push_back(unescaped(row[2].str()));
    }
    using messages::kCurrentPidOpening;
    using messages::kReportOpening;
    EXPECT_THAT(given,
                ::testing::ElementsAre(std::string(kCurrentPidOpening) + "%d\n", messages::kSplitting,
                                       messages::kSleeping, std::string(kReportOpening) + "%d", messages::kParentDone));
}

TEST_P(LabSheet, EachExerciseSaysTheTimeTheTeachersTableGivesIt)
{
    const std::string teachers = read(ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md");
    std::map<std::string, std::string> table;
    const std::regex row(R"(\n\| ([0-9]+)\. [^|\n]+\| ([0-9]+) \|)");
    for (std::sregex_iterator i(teachers.begin(), teachers.end(), row), end; i != end; ++i) {
        table[(*i)[1]] = (*i)[2];
    }
    const std::string sheet = read(GetParam().path);
    std::map<std::string, std::string> said;
    const std::regex exercise(R"(\n## ([0-9]+)\. [^\n]*\n\n\*About ([0-9]+) minutes\.\*\n)");
    for (std::sregex_iterator i(sheet.begin(), sheet.end(), exercise), end; i != end; ++i) {
        said[(*i)[1]] = (*i)[2];
    }
    std::size_t exercises = 0;
    const std::regex heading(R"(\n## [0-9]+\. )");
    for (std::sregex_iterator i(sheet.begin(), sheet.end(), heading), end; i != end; ++i) {
        ++exercises;
    }
    EXPECT_EQ(table.size(), exercises) << "a row in the teacher's table for each exercise";
    EXPECT_EQ(said, table) << "each exercise opens with \"*About N minutes.*\", N as the teacher's table has it";
}

INSTANTIATE_TEST_SUITE_P(Sheets, LabSheet,
                         ::testing::Values(Sheet{.name = "Teachers", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md"},
                                           Sheet{.name = "Students",
                                                 .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-student.md"}),
                         runs::name_of_row<Sheet>);

class Prose : public ::testing::TestWithParam<Sheet> {};

// Markdown's list items go on with lines indented by two blanks or more; a
// line of prose with one blank before it is a slip.
TEST_P(Prose, NoLineStartsWithAStrayBlank)
{
    std::istringstream lines(read(GetParam().path));
    bool fenced = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        EXPECT_FALSE(!fenced && std::regex_search(line, std::regex("^ [^ ]")))
            << GetParam().path << ":" << number << ": " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Prose,
    ::testing::Values(Sheet{.name = "Readme", .path = ORPHAN_DEMO_SOURCE_DIR "/README.md"},
                      Sheet{.name = "Contributing", .path = ORPHAN_DEMO_SOURCE_DIR "/CONTRIBUTING.md"},
                      Sheet{.name = "LabSheet", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md"},
                      Sheet{.name = "StudentsSheet", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-student.md"},
                      Sheet{.name = "Worksheet", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-worksheet.md"},
                      Sheet{.name = "Teaching", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/teaching.md"},
                      Sheet{.name = "WhereItRuns", .path = ORPHAN_DEMO_SOURCE_DIR "/docs/where-it-runs.md"},
                      Sheet{.name = "Benchmark", .path = ORPHAN_DEMO_SOURCE_DIR "/bench/README.md"}),
    runs::name_of_row<Sheet>);

}  // namespace
