// SPDX-License-Identifier: MIT
// The recording at the top of the README (docs/orphan_demo.cast, asciicast
// v2: a JSON header line, then one [time, "o", text] line for each piece of
// output) must still show the current program. Read from the committed file
// alone, as a terminal would receive it.
//
// Proved here: all five texts are in it as the program writes them; the
// process pane shows the child with a parent other than the started process,
// the same adopter the report names; and the report comes five seconds after
// the sleeping message.

#include "messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Output {
    double at;         // seconds since the recording began
    std::string text;  // as the terminal received it
};

std::uint32_t hex4(const std::string& line, std::size_t pos)
{
    return static_cast<std::uint32_t>(std::stoul(line.substr(pos, 4), nullptr, 16));
}

void append_utf8(std::string& out, std::uint32_t code)
{
    const auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

// One JSON string, from the opening quote at `pos`; leaves `pos` after it.
std::string json_string(const std::string& line, std::size_t& pos)
{
    if (line.at(pos) != '"') {
        throw std::runtime_error("a string was expected in: " + line);
    }
    std::string out;
    for (++pos; line.at(pos) != '"'; ++pos) {
        if (line[pos] != '\\') {
            out += line[pos];
            continue;
        }
        const char escaped = line.at(++pos);
        switch (escaped) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'u': {
            std::uint32_t code = hex4(line, pos + 1);
            pos += 4;
            if (code >= 0xD800 && code < 0xDC00 && line.compare(pos + 1, 2, "\\u") == 0) {
                code = 0x10000 + ((code - 0xD800) << 10) + (hex4(line, pos + 3) - 0xDC00);
                pos += 6;
            }
            append_utf8(out, code);
            break;
        }
        default:  // " \ /
            out += escaped;
        }
    }
    ++pos;
    return out;
}

std::vector<Output> read_cast(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("cannot read " + path);
    }
    if (line.find("\"version\": 2") == std::string::npos) {
        throw std::runtime_error(path + " is not an asciicast v2 recording: " + line);
    }
    std::vector<Output> outputs;
    while (std::getline(in, line)) {
        std::size_t pos = 1;
        const double at = std::stod(line.substr(pos), &pos);
        pos = line.find('"', pos + 1);
        const std::string type = json_string(line, pos);
        pos = line.find('"', pos);
        const std::string text = json_string(line, pos);
        if (type == "o") {
            outputs.push_back({at, text});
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

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& output : read_cast(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo.cast")) {
            seen_ += plain(output.text);
            so_far_.push_back({output.at, seen_});
        }
        std::smatch m;
        if (std::regex_search(seen_, m, std::regex("Current Process ID is : ([0-9]+)\r\n"))) {
            started_ = m[1];
        }
        if (std::regex_search(seen_, m, std::regex("\r\nOrphan Child's Parent ID : ([0-9]+)"))) {
            adopter_ = m[1];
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
    const std::regex row("\n *([0-9]+) +([0-9]+) +[A-Za-z<+]+ +orphan_demo");
    std::vector<std::string> parents;
    for (auto it = std::sregex_iterator(seen_.begin(), seen_.end(), row); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] != started_) {
            parents.push_back((*it)[2]);
        }
    }
    ASSERT_FALSE(parents.empty()) << "the process pane never shows the child";
    for (const auto& parent : parents) {
        EXPECT_NE(parent, started_) << "the child should be seen only once adopted";
        EXPECT_EQ(parent, adopter_) << "the pane and the report should name the same adopter";
    }
}

TEST_F(Recording, ReportsFiveSecondsAfterTheSleepingMessage)
{
    const auto sleeping = arrival_of(messages::kSleeping);
    const auto report = arrival_of(messages::with_crlf(messages::kReportOpening));
    ASSERT_TRUE(sleeping && report);
    // asciinema stamps each piece of output as tmux draws it; as for a
    // screen read every 20 ms, with the same margins.
    EXPECT_GE(*report - *sleeping, 4.8);
    EXPECT_LE(*report - *sleeping, 5.3);
}

}  // namespace
