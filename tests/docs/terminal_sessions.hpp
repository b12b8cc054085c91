// SPDX-License-Identifier: MIT
// The terminal sessions that the README, the lab sheet and the manual page
// show, as a real shell on a real terminal can show them: every screen that
// the race between the parent, the child and the shell's prompt can give, and
// no other. Process IDs are written as "PID" throughout.
#pragma once

#include "messages.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sessions {

enum class Session {
    Plain,        // "orphan_demo", then the exit status at the prompt that comes back
    Tostop,       // "stty tostop", then "orphan_demo"
    Piped,        // "orphan_demo | cat"
    File,         // "orphan_demo" into a temporary file, read once the child has ended
    FailedSplit,  // a user limited to the processes it has: "prlimit --nproc=1 orphan_demo"
};

// How a shell meets output that has no line end when it prompts: bash and
// dash prompt where the cursor is; zsh and fish mark the line and prompt on a
// fresh one.
// How a shell shows a session: the Bourne shells (bash, dash) alike, zsh
// and fish each their own way.
enum class ShellKind { Bourne, Zsh, Fish };

// The command line that opens a session's block, prompt included.
std::string opening_line(Session session, ShellKind shell = ShellKind::Bourne);

// Every screen the session can end with in that shell, from its opening line on.
std::vector<std::string> possible_screens(Session session, ShellKind shell = ShellKind::Bourne);

// Whether a terminal can end the session with `screen` in that shell, the
// blanks at the ends of lines aside: one of the screens above, or, in fish,
// one where it has redrawn its line over the announcement.
bool can_show(const std::string& screen, Session session, ShellKind shell = ShellKind::Bourne);

// `text` with the number in each message that carries one replaced by "PID".
using messages::without_pids;

// A session shown in a document: the shell it was typed into and its screen.
struct Shown {
    ShellKind shell;
    std::string block;
};

// Every block that opens with a prompt ("$ "): fenced code blocks in a
// Markdown file, named "zsh" or "fish" by the last word of the fence's info
// string where typed into those shells; .EX blocks in a manual page (with its
// escapes read), all in bash.
std::vector<Shown> sessions_in_markdown(const std::string& path);
std::vector<Shown> sessions_in_manual_page(const std::string& path);

// The commands of a Markdown file that are not held to a screen: each
// block fenced "```sh", its lines joined by line ends.
std::vector<std::string> command_blocks_in_markdown(const std::string& path);

// The session a block shows, by its opening lines; none where no session opens so.
std::optional<Session> session_of(const Shown& shown);

// Whether the block shows orphan_demo_check at work (typed as such, or
// through prove): those are held by the checker's own test of the docs.
bool shows_the_checker(const Shown& shown);

// Each line with the blanks at its end removed, which a manual page cannot show.
std::string without_trailing_blanks(const std::string& text);

}  // namespace sessions
