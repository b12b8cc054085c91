// SPDX-License-Identifier: MIT
// The recording at the top of the README (docs/orphan_demo.cast, asciicast
// v2: a JSON header line, then one [time, "o", text] line for each piece of
// output) must still show the current program. Read from the committed file
// alone, as a terminal would receive it.
//
// Proved here: all five texts are in it as the program writes them; the
// process pane shows the child with a parent other than the started process,
// the same adopter the report names; the report comes five seconds after the
// sleeping message; and the picture (docs/orphan_demo.svg) shows this
// recording's first message and the child's row of its process pane.

#include "messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Output {
    double at;         // seconds since the recording began
    std::string text;  // as the terminal received it
};

std::vector<Output> read_cast(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("cannot read " + path);
    }
    if (nlohmann::json::parse(line).value("version", 0) != 2) {
        throw std::runtime_error(path + " is not an asciicast v2 recording: " + line);
    }
    std::vector<Output> outputs;
    while (std::getline(in, line)) {
        const auto event = nlohmann::json::parse(line);
        if (event.at(1) == "o") {
            outputs.push_back({event.at(0).get<double>(), event.at(2).get<std::string>()});
        }
    }
    return outputs;
}

// The text without the terminal's control sequences; a move of the cursor
// becomes a line end, so that what two panes show is not run together.
std::string plain(const std::string& text)
{
    static const std::regex moves("\x1b\\[[0-9;]*[HdfABCDG]");
    static const std::regex controls(
        "\x1b\\[[?>=]?[0-9;]*[ -/]*[@-~]|\x1b\\][^\x07]*\x07|\x1b[=>()][0-9A-Z]?|[\x0e\x0f]");
    return std::regex_replace(std::regex_replace(text, moves, "\n"), controls, "");
}

// The lines of text in the picture that svg-term-cli renders from the cast:
// one <symbol> a line, one <text> a word, in the order drawn.
std::vector<std::string> lines_in_picture(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex symbol(R"(<symbol id="[^"]*">(.*?)</symbol>)");
    static const std::regex word("<text[^>]*>([^<]*)</text>");
    const auto unescaped = [](std::string text) {
        for (const auto& [entity, c] :
             {std::pair{"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            text = std::regex_replace(text, std::regex(entity), c);
        }
        return text;
    };
    std::vector<std::string> lines;
    for (auto s = std::sregex_iterator(svg.begin(), svg.end(), symbol); s != std::sregex_iterator(); ++s) {
        const std::string body = (*s)[1];
        std::string line;
        for (auto w = std::sregex_iterator(body.begin(), body.end(), word); w != std::sregex_iterator(); ++w) {
            line += (line.empty() ? "" : " ") + unescaped((*w)[1]);
        }
        lines.push_back(line);
    }
    return lines;
}

// A row of the child in the process pane.
struct PaneRow {
    std::string pid, ppid, stat;
};

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& output : read_cast(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo.cast")) {
            seen_ += plain(output.text);
            so_far_.push_back({output.at, seen_});
        }
        std::smatch m;
        // Only the numbers: the texts around them, line ends included, are
        // for the tests to hold to the program's.
        if (std::regex_search(seen_, m, std::regex("Process ID is : ([0-9]+)"))) {
            started_ = m[1];
        }
        if (std::regex_search(seen_, m, std::regex("Parent ID : ([0-9]+)"))) {
            adopter_ = m[1];
        }
        const std::regex row("\n *([0-9]+) +([0-9]+) +([A-Za-z<+]+) +orphan_demo");
        for (auto it = std::sregex_iterator(seen_.begin(), seen_.end(), row); it != std::sregex_iterator(); ++it) {
            if ((*it)[1] != started_) {
                child_rows_.push_back({(*it)[1], (*it)[2], (*it)[3]});
            }
        }
    }

    // When `text` had first been received in full.
    [[nodiscard]] std::optional<double> arrival_of(const std::string& text) const
    {
        for (const auto& [at, received] : so_far_) {
            if (received.find(text) != std::string::npos) {
                return at;
            }
        }
        return std::nullopt;
    }

    std::string seen_;
    std::vector<Output> so_far_;  // all received by each time
    std::string started_;
    std::string adopter_;
    std::vector<PaneRow> child_rows_;  // the process pane's rows of the child
};

TEST_F(Recording, ShowsAllFiveMessages)
{
    ASSERT_FALSE(started_.empty()) << "no first message in the recording";
    ASSERT_FALSE(adopter_.empty()) << "no report in the recording";
    const pid_t started = std::stoi(started_);
    EXPECT_THAT(seen_,
                ::testing::HasSubstr(messages::with_crlf(messages::current_pid(started) + messages::kSplitting)));
    EXPECT_THAT(seen_, ::testing::HasSubstr(messages::kSleeping));
    EXPECT_THAT(seen_, ::testing::HasSubstr(messages::kParentDone));
    EXPECT_THAT(seen_, ::testing::HasSubstr(messages::with_crlf(messages::orphan_report(std::stoi(adopter_)))));
}

TEST_F(Recording, ProcessPaneShowsTheChildWithItsNewParent)
{
    ASSERT_FALSE(started_.empty());
    ASSERT_FALSE(child_rows_.empty()) << "the process pane never shows the child";
    for (const auto& row : child_rows_) {
        EXPECT_NE(row.ppid, started_) << "the child should be seen only once adopted";
        EXPECT_EQ(row.ppid, adopter_) << "the pane and the report should name the same adopter";
    }
}

// The picture in the README is rendered from the cast, and must be rendered
// again whenever the cast is recorded again.
TEST_F(Recording, PictureShowsThisRecording)
{
    ASSERT_FALSE(started_.empty());
    ASSERT_FALSE(child_rows_.empty());
    const auto lines = lines_in_picture(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo.svg");
    const auto shown = [&](const std::string& text) {
        return std::ranges::any_of(lines,
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const std::string first = messages::kCurrentPidOpening + started_ + " ";
    EXPECT_TRUE(shown(first)) << "the picture does not show \"" << first << "\": render it again from the cast";
    const auto& child = child_rows_.front();
    const std::string row = child.pid + " " + child.ppid + " " + child.stat + " orphan_demo";
    EXPECT_TRUE(shown("│ " + row)) << "the picture's process pane does not show \"" << row
                                   << "\": render it again from the cast";
}

TEST_F(Recording, ReportsFiveSecondsAfterTheSleepingMessage)
{
    const auto sleeping = arrival_of(messages::kSleeping);
    const auto report = arrival_of(messages::with_crlf(messages::kReportOpening));
    if (!sleeping) {
        FAIL() << "the recording lacks the sleeping message";
    }
    if (!report) {
        FAIL() << "the recording lacks the report";
    }
    // asciinema stamps each piece of output as tmux draws it; as for a
    // screen read every 20 ms, with the same margins.
    EXPECT_GE(*report - *sleeping, messages::kPauseSeconds - 0.2);
    EXPECT_LE(*report - *sleeping, messages::kPauseSeconds + 0.3);
}

}  // namespace
