// SPDX-License-Identifier: MIT
#include "terminal_sessions.hpp"

#include "messages.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace sessions {
namespace {

constexpr const char* kPrompt = "$ ";

std::string opening_of_output()
{
    return without_pids(messages::current_pid(0)) + messages::kSplitting;
}

std::string report()
{
    return without_pids(messages::orphan_report(0));
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string opening_line(Session session)
{
    switch (session) {
    case Session::Plain:
        return std::string(kPrompt) + "orphan_demo";
    case Session::Tostop:
        return std::string(kPrompt) + "stty tostop";
    case Session::Piped:
        return std::string(kPrompt) + "orphan_demo | cat";
    }
    throw std::logic_error("unknown session");
}

std::vector<std::string> possible_screens(Session session)
{
    const std::string sleeping = messages::kSleeping;
    const std::string done = messages::kParentDone;
    const std::string start = opening_line(session) + "\n" + opening_of_output();
    switch (session) {
    case Session::Plain: {
        // The parent writes its message before it ends and the shell prompts
        // only after that, but the child's announcement may come anywhere:
        // before the parent's message, after it, or after the prompt.
        const std::string rest = std::string("echo $?\n0\n") + kPrompt + report();
        return {start + sleeping + done + kPrompt + rest, start + done + sleeping + kPrompt + rest,
                start + done + kPrompt + sleeping + rest};
    }
    case Session::Tostop: {
        // Once the shell has the terminal back, the child's group is a
        // background group with no parent in the session (an orphaned group):
        // its writes fail with EIO, so the report never shows, and an
        // announcement not yet written never does either.
        const std::string begin =
            opening_line(Session::Tostop) + "\n" + kPrompt + "orphan_demo\n" + opening_of_output();
        return {begin + sleeping + done + kPrompt, begin + done + sleeping + kPrompt, begin + done + kPrompt};
    }
    case Session::Piped:
        // cat ends only when the child has ended too, so the prompt comes last.
        return {start + sleeping + done + report() + kPrompt, start + done + sleeping + report() + kPrompt};
    }
    throw std::logic_error("unknown session");
}

std::string without_pids(const std::string& text)
{
    static const std::regex pid("(Current Process ID is : |Orphan Child's Parent ID : )[0-9]+");
    return std::regex_replace(text, pid, "$1PID");
}

std::vector<std::string> blocks_in_readme(const std::string& path, Session session)
{
    std::vector<std::string> blocks;
    const auto lines = read_lines(path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0 || lines[i + 1] != opening_line(session)) {
            continue;
        }
        std::string block;
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) {
            block += (block.empty() ? "" : "\n") + lines[i];
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<std::string> blocks_in_manual_page(const std::string& path, Session session)
{
    std::vector<std::string> blocks;
    const auto lines = read_lines(path);
    const auto unescaped = [](std::string line) {
        line = replace_all(line, "\\(aq", "'");
        line = replace_all(line, "\\-", "-");
        return replace_all(line, "\\e", "\\");
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".EX" || unescaped(lines[i + 1]) != opening_line(session)) {
            continue;
        }
        std::string block;
        for (++i; i < lines.size() && lines[i] != ".EE"; ++i) {
            block += (block.empty() ? "" : "\n") + unescaped(lines[i]);
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::string without_trailing_blanks(const std::string& text)
{
    static const std::regex trailing("[ \t]+(\n|$)");
    return std::regex_replace(text, trailing, "$1");
}

}  // namespace sessions
