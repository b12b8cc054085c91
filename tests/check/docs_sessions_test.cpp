// SPDX-License-Identifier: MIT
// The sessions of orphan_demo_check that the README, the teacher's page and
// the lab sheets show, typed into bash as shown, in a folder laid out as the
// docs describe it (docs_blocks.hpp). Proved here: each block has its
// marker, so the docs-blocks target writes it, and is what that command
// writes now, process IDs, times and temporary folders aside (a count or a
// check's name left stale fails); each document shows the sessions it must;
// and each number of checks the prose states is the one --list-checks gives.

#include "checker.hpp"
#include "docs/terminal_sessions.hpp"
#include "docs_blocks.hpp"
#include "runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Document {
    const char* name;
    const char* path;
    // The commands it must show, each the opening line of a block.
    std::vector<std::string> must_show;
};

void PrintTo(const Document& document, std::ostream* os)
{
    *os << document.path;
}

// The HTML page shown by its class's table.
constexpr const char* kHtmlTable = "orphan_demo_check --format html --jobs 8 submissions/*/orphan_demo | sed -n "
                                   "'/<table class=\"sortable\"/,/<.table>/p'";

class CheckerInTheDocs : public ::testing::TestWithParam<Document> {};

TEST_P(CheckerInTheDocs, EachSessionIsWhatTheCommandWrites)
{
    const auto marked = docs_blocks::marked_in(docs_blocks::read_lines(GetParam().path));
    // A block with no marker is one the target does not write.
    for (const auto& s : sessions::sessions_in_markdown(GetParam().path)) {
        if (sessions::shows_the_checker(s)) {
            EXPECT_TRUE(std::ranges::any_of(marked, [&](const docs_blocks::Marked& m) { return m.block == s.block; }))
                << "no \"" << docs_blocks::kMarkerOpening << "COMMAND" << docs_blocks::kMarkerClosing
                << "\" on the line before the block:\n"
                << s.block;
        }
    }
    for (const auto& command : GetParam().must_show) {
        EXPECT_TRUE(std::ranges::any_of(marked, [&](const docs_blocks::Marked& m) { return m.command == command; }))
            << "no block of \"" << command << "\"";
    }
    const docs_blocks::Folder folder;
    for (const auto& m : marked) {
        const auto written = docs_blocks::block_of(m.command, folder.typed(m.command));
        EXPECT_EQ(docs_blocks::masked(m.block), docs_blocks::masked(written))
            << GetParam().path << ", line " << m.first_line + 1 << ": the block of \"" << m.command
            << "\" is not what it writes now (cmake --build --preset dev --target docs-blocks writes it anew):\n"
            << written;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CheckerInTheDocs,
    ::testing::Values(Document{.name = "Readme",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/README.md",
                               .must_show = {"orphan_demo_check build/orphan_demo"}},
                      Document{.name = "TeachersPage",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/teaching.md",
                               .must_show = {"orphan_demo_check --jobs 8 submissions/*/orphan_demo",
                                             "orphan_demo_check --jobs 8 --roster roster.txt --format csv export/*",
                                             "orphan_demo_check --format junit export/cy",
                                             "orphan_demo_check --format prairielearn export/eve",
                                             "prove --exec 'orphan_demo_check --format tap' submissions/*/orphan_demo",
                                             "orphan_demo_check --format gradescope submissions/cy/orphan_demo",
                                             kHtmlTable}},
                      Document{.name = "LabSheet",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md",
                               .must_show = {"orphan_demo_check ./mine"}},
                      Document{.name = "StudentsSheet",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-student.md",
                               .must_show = {"orphan_demo_check ./mine"}}),
    runs::name_of_row<Document>);

// Two blocks of one command that masking must tell apart, or not: what
// differs from run to run is masked, a count or a check's name never.
struct TwoRuns {
    const char* name;
    const char* shown;
    const char* written;
    bool alike;
};

void PrintTo(const TwoRuns& runs, std::ostream* os)
{
    *os << runs.name;
}

class MaskedBlocks : public ::testing::TestWithParam<TwoRuns> {};

TEST_P(MaskedBlocks, DifferOnlyInWhatRunsChange)
{
    const auto& p = GetParam();
    if (p.alike) {
        EXPECT_EQ(docs_blocks::masked(p.shown), docs_blocks::masked(p.written));
    } else {
        EXPECT_NE(docs_blocks::masked(p.shown), docs_blocks::masked(p.written));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masking, MaskedBlocks,
    ::testing::Values(
        TwoRuns{.name = "Seconds",
                .shown = "14 of 14 checks passed (5.1 s): PASS",
                .written = "14 of 14 checks passed (12.0 s): PASS",
                .alike = true},
        TwoRuns{.name = "CountOfPassed",
                .shown = "13 of 14 checks passed (5.1 s): PASS",
                .written = "14 of 14 checks passed (5.1 s): PASS",
                .alike = false},
        TwoRuns{.name = "CountOfChecks",
                .shown = "14 of 14 checks passed (5.1 s): PASS",
                .written = "15 of 15 checks passed (5.1 s): PASS",
                .alike = false},
        TwoRuns{.name = "CheckName", .shown = "ok   stdin-unread", .written = "ok   stdin-untouched", .alike = false},
        TwoRuns{.name = "ScoreInARow", .shown = "ada,14,14,PASS,,", .written = "ada,13,14,PASS,,", .alike = false},
        TwoRuns{
            .name = "TapTestNumber", .shown = "  Failed test:  12", .written = "  Failed test:  11", .alike = false},
        TwoRuns{.name = "Pids",
                .shown = R"(seen:     "Current Process ID is : 3\n[ Forking Child Process ... ] \n)",
                .written = R"(seen:     "Current Process ID is : 4711\n[ Forking Child Process ... ] \n)",
                .alike = true},
        TwoRuns{.name = "PidInJunit",
                .shown = "Orphan Child&apos;s Parent ID : 2&quot;",
                .written = "Orphan Child&apos;s Parent ID : 1&quot;",
                .alike = true},
        TwoRuns{.name = "TemporaryFolder",
                .shown = "/tmp/orphan_demo_docs.AbC123/mine",
                .written = "/tmp/orphan_demo_docs.xYz789/mine",
                .alike = true},
        TwoRuns{
            .name = "ProveTimes",
            .shown = "Files=3, Tests=42, 16 wallclock secs ( 0.02 usr  0.00 sys +  0.38 cusr  0.80 csys =  1.20 CPU)",
            .written = "Files=3, Tests=42,  6 wallclock secs ( 0.10 usr  0.01 sys + 10.38 cusr  0.80 csys = 11.29 CPU)",
            .alike = true},
        TwoRuns{.name = "ProveCount",
                .shown = "Files=3, Tests=42, 16 wallclock secs",
                .written = "Files=3, Tests=39, 16 wallclock secs",
                .alike = false},
        TwoRuns{.name = "Race",
                .shown = R"(] \nParent Process Completed ...\nChild Process is Sleeping ...\nOrphan)",
                .written = R"(] \nChild Process is Sleeping ...Parent Process Completed ...\n\nOrphan)",
                .alike = true},
        TwoRuns{.name = "Text",
                .shown = R"(Parent Process Completed ...\nChild)",
                .written = R"(Parent Process Completed ..\nChild)",
                .alike = false}),
    runs::name_of_row<TwoRuns>);

// What a number in the prose counts, by the checker's own list of checks.
enum class Count {
    Checks,        // every check
    ChecksButOne,  // every check but the one a faulty program fails
    TextChecks,    // the checks of the texts, one a way of writing them
    PositionOf,    // where `check` stands in the list, from 1, as TAP numbers it
};

struct Stated {
    const char* name;
    const char* path;
    // The words that state it, the number in the one group.
    const char* words;
    Count count;
    const char* check = "";
};

void PrintTo(const Stated& stated, std::ostream* os)
{
    *os << stated.path << ": " << stated.words;
}

// "three" as 3, "12" as 12; -1 where it is neither.
int number_in(const std::string& word)
{
    static const std::vector<std::string> words = {
        "zero",     "one",     "two",     "three",     "four",     "five",     "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
    if (!word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::stoi(word);
    }
    auto lower = word;
    std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = std::ranges::find(words, lower);
    return at == words.end() ? -1 : static_cast<int>(at - words.begin());
}

int counted(const Stated& stated)
{
    const auto& names = checker::check_names();
    switch (stated.count) {
    case Count::Checks:
        return static_cast<int>(names.size());
    case Count::ChecksButOne:
        return static_cast<int>(names.size()) - 1;
    case Count::TextChecks:
        return static_cast<int>(
            std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("texts-on-"); }));
    case Count::PositionOf:
        const auto at = std::ranges::find(names, stated.check);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin()) + 1;
    }
    return -1;
}

// The document's prose, its fenced blocks left out, a paragraph a line.
std::string prose_of(const std::string& path)
{
    std::string prose;
    bool fenced = false;
    for (const auto& line : docs_blocks::read_lines(path)) {
        if (line.starts_with("```")) {
            fenced = !fenced;
        } else if (!fenced) {
            prose += (line.empty() ? "\n" : " ") + line;
        }
    }
    return prose;
}

class CountsInTheDocs : public ::testing::TestWithParam<Stated> {};

TEST_P(CountsInTheDocs, AreTheChecksList)
{
    const std::regex words(GetParam().words);
    const auto prose = prose_of(GetParam().path);
    int stated = 0;
    for (auto m = std::sregex_iterator(prose.begin(), prose.end(), words); m != std::sregex_iterator(); ++m) {
        ++stated;
        EXPECT_EQ(number_in((*m)[1]), counted(GetParam()))
            << GetParam().path << " says \"" << m->str() << "\"; orphan_demo_check --list-checks says otherwise";
    }
    EXPECT_GT(stated, 0) << GetParam().path << " no longer says \"" << GetParam().words << "\": change this row";
}

#define DOCS ORPHAN_DEMO_SOURCE_DIR "/docs/"

constexpr std::array kStated = {
    Stated{.name = "TeachersPageTextChecks",
           .path = DOCS "teaching.md",
           .words = R"(fails the (\w+) text checks)",
           .count = Count::TextChecks},
    Stated{.name = "LabSheetTextChecks",
           .path = DOCS "lab.md",
           .words = R"(fails the (\w+) text checks)",
           .count = Count::TextChecks},
    Stated{.name = "ContributingTextChecks",
           .path = ORPHAN_DEMO_SOURCE_DIR "/CONTRIBUTING.md",
           .words = R"(the (\w+) text checks)",
           .count = Count::TextChecks},
    Stated{.name = "TeachersPagePointsOfAFaultyOne",
           .path = DOCS "teaching.md",
           .words = R"(give (\w+) of \w+ points)",
           .count = Count::ChecksButOne},
    Stated{.name = "TeachersPagePoints",
           .path = DOCS "teaching.md",
           .words = R"(give \w+ of (\w+) points)",
           .count = Count::Checks},
    Stated{.name = "TeachersPageTapNumber",
           .path = DOCS "teaching.md",
           .words = R"(\(test (\w+) is `no-final-line-end`\))",
           .count = Count::PositionOf,
           .check = "no-final-line-end"},
};

INSTANTIATE_TEST_SUITE_P(Prose, CountsInTheDocs, ::testing::ValuesIn(kStated), runs::name_of_row<Stated>);

// A number of checks in the prose ("three text checks", "14 checks") that
// no row above holds would go stale unseen.
TEST(CountsOfChecks, EachIsHeldByARow)
{
    const std::regex number_of_checks(R"(\b(\w+) (text |[a-z]+-[a-z-]+ )?checks\b)");
    for (const std::string path : {ORPHAN_DEMO_SOURCE_DIR "/README.md", ORPHAN_DEMO_SOURCE_DIR "/CONTRIBUTING.md",
                                   DOCS "teaching.md", DOCS "lab.md", DOCS "lab-student.md", DOCS "lab-worksheet.md"}) {
        const auto prose = prose_of(path);
        // Where the rows of this document state a number.
        std::vector<std::pair<long, long>> held;
        for (const auto& stated : kStated) {
            if (stated.path != path) {
                continue;
            }
            const std::regex words(stated.words);
            for (auto m = std::sregex_iterator(prose.begin(), prose.end(), words); m != std::sregex_iterator(); ++m) {
                held.emplace_back(m->position(), m->position() + m->length());
            }
        }
        for (auto m = std::sregex_iterator(prose.begin(), prose.end(), number_of_checks); m != std::sregex_iterator();
             ++m) {
            if (number_in((*m)[1]) < 0) {
                continue;
            }
            const long from = m->position();
            const long to = from + m->length();
            EXPECT_TRUE(
                std::ranges::any_of(held, [&](const auto& span) { return span.first < to && from < span.second; }))
                << path << " says \"" << m->str() << "\", which no row of CountsInTheDocs holds to --list-checks";
        }
    }
}

}  // namespace
