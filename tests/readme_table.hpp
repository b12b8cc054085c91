// SPDX-License-Identifier: MIT
// The table of where the report survives (docs/where-it-runs.md): one row for each place
// the program runs, which the tests of that place hold to what they see.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace readme {

// The cells of one line of a Markdown table, trimmed; "\|" is a "|" within
// a cell.
inline std::vector<std::string> cells_of(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            const auto first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos ? ""
                                                       : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// The cell in the column headed `column` of the row whose first cell is
// `row`, in the README's table headed "Where it runs"; empty where there is
// no such row.
inline std::string place_cell(const std::string& row, const std::string& column)
{
    std::ifstream in(ORPHAN_DEMO_SOURCE_DIR "/docs/where-it-runs.md");
    std::vector<std::string> headings;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| Where it runs |", 0) == 0) {
            headings = cells_of(line);
            continue;
        }
        if (line.rfind('|', 0) != 0) {
            headings.clear();
            continue;
        }
        const auto cells = cells_of(line);
        if (headings.empty() || cells.empty() || cells[0] != row) {
            continue;
        }
        for (std::size_t i = 0; i < headings.size() && i < cells.size(); ++i) {
            if (headings[i] == column) {
                return cells[i];
            }
        }
    }
    return {};
}

// Whether the README's row says the report comes ("comes ...") or not.
inline bool says_report_comes(const std::string& row)
{
    return place_cell(row, "The report").rfind("comes", 0) == 0;
}

}  // namespace readme
