// SPDX-License-Identifier: MIT
// The list's lines typed into a shell that need sudo, or a lab server
// reached over ssh. Debian's sudoers sets use_pty: sudo runs the command on
// a pseudo-terminal of its own and relays it, and stops relaying once the
// command, the parent, has ended; over ssh -t the program is the session
// leader of sshd's terminal, and a login shell outlives the child.

#include "places.hpp"
#include "runs.hpp"
#include "typed_line.hpp"

#include <gtest/gtest.h>

namespace {

using typed_line::TypedLines;

INSTANTIATE_TEST_SUITE_P(Sudo, TypedLines,
                         ::testing::ValuesIn(places::rows_of<places::TypedIntoShell>(places::Needs::Sudo)),
                         runs::name_of_row<places::Place>);

INSTANTIATE_TEST_SUITE_P(Ssh, TypedLines,
                         ::testing::ValuesIn(places::rows_of<places::TypedIntoShell>(places::Needs::Sshd)),
                         runs::name_of_row<places::Place>);

}  // namespace
