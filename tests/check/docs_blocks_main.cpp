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

// The number of blocks of `path` written anew.
int write_anew(const std::string& path, const docs_blocks::Folder& folder)
{
    auto lines = docs_blocks::read_lines(path);
    int changed = 0;
    // From the last block up, so that a block's new length moves none still to come.
    auto marked = docs_blocks::marked_in(lines);
    for (auto m = marked.rbegin(); m != marked.rend(); ++m) {
        const auto block = docs_blocks::block_of(m->command, folder.typed(m->command));
        if (docs_blocks::masked(block) == docs_blocks::masked(m->block)) {
            continue;
        }
        std::vector<std::string> block_lines;
        std::string::size_type from = 0;
        for (auto end = block.find('\n'); end != std::string::npos; end = block.find('\n', from)) {
            block_lines.push_back(block.substr(from, end - from));
            from = end + 1;
        }
        block_lines.push_back(block.substr(from));
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(m->first_line);
        const auto at = lines.erase(first, first + static_cast<std::ptrdiff_t>(m->line_count));
        lines.insert(at, block_lines.begin(), block_lines.end());
        ++changed;
    }
    if (changed > 0) {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& line : lines) {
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
