// SPDX-License-Identifier: MIT
// The five texts orphan_demo writes, byte for byte, and how a terminal in its
// default modes shows them. Every test that reads the output takes them from
// here.
#pragma once

#include <sys/types.h>

#include <string>

namespace messages {

inline std::string current_pid(pid_t pid)
{
    return "Current Process ID is : " + std::to_string(pid) + "\n";
}
constexpr const char* kSplitting = "[ Forking Child Process ... ] \n";
constexpr const char* kSleeping = "Child Process is Sleeping ...";
constexpr const char* kReportOpening = "\nOrphan Child's Parent ID : ";
inline std::string orphan_report(pid_t parent)
{
    return std::string(kReportOpening) + std::to_string(parent);
}
constexpr const char* kParentDone = "Parent Process Completed ...";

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

}  // namespace messages
