// SPDX-License-Identifier: MIT
#include "terminal_sessions.hpp"

#include "messages.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace sessions {
namespace {

constexpr const char* kPrompt = "$ ";
constexpr std::array kSessions = {Session::Plain, Session::Tostop, Session::Piped, Session::File, Session::FailedSplit};

std::string opening_of_output()
{
    return without_pids(messages::current_pid(0)) + messages::kSplitting;
}

std::string report()
{
    return without_pids(messages::orphan_report(0));
}

std::string tostop_opening()
{
    return std::string(kPrompt) + "stty tostop\n" + kPrompt + "orphan_demo\n" + opening_of_output();
}

// fish keeps the last status in $status; $? is an error there.
std::string status_command(ShellKind shell)
{
    return shell == ShellKind::Fish ? "echo $status" : "echo $?";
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

bool is_fence(const std::string& line)
{
    return line.starts_with("```");
}

ShellKind shell_named_by(const std::string& fence)
{
    const auto last = fence.substr(fence.find_last_of("` ") + 1);
    if (last == "zsh") {
        return ShellKind::Zsh;
    }
    return last == "fish" ? ShellKind::Fish : ShellKind::Bourne;
}

std::vector<std::string> plain_in_marking_shell(ShellKind shell)
{
    const std::string sleeping = messages::kSleeping;
    const std::string done = messages::kParentDone;
    const std::string start = opening_line(Session::Plain, shell) + "\n" + opening_of_output();
    const std::string status = status_command(shell) + "\n0\n" + kPrompt + report();
    const std::string rest = kPrompt + status;
    if (shell == ShellKind::Zsh) {
        // zsh marks the unended line with "%" ("#" as root), pads it to the
        // terminal's width, then returns to the fresh line's start and clears
        // to the screen's end before its prompt: an announcement written in
        // between is wiped; after the prompt it stays, and what is typed
        // follows it.
        const std::string marked = start + done + "%\n";
        return {start + sleeping + done + "%\n" + rest, marked + rest, marked + kPrompt + sleeping + status,
                start + done + sleeping + "%\n" + rest};
    }
    // fish marks it with "⏎"; an announcement written after the mark lands
    // on the prompt's line, which fish redraws as keys are typed (see
    // redrawn_by_fish).
    return {start + sleeping + done + "⏎\n" + rest, start + done + sleeping + "⏎\n" + rest};
}

// The prompt's line once fish has redrawn the typed command (none where
// nothing was typed) over an announcement that came after the mark, or
// drawn its prompt over one: fish writes the command from just after where
// it drew its prompt, and past it clears the line (fish 3.6) or
// writes blanks over some of what was there (fish 4). So the line's first
// two cells are the prompt's or the announcement's, then the command, then
// only blanks or what was already there, each in its own cell. What was
// there may end with the command's first keys: fish echoes keys where it
// believes the cursor is, which is after the announcement, before it
// redraws the whole line, as it does when the keys come in more than one read.
bool redrawn_by_fish(std::string line, const std::string& typed)
{
    const std::string prompt = kPrompt;
    const std::string sleeping = messages::kSleeping;
    const std::size_t from = prompt.size() + typed.size();
    // The blanks at the line's end were dropped as the screen was read.
    if (line.size() < from) {
        line.resize(from, ' ');
    }
    if (line.compare(prompt.size(), typed.size(), typed) != 0) {
        return false;
    }
    // Each cell past the command: a blank, or what `under` had there.
    const auto left_over = [&](const std::string& under) {
        if (line.compare(0, prompt.size(), under, 0, prompt.size()) != 0) {
            return false;
        }
        for (std::size_t i = from; i < line.size(); ++i) {
            if (line[i] != ' ' && (i >= under.size() || line[i] != under[i])) {
                return false;
            }
        }
        return true;
    };
    // The announcement after the prompt, before it (from the fresh line's
    // start), or not at all if it came only as fish redrew the line.
    const std::array<std::string, 3> unders = {prompt + sleeping, sleeping + prompt, prompt};
    return std::ranges::any_of(unders, [&](const std::string& under) {
        for (std::size_t echoed = 0; echoed <= typed.size(); ++echoed) {
            if (left_over(under + typed.substr(0, echoed))) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

std::string opening_line(Session session, ShellKind shell)
{
    switch (session) {
    case Session::Plain:
        return std::string(kPrompt) + "orphan_demo";
    case Session::Tostop:
        return std::string(kPrompt) + "stty tostop";
    case Session::Piped:
        return std::string(kPrompt) + "orphan_demo | cat";
    case Session::File:
        // A file of its own, so that nothing is left in the learner's folder;
        // fish refuses `t=...`.
        return std::string(kPrompt) + (shell == ShellKind::Fish
                                           ? "set t (mktemp); orphan_demo > $t; sleep 6; cat $t; rm $t"
                                           : "t=$(mktemp); orphan_demo > $t; sleep 6; cat $t; rm $t");
    case Session::FailedSplit:
        return std::string(kPrompt) + "prlimit --nproc=1 orphan_demo; " + status_command(shell);
    }
    throw std::logic_error("unknown session");
}

std::vector<std::string> possible_screens(Session session, ShellKind shell)
{
    const std::string sleeping = messages::kSleeping;
    const std::string done = messages::kParentDone;
    const std::string start = opening_line(session, shell) + "\n" + opening_of_output();
    if (shell == ShellKind::Zsh && session != Session::Plain) {
        throw std::logic_error("only the plain session is known in zsh");
    }
    if (shell == ShellKind::Fish && session == Session::Piped) {
        throw std::logic_error("only the plain, tostop, file and failed-split sessions are known in fish");
    }
    switch (session) {
    case Session::Plain: {
        if (shell != ShellKind::Bourne) {
            return plain_in_marking_shell(shell);
        }
        // The parent writes its message before it ends and the shell prompts
        // only after that, but the child's announcement may come anywhere:
        // before the parent's message, after it, or after the prompt.
        const std::string rest = status_command(shell) + "\n0\n" + kPrompt + report();
        return {start + sleeping + done + kPrompt + rest, start + done + sleeping + kPrompt + rest,
                start + done + kPrompt + sleeping + rest};
    }
    case Session::Tostop: {
        // Once the shell has the terminal back, the child's group is a
        // background group with no parent in the session (an orphaned group):
        // its writes fail with EIO, so the report never shows, and an
        // announcement not yet written never does either.
        const std::string begin = tostop_opening();
        if (shell == ShellKind::Fish) {
            // fish puts back its own terminal modes, tostop off, as it
            // prompts: the child's writes go through, and the report comes
            // after the marked line.
            return {begin + sleeping + done + "⏎\n" + kPrompt + report(),
                    begin + done + sleeping + "⏎\n" + kPrompt + report()};
        }
        return {begin + sleeping + done + kPrompt, begin + done + sleeping + kPrompt, begin + done + kPrompt};
    }
    case Session::Piped:
    case Session::File: {
        // cat ends only when the child has ended too, so the prompt comes
        // last; the file is read only once the child has ended. fish marks
        // the line cat left without a line end and prompts on a fresh one.
        const std::string end = shell == ShellKind::Fish ? "⏎\n" + std::string(kPrompt) : std::string(kPrompt);
        return {start + sleeping + done + report() + end, start + done + sleeping + report() + end};
    }
    case Session::FailedSplit:
        return {start + "255\n" + kPrompt};
    }
    throw std::logic_error("unknown session");
}

bool can_show(const std::string& screen, Session session, ShellKind shell)
{
    const auto shown = without_trailing_blanks(screen);
    if (std::ranges::any_of(possible_screens(session, shell),
                            [&](const std::string& possible) { return shown == without_trailing_blanks(possible); })) {
        return true;
    }
    if ((session != Session::Plain && session != Session::Tostop) || shell != ShellKind::Fish) {
        return false;
    }
    // In the plain session the status is asked for at the prompt; after
    // "stty tostop" nothing is typed.
    const bool plain = session == Session::Plain;
    const std::string opening = plain ? opening_line(session, shell) + "\n" + opening_of_output() : tostop_opening();
    const auto before = without_trailing_blanks(opening + messages::kParentDone + "⏎\n");
    const auto after = without_trailing_blanks((plain ? std::string("\n0\n") + kPrompt : std::string()) + report());
    if (shown.size() < before.size() + after.size() || !shown.starts_with(before) || !shown.ends_with(after)) {
        return false;
    }
    const auto line = shown.substr(before.size(), shown.size() - before.size() - after.size());
    return line.find('\n') == std::string::npos && redrawn_by_fish(line, plain ? status_command(shell) : "");
}

std::vector<Shown> sessions_in_markdown(const std::string& path)
{
    std::vector<Shown> shown;
    const auto lines = read_lines(path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!is_fence(lines[i])) {
            continue;
        }
        const ShellKind shell = shell_named_by(lines[i]);
        std::string block;
        for (++i; i < lines.size() && !is_fence(lines[i]); ++i) {
            block += (block.empty() ? "" : "\n") + lines[i];
        }
        if (block.starts_with(kPrompt)) {
            shown.push_back({shell, block});
        }
    }
    return shown;
}

std::vector<std::string> command_blocks_in_markdown(const std::string& path)
{
    std::vector<std::string> blocks;
    const auto lines = read_lines(path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != "```sh") {
            continue;
        }
        std::string block;
        for (++i; i < lines.size() && !is_fence(lines[i]); ++i) {
            block += (block.empty() ? "" : "\n") + lines[i];
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<Shown> sessions_in_manual_page(const std::string& path)
{
    std::vector<Shown> shown;
    const auto lines = read_lines(path);
    const auto unescaped = [](std::string line) {
        line = replace_all(line, "\\(aq", "'");
        line = replace_all(line, "\\-", "-");
        return replace_all(line, "\\e", "\\");
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".EX") {
            continue;
        }
        std::string block;
        for (++i; i < lines.size() && lines[i] != ".EE"; ++i) {
            block += (block.empty() ? "" : "\n") + unescaped(lines[i]);
        }
        if (block.starts_with(kPrompt)) {
            shown.push_back({ShellKind::Bourne, block});
        }
    }
    return shown;
}

std::optional<Session> session_of(const Shown& shown)
{
    const auto first = shown.block.substr(0, shown.block.find('\n'));
    const auto* const found =
        std::ranges::find_if(kSessions, [&](Session session) { return first == opening_line(session, shown.shell); });
    return found == kSessions.end() ? std::nullopt : std::optional<Session>(*found);
}

bool shows_the_checker(const Shown& shown)
{
    return shown.block.starts_with(std::string(kPrompt) + "orphan_demo_check ") ||
           shown.block.starts_with(std::string(kPrompt) + "prove ");
}

std::string without_trailing_blanks(const std::string& text)
{
    static const std::regex trailing("[ \t]+(\n|$)");
    return std::regex_replace(text, trailing, "$1");
}

}  // namespace sessions
