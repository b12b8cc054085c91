// SPDX-License-Identifier: MIT
// Makes docs/where-it-runs.md from its template and the list of places:
// the messages' numbers from the texts the tests hold the program to, and a
// row of the table for each place, each cell spelled from the row's fields.
//
//   where_it_runs TEMPLATE PAGE           writes the page
//   where_it_runs --check TEMPLATE PAGE   exits 1, naming the first line that
//                                         differs, where PAGE is not what
//                                         would be written

#include "messages.hpp"
#include "places.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using places::Place;

std::string joined(const std::vector<std::string>& words, std::string_view between = " ")
{
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : std::string(between)) + word;
    }
    return line;
}

// A word as a shell reads it back: quoted where it holds what a shell splits.
std::string quoted(const std::string& word)
{
    return word.find_first_of(" ;|&$'\"") == std::string::npos ? word : "'" + word + "'";
}

std::string command_line(const std::vector<std::string>& words)
{
    std::vector<std::string> quoted_words(words.size());
    std::ranges::transform(words, quoted_words.begin(), quoted);
    return joined(quoted_words);
}

std::string code(const std::string& text)
{
    return "`" + text + "`";
}

// How a container's row is started with its first engine; the others are
// named after it.
std::string in_engines(const Place& place, const std::vector<std::string>& args, const std::string& then = "")
{
    const auto& engines = place.engines;
    std::string cell = code(places::engine_name(engines.front()) + " " + command_line(args));
    for (std::size_t i = 1; i < engines.size(); ++i) {
        cell += " (or " + code(places::engine_name(engines[i])) + ")";
    }
    return cell + then;
}

std::string run_with(const std::vector<std::string>& options)
{
    return options.empty() ? "" : ", the container run with " + code(command_line(options));
}

std::string where_cell(const Place& place)
{
    struct {
        const Place& place;
        std::string operator()(const places::TypedIntoShell& typed) const
        {
            std::string cell = code(typed.lines.front());
            for (std::size_t i = 1; i < typed.lines.size(); ++i) {
                cell += ", then " + code(typed.lines[i]);
            }
            return cell + ", typed into a shell on a terminal";
        }
        std::string operator()(const places::EngineRun& run) const
        {
            std::vector<std::string> args = {"run"};
            args.insert(args.end(), run.options.begin(), run.options.end());
            args.emplace_back("IMAGE");
            args.insert(args.end(), run.command.begin(), run.command.end());
            return in_engines(place, args);
        }
        std::string operator()(const places::EngineExec& exec) const
        {
            return in_engines(place, {"exec", "CONTAINER", "orphan_demo"}, run_with(exec.options));
        }
        std::string operator()(const places::TypedIntoContainer& typed) const
        {
            if (typed.into == places::Into::Run) {
                std::vector<std::string> args = {"run", "-it"};
                args.insert(args.end(), typed.options.begin(), typed.options.end());
                args.insert(args.end(), {"--entrypoint", "/bin/sh", "IMAGE"});
                return in_engines(place, args, ", then `orphan_demo` typed");
            }
            return in_engines(place, {"exec", "-it", "CONTAINER", "sh"},
                              ", then `orphan_demo` typed" + run_with(typed.options));
        }
        std::string operator()(const places::SystemdUnit& unit) const
        {
            std::vector<std::string> args = {"systemd-run"};
            args.insert(args.end(), unit.options.begin(), unit.options.end());
            args.emplace_back("orphan_demo");
            return code(command_line(args));
        }
        std::string operator()(const places::SystemdScope& /*scope*/) const
        {
            return "`systemd-run --scope orphan_demo`, typed into a shell";
        }
        std::string operator()(const places::TerminalCommand& command) const
        {
            const auto& argv = command.argv;
            if (argv.size() == 3 && argv[0] == "/bin/sh" && argv[1] == "-c") {
                return code("tmux new-session " + quoted(argv[2]));
            }
            return code("tmux new-session " + command_line(argv));
        }
        std::string operator()(const places::OnSystemdMachine& machine) const
        {
            if (machine.as == places::AsUser::Ssh) {
                return code("ssh HOST " + command_line(machine.command)) + ", HOST run by systemd";
            }
            if (machine.command.size() == 1) {
                return code("systemd-run --user " + command_line(machine.command));
            }
            return "`orphan_demo`, typed into a shell of a desktop's terminal";
        }
        std::string operator()(const places::OverSsh& /*ssh*/) const { return "`ssh HOST orphan_demo`"; }
    } const cell{place};
    return std::visit(cell, place.start);
}

std::string first_cell(places::FirstPid first)
{
    switch (first) {
    case places::FirstPid::Its:
        return "its PID";
    case places::FirstPid::One:
        return "`1`";
    case places::FirstPid::Another:
        return "another PID";
    case places::FirstPid::OfHost:
        return "a host PID";
    }
    return "";
}

std::string report_cell(const Place& place)
{
    std::string names;
    switch (place.report) {
    case places::Report::Never:
        return "never comes";
    case places::Report::WithOne:
        names = "with `1`";
        break;
    case places::Report::WithTheNearestSubreaper:
        names = "with the adopter's PID";
        break;
    case places::Report::WithTheUserManager:
        names = "with the PID of `systemd --user`";
        break;
    case places::Report::WithTheAdopterAboveSshd:
        names = "with the PID of what adopts above sshd";
        break;
    }
    if (std::holds_alternative<places::SystemdUnit>(place.start)) {
        return "comes, " + names + ", in the journal";
    }
    if (places::output_of(place) == places::Output::NohupOut) {
        return "comes, in `nohup.out`, " + names;
    }
    return "comes, " + names;
}

// The engines first, where the row's command names them.
std::string parts_cell(const Place& place)
{
    const bool engine_command = std::holds_alternative<places::EngineRun>(place.start) ||
                                std::holds_alternative<places::EngineExec>(place.start) ||
                                std::holds_alternative<places::TypedIntoContainer>(place.start);
    if (!engine_command) {
        return place.parts;
    }
    std::vector<std::string> names(place.engines.size());
    std::ranges::transform(place.engines, names.begin(), [](places::Engine engine) {
        return std::string(engine == places::Engine::Podman ? "podman" : "Docker");
    });
    return joined(names, " and ") + "; " + place.parts;
}

// A table's cell holds no bar of its own.
std::string escaped(const std::string& cell)
{
    std::string out;
    for (const char c : cell) {
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    }
    return out;
}

std::string table()
{
    std::string out = "| Where it runs | Message 1 shows | The report | Why | Remedy | Proved with |\n"
                      "|---|---|---|---|---|---|\n";
    for (const auto& place : places::all()) {
        const std::vector<std::string> cells = {
            where_cell(place), first_cell(place.first), report_cell(place), place.why, place.remedy, parts_cell(place)};
        out += "|";
        for (const auto& cell : cells) {
            out += " " + escaped(cell) + " |";
        }
        out += "\n";
    }
    // An empty remedy leaves two blanks between its bars.
    for (std::size_t at = 0; (at = out.find("|  |", at)) != std::string::npos;) {
        out.replace(at, 4, "| |");
    }
    return out;
}

// A message as a reader sees the format: a line end shown as \n, a PID as PID.
std::string shown(std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, "\\n");
    }
    return code(text);
}

std::string messages_table()
{
    const std::string pid = "PID";
    const std::string first = messages::kCurrentPidOpening + pid + "\n";
    const std::string report = messages::kReportOpening + pid;
    return "| No. | Message | Written by |\n"
           "|---|---|---|\n"
           "| 1 | " +
           shown(first) +
           " | the program as started: its own PID |\n"
           "| 2 | " +
           shown(messages::kSplitting) +
           " | the same, just before it splits |\n"
           "| 3 | " +
           shown(messages::kSleeping) +
           " | the child, at once |\n"
           "| 4 | " +
           shown(report) +
           " | the child, five seconds later: the report, with its parent's PID by then, the adopter's |\n"
           "| 5 | " +
           shown(messages::kParentDone) + " | the parent, which then ends |\n";
}

std::string page(const std::string& template_path)
{
    std::ifstream in(template_path);
    if (!in) {
        throw std::runtime_error("cannot read " + template_path);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [marker, made] :
         {std::pair{std::string("@MESSAGES@\n"), messages_table()}, std::pair{std::string("@PLACES@\n"), table()}}) {
        const auto at = text.find(marker);
        if (at == std::string::npos) {
            throw std::runtime_error(template_path + " has no line " + marker.substr(0, marker.size() - 1));
        }
        text.replace(at, marker.size(), made);
    }
    return text;
}

int check(const std::string& made, const std::string& path)
{
    std::ifstream in(path);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (committed == made) {
        return 0;
    }
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            all.push_back(line);
        }
        return all;
    };
    const auto was = lines(committed);
    const auto fresh = lines(made);
    for (std::size_t i = 0; i < std::max(was.size(), fresh.size()); ++i) {
        const std::string has = i < was.size() ? was[i] : "(the end)";
        const std::string would = i < fresh.size() ? fresh[i] : "(the end)";
        if (has != would) {
            std::cerr << path << ":" << i + 1 << ": not the page the list of places makes\n"
                      << "  it has:   " << has << "\n  it would: " << would << "\n";
            break;
        }
    }
    std::cerr << "The page is made from tests/places/places.cpp and its template: change those, then "
                 "cmake --build BUILD --target where-it-runs\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--check") {
            return check(page(args[1]), args[2]);
        }
        if (args.size() == 2) {
            std::ofstream(args[1]) << page(args[0]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "where_it_runs: " << e.what() << "\n";
        return 2;
    }
    std::cerr << "usage: where_it_runs [--check] TEMPLATE PAGE\n";
    return 2;
}
