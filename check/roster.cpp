// SPDX-License-Identifier: MIT
#include "roster.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace check {
namespace {

// Around a name: blanks, and the CR of a line saved with CRLF.
constexpr const char* kBlanks = " \t\r\v\f";

}  // namespace

std::vector<std::string> read_roster(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw RosterUnreadable("cannot read the roster " + path);
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    // Excel and Notepad start a roster saved as UTF-8 with a byte-order mark.
    if (file.peek() == 0xEF) {
        std::string mark(3, '\0');
        file.read(mark.data(), 3);
        if (mark != "\xEF\xBB\xBF") {
            file.clear();
            file.seekg(0);
        }
    }
    for (std::string line; std::getline(file, line);) {
        if (const auto comment = line.find('#'); comment != std::string::npos) {
            line.resize(comment);
        }
        const auto first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos) {
            continue;
        }
        const auto name = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
        if (seen.insert(name).second) {
            names.push_back(name);
        }
    }
    return names;
}

std::string student_of(const std::string& operand, bool with_roster)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::path(operand).lexically_normal();
    std::error_code error;
    const fs::path named = path.has_filename() ? path : path.parent_path();
    if (fs::is_directory(path, error)) {
        return fs::absolute(named).lexically_normal().filename().string();
    }
    return with_roster ? fs::absolute(named).parent_path().filename().string() : operand;
}

std::vector<Submission> class_of(const std::vector<std::string>& operands,
                                 const std::optional<std::vector<std::string>>& roster)
{
    std::vector<Submission> all;
    std::vector<bool> taken(operands.size(), false);
    if (roster) {
        for (const auto& name : *roster) {
            Submission s{.student = name, .operand = std::nullopt, .on_roster = true};
            for (std::size_t i = 0; i < operands.size(); ++i) {
                if (!taken[i] && student_of(operands[i], true) == name) {
                    s.operand = operands[i];
                    taken[i] = true;
                    break;
                }
            }
            all.push_back(std::move(s));
        }
    }
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (!taken[i]) {
            all.push_back({.student = student_of(operands[i], roster.has_value()),
                           .operand = operands[i],
                           .on_roster = !roster.has_value()});
        }
    }
    return all;
}

}  // namespace check
