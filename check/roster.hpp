// SPDX-License-Identifier: MIT
// A course's roster, and the class it makes of the hand-ins: every name on
// it a student, whether or not anything came from them, and every hand-in
// not on it listed too, marked so.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

struct RosterUnreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One student's name a line (a submission folder's name); `#` starts a
// comment, blank lines and surrounding blanks are ignored, a name given
// twice counts once. A UTF-8 byte-order mark at the start and CRLF line
// ends are read past. A name is its bytes: it takes only the folder of
// exactly that name, no case folded, no Unicode form made alike.
std::vector<std::string> read_roster(const std::string& path);

struct Submission {
    std::string student;
    std::optional<std::string> operand;  // nothing: a roster's name with nothing handed in
    bool on_roster = true;
};

// The student an operand is: a folder's own name; a file's folder's name
// where a roster is given (submissions/NAME/PROGRAM), else the file as given.
std::string student_of(const std::string& operand, bool with_roster);

// The roster's names first, in its order, each with its hand-in where one
// came; then the hand-ins it does not name, in the order given.
std::vector<Submission> class_of(const std::vector<std::string>& operands,
                                 const std::optional<std::vector<std::string>>& roster);

}  // namespace check
