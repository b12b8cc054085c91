// SPDX-License-Identifier: MIT
// The five texts orphan_demo writes, byte for byte, the outputs that the
// race between its parent and its child allows, and how a terminal in its
// default modes shows them. Every test and the benchmark take them from
// here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace messages {

constexpr const char* kCurrentPidOpening = "Current Process ID is : ";
inline std::string current_pid(pid_t pid)
{
    return kCurrentPidOpening + std::to_string(pid) + "\n";
}
constexpr const char* kSplitting = "[ Forking Child Process ... ] \n";
constexpr const char* kSleeping = "Child Process is Sleeping ...";
// The child's pause between its announcement and its report.
constexpr std::chrono::seconds kPause{5};
constexpr double kPauseSeconds = static_cast<double>(kPause.count());
constexpr const char* kReportOpening = "\nOrphan Child's Parent ID : ";
// The report's words, without the line end that opens it: what a screen
// shows of any report, whatever PID it carries.
constexpr const char* kReportWords = kReportOpening + 1;
inline std::string orphan_report(pid_t parent)
{
    return std::string(kReportOpening) + std::to_string(parent);
}
// The report as a screen shows it: on a line of its own, so without the
// line end that opens it.
inline std::string report_as_shown(pid_t parent)
{
    return kReportWords + std::to_string(parent);
}
constexpr const char* kParentDone = "Parent Process Completed ...";

// Every output of a run whose first message shows `started` and whose child
// lives to report `adopter`: the child's announcement (message 3) and the
// parent's message (5) come from two processes that race, so either order.
inline std::vector<std::string> outputs_with_report(pid_t started, pid_t adopter)
{
    const std::string opening = current_pid(started) + kSplitting;
    const std::string report = orphan_report(adopter);
    return {opening + kSleeping + kParentDone + report, opening + kParentDone + kSleeping + report};
}

// Every output of a run whose child is killed as its parent ends: never its
// report, and its announcement only where it came first.
inline std::vector<std::string> outputs_without_report(pid_t started)
{
    const std::string opening = current_pid(started) + kSplitting;
    return {opening + kSleeping + kParentDone, opening + kParentDone + kSleeping, opening + kParentDone};
}

// The PID that message 1 shows at the start of `out`, if it does.
inline std::optional<pid_t> first_pid_in(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(std::string("^") + kCurrentPidOpening + "([0-9]+)\r?\n"))) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(m[1].str()));
}

// The adopter that the report in `out` names, if one is there.
inline std::optional<pid_t> report_pid_in(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(std::string(kReportWords) + "([0-9]+)"))) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(m[1].str()));
}

// The PID that message 1 shows anywhere in `text`, such as a screen that
// holds a prompt and the line typed before it.
inline std::optional<pid_t> first_pid_shown(const std::string& text)
{
    const auto opening = text.find(kCurrentPidOpening);
    return opening == std::string::npos ? std::nullopt : first_pid_in(text.substr(opening));
}

// A pattern that matches `text` as it is, its regex characters escaped, so
// that a pattern of a screen can hold a message without spelling it again.
inline std::string as_pattern(const std::string& text)
{
    static const std::regex special(R"([\^$\\.*+?()[\]{}|])");
    return std::regex_replace(text, special, R"(\$&)");
}

// `text` with the number in each message that carries one written "PID".
inline std::string without_pids(const std::string& text)
{
    static const std::regex pid(std::string("(") + kCurrentPidOpening + "|" + kReportWords + ")[0-9]+");
    return std::regex_replace(text, pid, "$1PID");
}

// A terminal in its default modes turns each line end into CR LF.
inline std::string with_crlf(const std::string& text)
{
    std::string seen;
    for (const char c : text) {
        if (c == '\n') {
            seen += '\r';
        }
        seen += c;
    }
    return seen;
}

inline std::vector<std::string> with_crlf(std::vector<std::string> texts)
{
    for (auto& text : texts) {
        text = with_crlf(text);
    }
    return texts;
}

}  // namespace messages
