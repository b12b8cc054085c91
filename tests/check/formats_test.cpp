// SPDX-License-Identifier: MIT
// orphan_demo_check's forms for graders, read by what reads them: its TAP
// by Debian's prove (perl's TAP harness), its Gradescope results.json by a
// JSON library. Proved here: for orphan_demo prove passes and every check
// is a passing test, and the results give full marks; for a version with a
// line end after message 5, prove fails on exactly the test of that check,
// and the results give it no marks and say why, the others full marks.

#include "checker.hpp"
#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

struct Graded {
    const char* name;
    const char* path;
    // The checks it fails, by name; none for a right program.
    std::set<std::string> fails;
};

void PrintTo(const Graded& graded, std::ostream* os)
{
    *os << graded.name;
}

// The name of a check from a TAP test line as prove -v echoes it:
// "ok 3 - caller-goes-on", "not ok 12 - no-final-line-end", with a
// directive after " # ".
struct TapLine {
    bool ok;
    std::string check;
};

std::vector<TapLine> tap_lines_in(const std::string& text)
{
    static const std::regex test(R"((not ok|ok) \d+ - ([a-z-]+)(\s.*)?)");
    std::vector<TapLine> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, test)) {
            found.push_back({.ok = match[1] == "ok", .check = match[2]});
        }
    }
    return found;
}

class Graders : public ::testing::TestWithParam<Graded> {
protected:
    // Run as root, the checker runs the program as a user of its own, who
    // may not reach the build tree.
    harness::ReachableCopy program_{GetParam().path};
};

TEST_P(Graders, ProveReadsTheTapAndFailsExactlyTheFailedChecks)
{
    // prove runs "EXEC FILE" for each file: the checker, its form, the program.
    const auto finished = needs::or_skip([&] {
        return harness::run_command(
            {"prove", "--verbose", "--exec", std::string(ORPHAN_DEMO_CHECK_PATH) + " --format tap", program_.path()},
            harness::environment(), checker::kBound);
    });
    if (!finished) {
        return;
    }
    const bool passes = GetParam().fails.empty();
    EXPECT_EQ(checker::exit_status_of(*finished), passes ? 0 : 1) << "prove's verdict:\n"
                                                                  << finished->out << finished->err;
    EXPECT_THAT(finished->out, HasSubstr(passes ? "Result: PASS" : "Result: FAIL"));
    EXPECT_THAT(finished->err + finished->out, ::testing::Not(HasSubstr("Parse errors")))
        << "prove should find the TAP well formed";

    const auto lines = tap_lines_in(finished->out);
    std::set<std::string> seen;
    for (const auto& line : lines) {
        seen.insert(line.check);
        EXPECT_EQ(line.ok, !GetParam().fails.contains(line.check)) << line.check;
    }
    EXPECT_EQ(seen, std::set<std::string>(checker::check_names().begin(), checker::check_names().end()))
        << "one TAP test a check:\n"
        << finished->out;
    if (!passes) {
        // "Failed test:  12" in prove's summary: the one failed check's number.
        const auto failed = std::ranges::find_if(lines, [](const TapLine& l) { return !l.ok; });
        ASSERT_NE(failed, lines.end());
        const auto number = std::to_string(std::distance(lines.begin(), failed) + 1);
        EXPECT_THAT(finished->out, ::testing::ContainsRegex("Failed tests?: +" + number + "\n"));
    }
}

TEST_P(Graders, GradescopeResultsGiveEachCheckItsScore)
{
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "--format", "gradescope", program_.path()});
    const bool passes = GetParam().fails.empty();
    EXPECT_EQ(checker::exit_status_of(finished), passes ? 0 : 1) << finished.err;
    nlohmann::json results;
    try {
        results = nlohmann::json::parse(finished.out);
    } catch (const nlohmann::json::parse_error& error) {
        FAIL() << "results.json should be JSON: " << error.what() << "\n" << finished.out;
    }
    ASSERT_TRUE(results.is_object());
    ASSERT_TRUE(results.contains("score") && results["score"].is_number()) << results.dump(2);
    ASSERT_TRUE(results.contains("tests") && results["tests"].is_array()) << results.dump(2);

    double total = 0;
    double full = 0;
    std::set<std::string> seen;
    for (const auto& test : results["tests"]) {
        ASSERT_TRUE(test.contains("name") && test["name"].is_string()) << test.dump();
        ASSERT_TRUE(test.contains("score") && test["score"].is_number()) << test.dump();
        ASSERT_TRUE(test.contains("max_score") && test["max_score"].is_number()) << test.dump();
        ASSERT_TRUE(test.contains("output") && test["output"].is_string()) << test.dump();
        const auto name = test["name"].get<std::string>();
        const auto score = test["score"].get<double>();
        const auto max_score = test["max_score"].get<double>();
        seen.insert(name);
        if (max_score == 0) {
            // Not run here: it counts for nothing either way, and says why.
            EXPECT_EQ(score, 0) << name;
            EXPECT_THAT(test["output"].get<std::string>(), HasSubstr("not run here")) << name;
            continue;
        }
        total += score;
        full += max_score;
        if (GetParam().fails.contains(name)) {
            EXPECT_EQ(score, 0) << name << " failed and should score nothing";
            EXPECT_THAT(test["output"].get<std::string>(), HasSubstr("expected")) << "the output should say why";
        } else {
            EXPECT_EQ(score, max_score) << name << " passed and should score in full:\n" << test.dump(2);
        }
    }
    EXPECT_EQ(seen, std::set<std::string>(checker::check_names().begin(), checker::check_names().end()));
    EXPECT_DOUBLE_EQ(results["score"].get<double>(), total) << "the score should be the tests' scores summed";
    EXPECT_EQ(total < full, !passes);
}

INSTANTIATE_TEST_SUITE_P(Programs, Graders,
                         ::testing::Values(Graded{.name = "orphan_demo", .path = ORPHAN_DEMO_PATH, .fails = {}},
                                           Graded{.name = "LineEndAfterParent",
                                                  .path = ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT,
                                                  .fails = {"no-final-line-end"}}),
                         runs::name_of_row<Graded>);

}  // namespace
