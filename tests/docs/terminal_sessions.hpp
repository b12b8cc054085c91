// SPDX-License-Identifier: MIT
// The terminal sessions that the README and the manual page show, as a real
// shell on a real terminal can show them: every screen that the race
// between the parent, the child and the shell's prompt can give, and no
// other. Process IDs are written as "PID" throughout.
#pragma once

#include <string>
#include <vector>

namespace sessions {

enum class Session {
    Plain,   // "orphan_demo", then "echo $?" at the prompt that comes back
    Tostop,  // "stty tostop", then "orphan_demo"
    Piped,   // "orphan_demo | cat"
};

// The command line that opens a session's block, prompt included.
std::string opening_line(Session session);

// Every screen the session can end with, from its opening line on.
std::vector<std::string> possible_screens(Session session);

// `text` with the number in each message that carries one replaced by "PID".
std::string without_pids(const std::string& text);

// The blocks that open with the session's command line: fenced code blocks in
// a Markdown file, .EX blocks in a manual page (with its escapes read).
std::vector<std::string> blocks_in_readme(const std::string& path, Session session);
std::vector<std::string> blocks_in_manual_page(const std::string& path, Session session);

// Each line with the blanks at its end removed, which a manual page cannot show.
std::string without_trailing_blanks(const std::string& text);

}  // namespace sessions
