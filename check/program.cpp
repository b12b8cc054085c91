// SPDX-License-Identifier: MIT
#include "program.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace check {
namespace {

constexpr std::string_view kElf = "\x7f"
                                  "ELF";

// The first line of the file, up to 256 bytes.
std::string opening_of(const std::string& program)
{
    std::ifstream file(program, std::ios::binary);
    std::array<char, 256> start{};
    file.read(start.data(), start.size());
    std::string text(start.data(), static_cast<std::size_t>(file.gcount()));
    return text;
}

// Whether the text holds any of these words.
bool holds_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// What to start a script of this name and opening with: by its name's
// extension, else by the words a language's first lines have.
std::string shebang_for(const std::string& program, std::string_view opening)
{
    const std::string ext = std::filesystem::path(program).extension().string();
    if (ext == ".py" || (ext.empty() && holds_any(opening, {"import ", "print(", "def "}))) {
        return "#!/usr/bin/env python3";
    }
    if (ext == ".pl" || (ext.empty() && holds_any(opening, {"use strict", "my $", "$$;", "getppid;"}))) {
        return "#!/usr/bin/env perl";
    }
    if (ext == ".sh" || ext == ".bash" ||
        (ext.empty() && holds_any(opening, {"printf '", "printf \"", "echo ", "$$\n"}))) {
        return "#!/bin/sh";
    }
    return "#!/usr/bin/env python3, or the interpreter it is written for";
}

bool executable_on(const std::string& name, const std::string& path)
{
    std::string_view dirs = path;
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        std::string candidate = dir;
        candidate.append("/").append(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> interpreter_words(const std::string& opening)
{
    if (!opening.starts_with("#!")) {
        return {};
    }
    std::istringstream line(opening.substr(2, opening.find('\n') - 2));
    std::vector<std::string> words;
    for (std::string word; line >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string interpreter_name(const std::vector<std::string>& words)
{
    if (words.empty()) {
        return {};
    }
    std::string name = std::filesystem::path(words[0]).filename().string();
    if (name == "env") {
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (!words[i].starts_with("-")) {
                return words[i];
            }
        }
    }
    return name;
}

Language language_of(const std::string& program)
{
    const std::string opening = opening_of(program);
    if (opening.starts_with(kElf)) {
        return Language::CorCxx;
    }
    const std::string name = interpreter_name(interpreter_words(opening));
    if (name.starts_with("python")) {
        return Language::Python;
    }
    if (name.starts_with("perl")) {
        return Language::Perl;
    }
    if (name.starts_with("ruby")) {
        return Language::Ruby;
    }
    if (name == "bash") {
        return Language::Bash;
    }
    if (name == "zsh") {
        return Language::Zsh;
    }
    constexpr std::array<std::string_view, 6> posix_shells = {"sh", "dash", "ksh", "mksh", "busybox", "fish"};
    if (std::ranges::find(posix_shells, name) != posix_shells.end()) {
        return Language::Sh;
    }
    const std::string ext = std::filesystem::path(program).extension().string();
    constexpr std::array<std::pair<std::string_view, Language>, 6> by_extension = {{{".py", Language::Python},
                                                                                    {".pl", Language::Perl},
                                                                                    {".rb", Language::Ruby},
                                                                                    {".sh", Language::Sh},
                                                                                    {".bash", Language::Bash},
                                                                                    {".zsh", Language::Zsh}}};
    const auto* const known = std::ranges::find(by_extension, ext, &std::pair<std::string_view, Language>::first);
    return known != by_extension.end() ? known->second : Language::Other;
}

Language language_of_source(const std::string& source)
{
    const std::string ext = std::filesystem::path(source).extension().string();
    if (ext == ".c") {
        return Language::C;
    }
    return is_cxx_extension(ext) ? Language::Cxx : Language::CorCxx;
}

std::optional<std::string> why_not_startable(const std::string& program, const std::string& path)
{
    const std::string opening = opening_of(program);
    if (opening.empty()) {
        return "the file is empty: hand in the program built, or a script whose first line names its "
               "interpreter: " +
               shebang_for(program, opening);
    }
    if (opening.starts_with(kElf)) {
        return std::nullopt;
    }
    const auto words = interpreter_words(opening);
    if (words.empty()) {
        return "no #! line: the kernel starts a script only by the interpreter its first line names; start it "
               "with " +
               shebang_for(program, opening);
    }
    if (opening.find('\r') != std::string::npos && opening.find('\r') < opening.find('\n')) {
        return "the #! line ends with CR LF (a file saved on Windows): the kernel looks for an interpreter "
               "whose name ends with CR; save it with plain line ends (dos2unix)";
    }
    if (::access(words[0].c_str(), X_OK) != 0) {
        return "the #! line names " + words[0] + ", which is not an executable file here";
    }
    const std::string name = interpreter_name(words);
    if (std::filesystem::path(words[0]).filename() == "env" && !name.empty() && !executable_on(name, path)) {
        return "the #! line asks env for " + name + ", which is not on the runs' PATH (" + path + ")";
    }
    return std::nullopt;
}

}  // namespace check
