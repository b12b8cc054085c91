// SPDX-License-Identifier: MIT
// The blocks of the README, the teacher's page and the lab sheet that show
// orphan_demo_check at work. Each has a comment on the line before its
// fence that names the command it shows,
//     <!-- docs-blocks: orphan_demo_check ./mine -->
// and is that command typed into bash in a folder laid out as the docs
// describe it, with what it wrote. The docs-blocks target writes the blocks
// from such runs; the docs' test holds each to a fresh one, process IDs,
// times and temporary folders aside.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace docs_blocks {

// A folder as the docs lay it out, that every user can reach (the checker,
// run as root, runs what it checks as a user of its own): the build in
// build/, a learner's own version beside it, a class's submissions in
// submissions/NAME/, and a learning system's download in export/NAME/ with
// its roster. Removed, and whatever a run left in it ended, when it goes.
class Folder {
public:
    Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&&) = delete;
    Folder& operator=(Folder&&) = delete;
    ~Folder();

    // What bash writes for `command` typed here with the build on the PATH,
    // standard error with standard output as a terminal shows both; without
    // the notes that only a loaded machine, or one without a CPU control
    // group for each run, gives: the docs show an idle one's.
    [[nodiscard]] std::string typed(const std::string& command) const;

private:
    std::filesystem::path dir_;
};

// A marked block: the command its comment names, and the lines between its
// fences (joined by line ends), the first of them at `first_line`.
struct Marked {
    std::string command;
    std::string block;
    std::size_t first_line = 0;
    std::size_t line_count = 0;
};

constexpr const char* kMarkerOpening = "<!-- docs-blocks: ";
constexpr const char* kMarkerClosing = " -->";

std::vector<std::string> read_lines(const std::string& path);
std::vector<Marked> marked_in(const std::vector<std::string>& lines);

// The block that shows `command` and what it wrote: the prompt and the
// command, the output, and the prompt that comes back.
std::string block_of(const std::string& command, const std::string& written);

// `block` with what differs from one run to the next written the same way:
// process IDs as "PID", seconds as "T", temporary folders as "TMP", the
// order in which the parent's and the child's messages raced, the blanks at
// the ends of lines. Counts, check names and texts stay as they are.
std::string masked(const std::string& block);

}  // namespace docs_blocks
