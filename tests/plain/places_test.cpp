// SPDX-License-Identifier: MIT
// Every row of the list of places is run by a suite of the build, not only
// listed. A suite registers the kinds of row it runs by instantiating a test
// with them (places::rows_of<KIND>(), of typed lines with their needs); this
// reads each suite's sources, as the build compiles them, for those
// instantiations. A row whose kind no suite instantiates fails. The rows
// that only the peers workflow runs say so in their tests' names.

#include "places.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// The kinds of row each workflow's suites instantiate, and in which file.
using Registered = std::map<std::string, std::map<std::string, std::string>>;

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

// Read once, as the tests are listed: each suite's file names its workflow,
// then its sources, relative to tests/.
const Registered& registered()
{
    static const Registered found = [] {
        Registered kinds;
        std::error_code missing;
        for (const auto& suite : std::filesystem::directory_iterator(ORPHAN_DEMO_SUITES_DIR, missing)) {
            std::ifstream in(suite.path());
            std::string workflow;
            std::getline(in, workflow);
            for (std::string source; std::getline(in, source);) {
                const std::filesystem::path path =
                    source.starts_with('/') ? std::filesystem::path(source)
                                            : std::filesystem::path(ORPHAN_DEMO_SOURCE_DIR "/tests") / source;
                std::ifstream file(path);
                const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                for (const auto& kind : kinds_instantiated_in(text)) {
                    kinds[workflow][kind] = "tests/" + source;
                }
            }
        }
        return kinds;
    }();
    return found;
}

bool only_in_peers(const places::Place& place)
{
    const auto key = places::key_of(place);
    const auto& kinds = registered();
    const auto in = [&](const char* workflow) { return kinds.contains(workflow) && kinds.at(workflow).contains(key); };
    return in("peers") && !in("dev");
}

std::string name_of(const ::testing::TestParamInfo<places::Place>& info)
{
    return std::string(info.param.name) + (only_in_peers(info.param) ? "_OnlyInThePeersWorkflow" : "");
}

class EveryRow : public ::testing::TestWithParam<places::Place> {};

TEST_P(EveryRow, IsRunByASuiteOfTheBuild)
{
    const auto key = places::key_of(GetParam());
    std::string suites;
    for (const auto& [workflow, kinds] : registered()) {
        if (kinds.contains(key)) {
            suites += " " + kinds.at(key) + " (" + workflow + " workflow)";
        }
    }
    EXPECT_FALSE(suites.empty()) << "no suite of the build runs rows of the kind " << key << ", so the row "
                                 << GetParam().name << " is only listed";
    RecordProperty("run_by", suites);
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

INSTANTIATE_TEST_SUITE_P(Places, EveryRow, ::testing::ValuesIn(places::all()), name_of);

}  // namespace
