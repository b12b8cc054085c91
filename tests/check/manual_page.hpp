// SPDX-License-Identifier: MIT
// The manual page's tables, as roff gives them: ".TP", ".B ROW", then
// "field: what; field: what" on one line. The tests hold each to the
// table they run, both ways.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace manual {

// Each row of section `section`, by its name, and each field of it.
inline std::map<std::string, std::map<std::string, std::string>> page_table(const std::string& section)
{
    std::ifstream file(ORPHAN_DEMO_SOURCE_DIR "/docs/orphan_demo_check.1.in");
    const std::string page{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::map<std::string, std::map<std::string, std::string>> rows;
    const auto at = page.find(".SH " + section + "\n");
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream lines(page.substr(at));
    std::string line;
    std::getline(lines, line);
    std::string name;
    while (std::getline(lines, line) && !line.starts_with(".SH")) {
        for (std::size_t dash = 0; (dash = line.find("\\-", dash)) != std::string::npos;) {
            line.replace(dash, 2, "-");
        }
        if (line == ".TP") {
            name = "?";
        } else if (name == "?" && line.starts_with(".B ")) {
            name = line.substr(3);
        } else if (!name.empty() && name != "?") {
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ';');) {
                field.erase(0, field.find_first_not_of(' '));
                const auto colon = field.find(": ");
                if (colon == std::string::npos) {
                    rows[name][field] = "";
                    continue;
                }
                rows[name][field.substr(0, colon)] = field.substr(colon + 2);
            }
            name.clear();
        }
    }
    return rows;
}

}  // namespace manual
