// SPDX-License-Identifier: MIT
// Writes each marked block of the Markdown files it is given anew from a
// run of the command its marker names (docs_blocks.hpp):
//     docs_blocks FILE.md...
// A block whose run differs from it only in what differs from run to run
// (process IDs, times) is left as it is, so that a file changes only where
// what the checker writes has changed.

#include "docs_blocks.hpp"

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

// The number of blocks of `path` written anew.
int write_anew(const std::string& path, const docs_blocks::Folder& folder)
{
    const auto lines = docs_blocks::read_lines(path);
    std::vector<std::string> written;
    int changed = 0;
    std::size_t next = 0;
    const auto at = [&](std::size_t line) { return lines.begin() + static_cast<std::ptrdiff_t>(line); };
    for (const auto& m : docs_blocks::marked_in(lines)) {
        written.insert(written.end(), at(next), at(m.first_line));
        next = m.first_line + m.line_count;
        const auto block = docs_blocks::block_of(m.command, folder.typed(m.command));
        if (docs_blocks::masked(block) == docs_blocks::masked(m.block)) {
            written.insert(written.end(), at(m.first_line), at(next));
            continue;
        }
        const auto block_lines = lines_of(block);
        written.insert(written.end(), block_lines.begin(), block_lines.end());
        ++changed;
    }
    written.insert(written.end(), at(next), lines.end());
    if (changed > 0) {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& line : written) {
            out << line << '\n';
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    return changed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: docs_blocks FILE.md...\n";
        return 2;
    }
    try {
        const docs_blocks::Folder folder;
        for (int i = 1; i < argc; ++i) {
            const int changed = write_anew(argv[i], folder);
            std::cout << argv[i] << ": " << (changed == 0 ? "every block as a run writes it" : "blocks written anew: ")
                      << (changed == 0 ? "" : std::to_string(changed)) << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << "docs_blocks: " << e.what() << '\n';
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
