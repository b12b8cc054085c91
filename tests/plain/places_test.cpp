// SPDX-License-Identifier: MIT
// Every row of the list of places is run by a suite of the build, not only
// listed. A suite registers the kinds of row it runs by instantiating a test
// with them (places::rows_of<KIND>(), of typed lines with their needs); this
// reads each suite's sources, as the build compiles them, for those
// instantiations, and where the build has made the suite's program, holds
// its list of cases to them. A row whose kind no suite instantiates fails.
// The rows that only the peers workflow runs say so in their tests' names.

#include "command.hpp"
#include "harness.hpp"
#include "places.hpp"
#include "system_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A suite, and the kinds of row its sources instantiate, each with the
// source that does.
struct Suite {
    std::string workflow;
    std::string program;  // "-" where this build does not make it
    std::map<std::string, std::string> kinds;
};

std::string without_comments(const std::string& source)
{
    return std::regex_replace(source, std::regex("//[^\n]*"), "");
}

std::set<std::string> kinds_instantiated_in(const std::string& source)
{
    std::set<std::string> kinds;
    const std::regex instantiation(R"(INSTANTIATE_TEST_SUITE_P\s*\(([^;]*)\)\s*;)");
    const std::regex rows(R"(rows_of\s*<\s*places::(\w+)\s*>\s*\(\s*(?:places::Needs::(\w+))?\s*\))");
    const std::string text = without_comments(source);
    for (std::sregex_iterator i(text.begin(), text.end(), instantiation), end; i != end; ++i) {
        const std::string arguments = (*i)[1];
        for (std::sregex_iterator j(arguments.begin(), arguments.end(), rows); j != end; ++j) {
            kinds.insert((*j)[2].matched ? (*j)[1].str() + "/" + (*j)[2].str() : (*j)[1].str());
        }
    }
    return kinds;
}

// Read once, as the tests are listed: each suite's file names its workflow
// and program, then its sources, relative to tests/.
const std::vector<Suite>& suites()
{
    static const std::vector<Suite> found = [] {
        std::vector<Suite> all;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(ORPHAN_DEMO_SUITES_DIR, missing)) {
            std::ifstream in(entry.path());
            Suite suite;
            std::getline(in, suite.workflow);
            std::getline(in, suite.program);
            for (std::string source; std::getline(in, source);) {
                std::ifstream file(std::filesystem::path(ORPHAN_DEMO_SOURCE_DIR "/tests") / source);
                const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                for (const auto& kind : kinds_instantiated_in(text)) {
                    suite.kinds[kind] = "tests/" + source;
                }
            }
            all.push_back(suite);
        }
        return all;
    }();
    return found;
}

// The last part of each case's name that `program` lists: a row's name, or
// an engine's and a row's.
const std::set<std::string>& cases_of(const std::string& program)
{
    static std::map<std::string, std::set<std::string>> listed;
    if (!listed.contains(program)) {
        const auto listing =
            harness::run_command({program, "--gtest_list_tests"}, harness::environment(), std::chrono::seconds(60));
        if (harness::describe_status(listing.status) != "exited 0") {
            throw std::runtime_error(program + " --gtest_list_tests " + harness::describe_status(listing.status) +
                                     ": " + listing.err);
        }
        std::set<std::string> names;
        std::istringstream lines(listing.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  ")) {
                const std::string test = line.substr(2, line.find(' ', 2) - 2);
                names.insert(test.substr(test.rfind('/') + 1));
            }
        }
        listed[program] = names;
    }
    return listed.at(program);
}

// The names a suite gives the row's cases.
std::vector<std::string> cases_of_row(const places::Place& place)
{
    if (place.engines.empty()) {
        return {place.name};
    }
    const auto cases = places::per_engine({place});
    std::vector<std::string> names(cases.size());
    std::ranges::transform(cases, names.begin(), &places::InEngine::name);
    return names;
}

bool only_in_peers(const places::Place& place)
{
    const auto key = places::key_of(place);
    const auto in = [&](const char* workflow) {
        return std::ranges::any_of(
            suites(), [&](const Suite& suite) { return suite.workflow == workflow && suite.kinds.contains(key); });
    };
    return in("peers") && !in("dev");
}

std::string name_of(const ::testing::TestParamInfo<places::Place>& info)
{
    return std::string(info.param.name) + (only_in_peers(info.param) ? "_OnlyInThePeersWorkflow" : "");
}

class EveryRow : public ::testing::TestWithParam<places::Place> {};

TEST_P(EveryRow, IsRunByASuiteOfTheBuild)
{
    const auto& row = GetParam();
    const auto key = places::key_of(row);
    std::string run_by;
    for (const auto& suite : suites()) {
        if (!suite.kinds.contains(key)) {
            continue;
        }
        run_by += " " + suite.kinds.at(key) + " (" + suite.workflow + " workflow)";
        if (suite.program == "-") {
            continue;  // the peers workflow makes it
        }
        for (const auto& name : cases_of_row(row)) {
            EXPECT_TRUE(cases_of(suite.program).contains(name))
                << suite.kinds.at(key) << " instantiates rows of the kind " << key << ", but " << suite.program
                << " has no case named " << name;
        }
    }
    EXPECT_FALSE(run_by.empty()) << "no suite of the build runs rows of the kind " << key << ", so the row " << row.name
                                 << " is only listed";
    RecordProperty("run_by", run_by);
}

TEST(Places, RowsAreNamedOnceAndContainersNameTheirEngines)
{
    std::set<std::string> names;
    for (const auto& place : places::all()) {
        EXPECT_TRUE(names.insert(place.name).second) << "two rows are named " << place.name;
        const bool in_a_container = std::holds_alternative<places::EngineRun>(place.start) ||
                                    std::holds_alternative<places::EngineExec>(place.start) ||
                                    std::holds_alternative<places::TypedIntoContainer>(place.start) ||
                                    std::holds_alternative<places::SystemdUnit>(place.start) ||
                                    std::holds_alternative<places::SystemdScope>(place.start);
        EXPECT_EQ(!place.engines.empty(), in_a_container) << place.name << " should name its engines, and only then";
    }
}

// CONTRIBUTING.md shows a row of the list as the example of a new place:
// it must be a row that is there, typed as it is shown, sending its output
// where it says.
TEST(Places, TheContributorsExampleIsARowOfTheList)
{
    std::ifstream file(std::string(ORPHAN_DEMO_SOURCE_DIR) + "/CONTRIBUTING.md");
    ASSERT_TRUE(file.is_open());
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::smatch example;
    ASSERT_TRUE(std::regex_search(page, example, std::regex(R"re(### Adding a place[^]*?```cpp\n([^]*?)```)re")))
        << "CONTRIBUTING.md has no row in its section \"Adding a place\"";
    const std::string row = example[1];
    std::smatch name;
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(row, name, std::regex(R"re(\.name = "(\w+)")re")));
    ASSERT_TRUE(std::regex_search(row, lines, std::regex(R"re(\.lines = \{"([^"]*)"\})re")));
    const auto found = std::ranges::find_if(places::all(), [&](const auto& p) { return p.name == name[1].str(); });
    ASSERT_NE(found, places::all().end()) << "the example " << name[1] << " is not a row of the list";
    const auto& typed = places::start_of<places::TypedIntoShell>(*found);
    EXPECT_EQ(typed.lines, std::vector<std::string>{lines[1].str()});
    EXPECT_EQ(row.find("Output::NohupOut") != std::string::npos, typed.output == places::Output::NohupOut);
    // What the page says of it, as the example says it.
    std::smatch first;
    std::smatch report;
    ASSERT_TRUE(std::regex_search(row, first, std::regex(R"re(\.first = (FirstPid::\w+))re")));
    ASSERT_TRUE(std::regex_search(row, report, std::regex(R"re(\.report = (\w+))re")));
    EXPECT_EQ(::testing::PrintToString(found->first), first[1].str());
    EXPECT_EQ(::testing::PrintToString(found->report), "Report::" + report[1].str());
}

// A remedy is for a report that never comes.
TEST_P(EveryRow, HasARemedyOnlyWhereTheReportNeverComes)
{
    const auto& row = GetParam();
    EXPECT_EQ(std::string(row.remedy).empty(), row.report != places::Report::Never)
        << row.name << ": the report " << ::testing::PrintToString(row.report) << ", the remedy \"" << row.remedy
        << "\"";
}

INSTANTIATE_TEST_SUITE_P(Places, EveryRow, ::testing::ValuesIn(places::all()), name_of);

}  // namespace
