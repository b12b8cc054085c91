// SPDX-License-Identifier: MIT
// The built checker's outcomes from real runs: each program outcome of the
// manual page's table ends the checker with the status the table gives it
// (a program none of whose checks could run here is 3, never 1), where
// namespaces are refused as a container's seccomp profile refuses them.
// And every byte through every form: a class whose folders are named with
// quotes, commas, "#", line ends, markup, control codes (ESC, CSI as a byte
// and as UTF-8), bytes that are not UTF-8, U+FFFF and a leading "=", each
// form read back by a strict reader of its own (prove's TAP parser,
// Python's csv, json and XML parsers, headless Chromium's DOM) with each
// name found as text, escaped as the page says, and nothing raw on the
// teacher's terminal.

#include "checker.hpp"
#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "outcome_table.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

enum class Setting {
    Plain,              // as the checker runs anywhere
    NamespacesRefused,  // as nobody, with namespaces refused
    NoTemporaryFolder,  // TMPDIR names nothing
    Roster,             // a class of the program and a roster name with nothing handed in
};

struct OutcomeRun {
    const char* name;
    const char* outcome;  // a row of the page's PROGRAM OUTCOMES
    const char* says;     // what the report says of it
    const char* program;  // nullptr: a folder whose source does not build
    Setting setting = Setting::Plain;
};

void PrintTo(const OutcomeRun& r, std::ostream* os)
{
    *os << r.name;
}

class CheckerOutcomes : public ::testing::TestWithParam<OutcomeRun> {
protected:
    void TearDown() override
    {
        if (folder_) {
            checker::end_left_from(folder_->string());
            std::error_code ignored;
            fs::remove_all(*folder_, ignored);
        }
    }
    std::optional<fs::path> folder_;
};

TEST_P(CheckerOutcomes, EndsWithTheStatusOfTheTable)
{
    const OutcomeRun& r = GetParam();
    const auto row = std::ranges::find_if(outcomes::program_forms(),
                                          [&](const auto& p) { return std::string_view(p.outcome) == r.outcome; });
    ASSERT_NE(row, outcomes::program_forms().end()) << r.outcome;
    if (r.setting == Setting::NamespacesRefused && !needs::met([] { checker::can_run_as(checker::User::Nobody); })) {
        return;
    }
    const harness::ReachableCopy checker(ORPHAN_DEMO_CHECK_PATH);
    folder_ = harness::make_temporary_folder("orphan_demo_outcome");
    fs::permissions(*folder_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    std::string program = (*folder_ / "submission").string();
    if (r.program != nullptr) {
        fs::copy_file(r.program, program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    } else {
        fs::create_directory(program);
        std::ofstream(program + "/orphan.c") << "int main(void) { return own_pid; }\n";
    }
    std::vector<std::string> argv = {checker.path(), program};
    auto env = harness::environment();
    switch (r.setting) {
    case Setting::Plain:
        break;
    case Setting::NamespacesRefused:
        argv = checker::as_user(checker::User::Nobody, argv);
        argv.insert(argv.begin(), NO_NAMESPACES_PATH);
        break;
    case Setting::NoTemporaryFolder:
        std::erase_if(env, [](const std::string& v) { return v.starts_with("TMPDIR="); });
        env.emplace_back("TMPDIR=/nonexistent/orphan_demo_check_test");
        break;
    case Setting::Roster:
        std::ofstream(*folder_ / "roster.txt") << "submission\ngus\n";
        argv = {checker.path(), "--roster", (*folder_ / "roster.txt").string(), program};
        break;
    }
    const auto finished = harness::run_command(argv, env, checker::kBound);
    EXPECT_EQ(std::to_string(checker::exit_status_of(finished)), row->exit) << finished.out << finished.err;
    EXPECT_THAT(finished.out, HasSubstr(r.says)) << finished.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CheckerOutcomes,
    ::testing::Values(
        OutcomeRun{.name = "Passes", .outcome = "PASS", .says = ": PASS\n", .program = ORPHAN_DEMO_PATH},
        OutcomeRun{
            .name = "Fails", .outcome = "FAIL", .says = ": FAIL\n", .program = ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT},
        OutcomeRun{.name = "NoCheckCouldRun",
                   .outcome = "NOT RUN HERE",
                   .says = ": NOT RUN HERE,",
                   .program = ORPHAN_DEMO_PATH,
                   .setting = Setting::NamespacesRefused},
        OutcomeRun{.name = "CheckerBroke",
                   .outcome = "ERROR",
                   .says = ": ERROR,",
                   .program = ORPHAN_DEMO_PATH,
                   .setting = Setting::NoTemporaryFolder},
        OutcomeRun{
            .name = "DoesNotBuild", .outcome = "does not build", .says = "does not build: cc ", .program = nullptr},
        OutcomeRun{.name = "Missing",
                   .outcome = "missing",
                   .says = "gus: missing",
                   .program = ORPHAN_DEMO_PATH,
                   .setting = Setting::Roster}),
    runs::name_of_row<OutcomeRun>);

// A student's folder name, and how each form must show it.
struct Hostile {
    std::string name;   // the folder's name, as bytes
    std::string shown;  // as the forms that keep line ends show it
};

const std::vector<Hostile>& hostile_names()
{
    static const std::vector<Hostile> all = {
        {.name = "quote\"s, and 'commas'", .shown = "quote\"s, and 'commas'"},
        {.name = "hash # TODO no directive", .shown = "hash # TODO no directive"},
        {.name = "line\nend", .shown = "line\nend"},
        {.name = "<b>markup & <i>more", .shown = "<b>markup & <i>more"},
        {.name = "esc \x1b[31mred", .shown = "esc \\x1b[31mred"},
        {.name = "csi \x9b"
                 "31m byte",
         .shown = "csi \\x9b31m byte"},
        {.name = "csi \xc2\x9b"
                 "31m utf8",
         .shown = "csi \\xc2\\x9b31m utf8"},
        {.name = "bad \xff\xfe bytes", .shown = R"(bad \xff\xfe bytes)"},
        {.name = "non \xef\xbf\xbf char", .shown = R"(non \xef\xbf\xbf char)"},
        {.name = R"(=HYPERLINK("x"))", .shown = R"(=HYPERLINK("x"))"},
        {.name = "zo\xc3\xab", .shown = "zo\xc3\xab"},
    };
    return all;
}

// Shown on one line: the text form and TAP.
std::string one_line(std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, "\\x0a");
    }
    return text;
}

std::string tap_escaped(const std::string& text)
{
    std::string out;
    for (const char c : one_line(text)) {
        if (c == '#' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// What a strict reader of each form finds in it, as JSON.
constexpr const char* kCsvReader = R"(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8", errors="strict") as f:
    rows = list(csv.DictReader(f, strict=True))
print(json.dumps(sorted(r["student"] for r in rows)))
)";

constexpr const char* kJsonReader = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8", errors="strict") as f:
    results = json.load(f)
if isinstance(results, list):
    print(json.dumps(sorted(r["student"] for r in results)))
else:
    print(json.dumps(sorted(t["name"] for t in results["tests"])))
)";

constexpr const char* kXmlReader = R"(
import json, sys, xml.dom.minidom, xml.etree.ElementTree as ET
xml.dom.minidom.parse(sys.argv[1])
root = ET.parse(sys.argv[1]).getroot()
print(json.dumps(sorted(s.get("name") for s in root.iter("testsuite"))))
)";

// The TAP as prove's parser reads it: each test's description and directive.
constexpr const char* kTapReader = R"(
use strict; use TAP::Parser;
open(my $in, "<:raw", $ARGV[0]) or die; my $tap = do { local $/; <$in> };
my $parser = TAP::Parser->new({tap => $tap});
my @tests;
while (my $r = $parser->next) {
    next unless $r->is_test;
    push @tests, {ok => ($r->is_ok ? 1 : 0), directive => $r->directive, description => $r->description};
}
die "parse errors: " . join("; ", $parser->parse_errors) . "\n" if $parser->parse_errors;
print JSON::PP->new->canonical->encode(\@tests);
use JSON::PP;
)";

// The page as Chromium's DOM holds it: every element's name, and the text
// of the table's program cells.
constexpr const char* kDomReader = R"(
import json, sys
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.cells, self.in_link = set(), [], False
    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        self.in_link = tag == "a"
        if self.in_link: self.cells.append("")
    def handle_endtag(self, tag):
        if tag == "a": self.in_link = False
    def handle_data(self, data):
        if self.in_link: self.cells[-1] += data
r = Reader()
r.feed(open(sys.argv[1], encoding="utf-8", errors="strict").read())
print(json.dumps({"tags": sorted(r.tags), "programs": sorted(r.cells)}))
)";

enum class Form { Text, Tap, Csv, Gradescope, PrairieLearn, Junit, Html, Svg };

struct FormRow {
    const char* name;
    Form form;
};

void PrintTo(const FormRow& r, std::ostream* os)
{
    *os << r.name;
}

// A class folder of the test's own: a folder a hostile name, each with a
// script that fails at once, saying markup on standard error.
class HostileBytes : public ::testing::TestWithParam<FormRow> {
protected:
    void SetUp() override
    {
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        for (const auto& h : hostile_names()) {
            const fs::path folder = dir_ / h.name;
            fs::create_directory(folder);
            std::ofstream(folder / "orphan.sh") << "#!/bin/sh\nprintf '<b>said</b> & \\033[31m' >&2\nexit 0\n";
            fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            fs::permissions(folder / "orphan.sh",
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            given_.push_back(folder.string());
        }
        std::ranges::sort(given_);
    }

    void TearDown() override
    {
        checker::end_left_from(dir_.string());
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // What `script` (run by `reader`) makes of `text`.
    json read_back(const std::string& text, const std::vector<std::string>& reader)
    {
        const auto file = dir_ / "out";
        std::ofstream(file, std::ios::binary) << text;
        std::vector<std::string> argv = reader;
        argv.push_back(file.string());
        const auto read = harness::run_command(argv, harness::environment(), checker::kBound);
        EXPECT_EQ(checker::exit_status_of(read), 0) << read.err << "\nof:\n" << text;
        try {
            return json::parse(read.out);
        } catch (const json::parse_error& error) {
            ADD_FAILURE() << error.what() << "\n" << read.out << read.err;
            return json::array();
        }
    }

    // How every form names a hand-in: its folder's name, as the gradebook
    // gives it (`one`: on one line, as the text report shows it).
    [[nodiscard]] static std::string shown_as(const Hostile& h, bool one) { return one ? one_line(h.shown) : h.shown; }

    fs::path dir_ = harness::make_temporary_folder("orphan_demo_hostile");
    harness::ReachableCopy checker_{ORPHAN_DEMO_CHECK_PATH};
    std::vector<std::string> given_;
};

// No byte that a terminal obeys, and valid UTF-8 throughout.
void expect_printable(const std::string& text, const char* where)
{
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned c = at(i);
        ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << where << ": byte " << c << " at " << i << ":\n" << text;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                                   : c >= 0xe0 && c <= 0xef ? 3
                                   : c >= 0xf0 && c <= 0xf4 ? 4
                                                            : 0;
        ASSERT_NE(length, 0U) << where << ": byte " << c << " raw at " << i << ":\n" << text;
        for (std::size_t k = 1; k < length; ++k) {
            ASSERT_EQ(at(i + k) & 0xc0U, 0x80U) << where << ": not UTF-8 at " << i << ":\n" << text;
        }
        ASSERT_FALSE(c == 0xc2 && at(i + 1) < 0xa0) << where << ": a C1 control at " << i << ":\n" << text;
        i += length;
    }
}

TEST_P(HostileBytes, EachFormIsReadBackWithTheNamesAsText)
{
    const Form form = GetParam().form;
    std::vector<std::string> argv = {checker_.path(), "--jobs", "11", "--format", GetParam().name};
    if (form == Form::Svg) {
        argv = {checker_.path(), "--picture", (dir_ / "picture.svg").string(),
                (dir_ / hostile_names()[4].name / "orphan.sh").string()};
    } else {
        argv.insert(argv.end(), given_.begin(), given_.end());
    }
    const auto finished = checker::run(argv, checker::kClassBound);
    EXPECT_EQ(checker::exit_status_of(finished), 1) << finished.err;
    expect_printable(finished.err, "standard error");
    std::vector<std::string> expected;
    switch (form) {
    case Form::Text:
        expect_printable(finished.out, "the text report");
        for (const auto& h : hostile_names()) {
            EXPECT_THAT(finished.out, HasSubstr("== " + shown_as(h, true) + "\n")) << finished.out;
        }
        return;
    case Form::Tap: {
        expect_printable(finished.out, "TAP");
        const auto tests = read_back(finished.out, {"perl", "-e", kTapReader});
        ASSERT_TRUE(tests.is_array());
        EXPECT_EQ(tests.size(), hostile_names().size() * checker::check_names().size());
        for (const auto& t : tests) {
            EXPECT_TRUE(t["directive"].is_null() || t["directive"].get<std::string>().empty())
                << "no name may start a directive: " << t;
        }
        for (const auto& h : hostile_names()) {
            const std::string named = "- " + tap_escaped(h.shown) + ": ";
            EXPECT_TRUE(std::ranges::any_of(tests, [&](const json& t) {
                return t["description"].get<std::string>().starts_with(named);
            })) << named;
        }
        return;
    }
    case Form::Csv:
        std::ranges::transform(hostile_names(), std::back_inserter(expected),
                               [](const auto& h) { return h.shown.starts_with("=") ? "'" + h.shown : h.shown; });
        std::ranges::sort(expected);
        EXPECT_EQ(read_back(finished.out, {"python3", "-c", kCsvReader}), json(expected)) << finished.out;
        return;
    case Form::PrairieLearn:
    case Form::Junit:
        std::ranges::transform(hostile_names(), std::back_inserter(expected), [](const auto& h) { return h.shown; });
        std::ranges::sort(expected);
        EXPECT_EQ(read_back(finished.out, {"python3", "-c", form == Form::Junit ? kXmlReader : kJsonReader}),
                  json(expected))
            << finished.out;
        return;
    case Form::Gradescope: {
        const auto names = read_back(finished.out, {"python3", "-c", kJsonReader});
        for (const auto& h : hostile_names()) {
            EXPECT_TRUE(std::ranges::any_of(names, [&](const json& n) {
                return n.get<std::string>().starts_with(shown_as(h, false) + ": ");
            })) << h.shown;
        }
        return;
    }
    case Form::Svg: {
        std::ifstream file(dir_ / "picture.svg", std::ios::binary);
        const std::string svg{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        (void)read_back(svg, {"python3", "-c",
                              "import json,sys,xml.dom.minidom\nxml.dom.minidom.parse(sys.argv[1])\n"
                              "print('[]')"});
        return;
    }
    case Form::Html:
        break;
    }
    const auto page = dir_ / "page.html";
    std::ofstream(page, std::ios::binary) << finished.out;
    std::vector<std::string> chromium = {"chromium",
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + (dir_ / "chromium").string(),
                                         "--dump-dom",
                                         "file://" + page.string()};
    if (::geteuid() == 0) {
        chromium.insert(chromium.begin() + 1, "--no-sandbox");
    }
    const auto dumped = needs::or_skip([&] {
        if (!fs::exists("/usr/bin/chromium")) {
            throw harness::PlatformForbids("headless Chromium (Debian package chromium) is not installed");
        }
        return harness::run_command(chromium, harness::environment(), checker::kBound);
    });
    if (!dumped) {
        return;
    }
    ASSERT_EQ(checker::exit_status_of(*dumped), 0) << dumped->err;
    const auto dom = read_back(dumped->out, {"python3", "-c", kDomReader});
    // The names' and reasons' own <b> and <i>, were they markup.
    EXPECT_THAT(dom["tags"], ::testing::Not(::testing::Contains("b"))) << "names and reasons are text, not markup";
    EXPECT_THAT(dom["tags"], ::testing::Not(::testing::Contains("i"))) << "names and reasons are text, not markup";
    std::ranges::transform(hostile_names(), std::back_inserter(expected),
                           [](const auto& h) { return shown_as(h, false); });
    std::ranges::sort(expected);
    EXPECT_EQ(dom["programs"], json(expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileBytes,
                         ::testing::Values(FormRow{.name = "text", .form = Form::Text},
                                           FormRow{.name = "tap", .form = Form::Tap},
                                           FormRow{.name = "csv", .form = Form::Csv},
                                           FormRow{.name = "gradescope", .form = Form::Gradescope},
                                           FormRow{.name = "prairielearn", .form = Form::PrairieLearn},
                                           FormRow{.name = "junit", .form = Form::Junit},
                                           FormRow{.name = "html", .form = Form::Html},
                                           FormRow{.name = "svg", .form = Form::Svg}),
                         runs::name_of_row<FormRow>);

// A usage error names what it was given, as the terminal must show it.
TEST(HostileBytes, UsageErrorShowsTheNameEscaped)
{
    const auto finished = checker::run({ORPHAN_DEMO_CHECK_PATH, "/nonexistent/esc \x1b]0;title\x07 \x9b"
                                                                "2J"});
    EXPECT_EQ(checker::exit_status_of(finished), 2) << finished.err;
    expect_printable(finished.err, "standard error");
    EXPECT_THAT(finished.err, HasSubstr("esc \\x1b]0;title\\x07 \\x9b2J")) << finished.err;
}

}  // namespace
