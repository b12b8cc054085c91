// SPDX-License-Identifier: MIT
// The checker's pictures from outside, as a learner and a teacher get them:
// `--picture FILE.svg` for orphan_demo, which is its own run (the PIDs its
// messages print are the lanes', the adopter its report names is the one
// the picture re-parents it to and that collects it), and the README's
// picture, a committed run of orphan_demo, which must be what such a run
// draws (PIDs and times aside, and the race between messages 3 and 5);
// and `--format html` for a class of a right program, a parent that waits
// and a grandchild that reports: one page with no reference outside it,
// which headless Chromium reads, runs and draws.

#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "picture.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One run of about a pause, or a class of three side by side; the bound is
// the checker's own on a run (12 s) with room for a loaded machine.
constexpr auto kBound = std::chrono::seconds(40);

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int exit_status(const harness::Finished& done)
{
    return WIFEXITED(done.status) ? WEXITSTATUS(done.status) : -1;
}

// What a run of orphan_demo draws, whatever its PIDs, times and race: each
// lane's role, and each mark's kind, lane and label with every number out.
std::multiset<std::string> shape_of(const picture::Drawn& drawn)
{
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    std::multiset<std::string> shape;
    for (const auto& lane : drawn.lanes) {
        shape.insert("lane " + lane.of("role") + " " + lane.of("end"));
    }
    for (const auto& mark : drawn.marks) {
        const auto lane =
            std::ranges::find_if(drawn.lanes, [&](const auto& l) { return l.of("pid") == mark.of("pid"); });
        shape.insert(mark.of("kind") + " on " + (lane == drawn.lanes.end() ? "?" : lane->of("role")) + ": " +
                     std::regex_replace(mark.label, number, "N"));
    }
    return shape;
}

picture::Element only(const std::vector<picture::Element>& marks, const std::string& what)
{
    if (marks.size() != 1) {
        throw std::runtime_error(std::to_string(marks.size()) + " marks of " + what + ", not one");
    }
    return marks.front();
}

TEST(Picture, OfOrphanDemoIsItsOwnRunAndTheReadmes)
{
    const harness::ReachableCopy copy(ORPHAN_DEMO_PATH);
    const std::string dir = harness::make_temporary_folder("orphan_demo_picture");
    const std::string file = dir + "/run.svg";
    const auto done =
        harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--picture", file, copy.path()}, harness::environment(), kBound);
    ASSERT_EQ(exit_status(done), 0) << done.out << done.err;
    const std::string svg = read_file(file);
    std::filesystem::remove_all(dir);
    const picture::Drawn drawn = picture::read(svg);
    SCOPED_TRACE(svg);

    ASSERT_EQ(drawn.lanes.size(), 2U);
    const auto& started = drawn.lanes[0];
    const auto& child = drawn.lanes[1];
    EXPECT_EQ(started.of("role"), "started");
    EXPECT_EQ(child.of("role"), "child");
    const auto writes = drawn.marks_of("write");
    ASSERT_EQ(writes.size(), 5U);
    std::set<std::string> numbers;
    for (const auto& w : writes) {
        numbers.insert(w.of("message"));
        EXPECT_EQ(w.of("pid"), (w.of("message") == "3" || w.of("message") == "4") ? child.of("pid") : started.of("pid"))
            << w.label;
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3", "4", "5"}));
    // Message 1 prints the started process's PID; the report prints the
    // adopter's, which re-parents the child and collects it.
    const auto first = std::ranges::find_if(writes, [](const auto& w) { return w.of("message") == "1"; });
    EXPECT_THAT(first->label, HasSubstr("Current Process ID is : " + started.of("pid") + "\\n"));
    const auto report = std::ranges::find_if(writes, [](const auto& w) { return w.of("message") == "4"; });
    const auto adopted = only(drawn.marks_of("adopted"), "re-parenting");
    EXPECT_THAT(report->label, HasSubstr("Parent ID : " + adopted.of("other") + "\""));
    EXPECT_EQ(child.of("collected-by"), adopted.of("other"));
    EXPECT_EQ(only(drawn.marks_of("split"), "the split").of("other"), child.of("pid"));
    // The report five seconds after the sleeping message, the parent's end
    // long before it. The marks are when the checker read each text: on an
    // idle machine within 10 ms of the pause; seen 4.93 s and 5.143 s on 2
    // busy cores (the second under the sanitizers), where a read came late
    // and the checker's pause check, which passed, allowed it. Half a
    // second is over three times the widest seen.
    const auto sleeping = std::ranges::find_if(writes, [](const auto& w) { return w.of("message") == "3"; });
    EXPECT_NEAR(report->seconds("at") - sleeping->seconds("at"), 5.0, 0.5);
    EXPECT_LT(started.seconds("to"), 2.5);
    EXPECT_TRUE(drawn.marks_of("failed").empty());

    // The README's picture is such a run.
    const std::string readme = read_file(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo-run.svg");
    ASSERT_FALSE(readme.empty()) << "docs/orphan_demo-run.svg: cmake --build BUILD --target run-picture makes it";
    const picture::Drawn committed = picture::read(readme);
    EXPECT_EQ(shape_of(committed), shape_of(drawn))
        << "docs/orphan_demo-run.svg is not what a run of orphan_demo draws now: cmake --build BUILD --target "
           "run-picture";
    const auto committed_writes = committed.marks_of("write");
    const auto at = [&](const std::string& message) {
        return std::ranges::find_if(committed_writes, [&](const auto& w) { return w.of("message") == message; })
            ->seconds("at");
    };
    EXPECT_NEAR(at("4") - at("3"), 5.0, 0.05) << "the committed run's pause";
    EXPECT_THAT(readme, HasSubstr("A run of orphan_demo, its output a pipe"));
}

// A learner reads a failed check's reason in the picture whole, as the
// report gives it, on paper too, where no title can be read; its lines take
// rows of their own, so that no mark's text runs into another's (here the
// grandchild's end, drawn after the report the check concerns).
TEST(Picture, OfAFailureHoldsItsWholeReasonAndNoTextOverlapsAnother)
{
    const harness::ReachableCopy copy(ORPHAN_DEMO_FAULTY_DIR "/grandchild_reports");
    const std::string dir = harness::make_temporary_folder("orphan_demo_picture");
    const std::string file = dir + "/run.svg";
    const auto done =
        harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--picture", file, copy.path()}, harness::environment(), kBound);
    ASSERT_EQ(exit_status(done), 1) << done.out << done.err;
    const std::string svg = read_file(file);
    std::filesystem::remove_all(dir);
    SCOPED_TRACE(svg);
    std::smatch seen;
    ASSERT_TRUE(std::regex_search(done.out, seen,
                                  std::regex("FAIL reporter-is-child\n +expected: +([^\n]*)\n +seen: +([^\n]*)")))
        << done.out;
    const picture::Drawn drawn = picture::read(svg);
    const auto failed = only(drawn.marks_of("failed"), "the failed check");
    EXPECT_EQ(failed.label, "FAIL reporter-is-child: " + seen[2].str() + "; expected: " + seen[1].str());
    // A line of 12.5 px text needs about that much below the one above it.
    constexpr double kLineHeight = 12.5;
    for (std::size_t i = 1; i < drawn.marks.size(); ++i) {
        EXPECT_GE(drawn.marks[i].top - drawn.marks[i - 1].bottom, kLineHeight)
            << drawn.marks[i - 1].label << " | " << drawn.marks[i].label;
    }
}

// The formats, as a word list "a, b or c" after `lead` in `text`.
std::set<std::string> formats_after(const std::string& text, const std::string& lead, const std::string& stop)
{
    const auto from = text.find(lead);
    if (from == std::string::npos) {
        return {};
    }
    const auto start = from + lead.size();
    std::string list = text.substr(start, text.find(stop, start) - start);
    list = std::regex_replace(list, std::regex(" or "), ", ");
    std::set<std::string> words;
    std::stringstream in(list);
    for (std::string word; std::getline(in, word, ',');) {
        words.insert(std::regex_replace(word, std::regex("^ +| +$"), ""));
    }
    return words;
}

// A learner who asks for help is told of the page and the picture: the
// formats --help names are those the checker takes.
TEST(Usage, NamesEachFormatTheCheckerTakes)
{
    const auto help = harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--help"}, harness::environment(), kBound);
    ASSERT_EQ(exit_status(help), 0) << help.err;
    const auto wrong =
        harness::run_command({ORPHAN_DEMO_CHECK_PATH, "--format", "none", "x"}, harness::environment(), kBound);
    ASSERT_EQ(exit_status(wrong), 2) << wrong.err;
    const auto taken = formats_after(wrong.err, "unknown format 'none' (", ")");
    EXPECT_THAT(taken, ::testing::Contains("html")) << wrong.err;
    EXPECT_EQ(formats_after(help.out, "FORMAT: ", "\n"), taken) << help.out;
    EXPECT_THAT(help.out, HasSubstr("--picture FILE.svg"));
}

// A class page, made once for the tests below.
class Page : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(harness::make_temporary_folder("orphan_demo_page"));
        const std::vector<std::string> programs = {ORPHAN_DEMO_PATH, ORPHAN_DEMO_FAULTY_DIR "/parent_waits",
                                                   ORPHAN_DEMO_FAULTY_DIR "/grandchild_reports"};
        std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH, "--format", "html", "--jobs", "3"};
        for (const auto& p : programs) {
            copies_.emplace_back(std::make_unique<harness::ReachableCopy>(p));
            argv.push_back(copies_.back()->path());
        }
        const auto done = harness::run_command(argv, harness::environment(), kBound);
        status_ = exit_status(done);
        html_ = new std::string(done.out);
        err_ = new std::string(done.err);
        std::ofstream(*dir_ + "/class.html") << *html_;
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*dir_);
        copies_.clear();
    }

    static inline std::string* dir_ = nullptr;
    static inline std::string* html_ = nullptr;
    static inline std::string* err_ = nullptr;
    static inline int status_ = -1;
    static inline std::vector<std::unique_ptr<harness::ReachableCopy>> copies_;
};

TEST_F(Page, OfAClassHasEachProgramAndNoReferenceOutsideIt)
{
    ASSERT_EQ(status_, 1) << *html_ << *err_;
    const std::string& html = *html_;
    // Nothing is fetched: no source, no link but to the page's own parts,
    // no address of any kind.
    for (const char* outside : {"src=", "url(", "@import", "<link", "<iframe", "<object", "<embed",
                                "http:", "https:", "file:", "//www", "data:"}) {
        EXPECT_THAT(html, Not(HasSubstr(outside))) << "a reference outside the page: " << outside;
    }
    static const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str().substr(0, 1), "#") << (*it)[0];
    }
    // A section a program, its picture open where it failed, folded where it passed.
    static const std::regex section("<section class=\"program\"[^>]*data-verdict=\"(pass|fail)\"");
    std::vector<std::string> verdicts;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), section); it != std::sregex_iterator(); ++it) {
        verdicts.push_back((*it)[1]);
    }
    EXPECT_EQ(verdicts, (std::vector<std::string>{"pass", "fail", "fail"}));
    std::size_t open = 0;
    for (auto at = html.find(R"(<details class="picture" open="">)"); at != std::string::npos;
         at = html.find(R"(<details class="picture" open="">)", at + 1)) {
        ++open;
    }
    EXPECT_EQ(open, 2U) << "the two failing programs' pictures open, the right one's folded";
    EXPECT_THAT(html, HasSubstr("<table class=\"sortable\""));
}

// Chromium, where it is installed: as root it will not start with its
// sandbox, so it runs without. Without the networking flags it keeps calling
// hosts it cannot reach.
std::vector<std::string> chromium(const std::string& profile)
{
    std::vector<std::string> argv = {"chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile};
    if (::geteuid() == 0) {
        argv.emplace_back("--no-sandbox");
    }
    return argv;
}

// A PNG's width and height, from its header chunk.
std::pair<unsigned, unsigned> png_size(const std::string& png)
{
    const auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = (v << 8U) | static_cast<unsigned char>(png.at(at + i));
        }
        return v;
    };
    return {be32(16), be32(20)};
}

TEST_F(Page, ChromiumReadsEachProgramsPictureAndDrawsThePage)
{
    ASSERT_EQ(status_, 1) << *html_ << *err_;
    const std::string page = "file://" + *dir_ + "/class.html";
    auto dump = chromium(*dir_ + "/profile");
    dump.insert(dump.end(), {"--dump-dom", page + "#sort=failed checks-down"});
    const auto dom = needs::or_skip([&] { return harness::run_command(dump, harness::environment(), kBound); });
    if (!dom) {
        return;
    }
    ASSERT_EQ(exit_status(*dom), 0) << dom->err;
    const std::string& html = dom->out;
    // The script ran: the table sorts, here by its last column, the other way.
    EXPECT_THAT(html, HasSubstr("class=\"sortable sorting\""));
    const auto right = html.find(">" + copies_[0]->path() + "</a>");
    const auto waits = html.find(">" + copies_[1]->path() + "</a>");
    const auto grandchild = html.find(">" + copies_[2]->path() + "</a>");
    ASSERT_NE(right, std::string::npos);
    EXPECT_LT(grandchild, waits) << "reporter-is-child before caller-goes-on, sorted down";
    EXPECT_LT(waits, right) << "a program with no failed check last";

    // Each program's picture, as Chromium's DOM holds it, names its marks.
    std::vector<std::string> pictures;
    for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        pictures.push_back(html.substr(at, html.find("</svg>", at) - at));
    }
    ASSERT_EQ(pictures.size(), 3U);
    for (const auto& svg : pictures) {
        for (const char* named : {"wrote message 1", "wrote message 2", "wrote message 3", "wrote message 4",
                                  "wrote message 5", "The split:", "collected by"}) {
            EXPECT_THAT(svg, HasSubstr(named));
        }
    }
    EXPECT_THAT(pictures[0], Not(HasSubstr("Failed check")));
    EXPECT_THAT(pictures[0], HasSubstr("re-parented"));
    EXPECT_THAT(pictures[1], HasSubstr("Failed check caller-goes-on"));
    EXPECT_THAT(pictures[1], HasSubstr("never became an orphan"));
    EXPECT_THAT(pictures[2], HasSubstr("Failed check reporter-is-child"));
    EXPECT_EQ(picture::read(pictures[0] + "</svg>").lanes.size(), 2U);
    EXPECT_EQ(picture::read(pictures[2] + "</svg>").lanes.size(), 3U);

    // And it draws the page, into the test's own folder, which any user
    // may write; a copy is left in the build folder to look at.
    const std::string png = *dir_ + "/class-page.png";
    auto shot = chromium(*dir_ + "/profile");
    shot.insert(shot.end(), {"--window-size=1280,3600", "--screenshot=" + png, page});
    const auto drawn = harness::run_command(shot, harness::environment(), kBound);
    ASSERT_EQ(exit_status(drawn), 0) << drawn.err;
    const std::string image = read_file(png);
    ASSERT_GT(image.size(), 20000U) << png << ": " << drawn.err;
    EXPECT_EQ(image.substr(1, 3), "PNG");
    EXPECT_EQ(png_size(image), std::make_pair(1280U, 3600U));
    std::error_code unwritable;  // a build folder of another user's: the test has looked already
    std::filesystem::copy_file(png, std::string(ORPHAN_DEMO_BUILD_DIR) + "/class-page.png",
                               std::filesystem::copy_options::overwrite_existing, unwritable);
}

}  // namespace
