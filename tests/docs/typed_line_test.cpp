// SPDX-License-Identifier: MIT
// The list's lines typed into a shell that need nothing beyond the terminal;
// those under sudo and over ssh are the peers suite's.

#include "places.hpp"
#include "runs.hpp"
#include "typed_line.hpp"

#include <gtest/gtest.h>

namespace {

using typed_line::TypedLines;

INSTANTIATE_TEST_SUITE_P(Places, TypedLines,
                         ::testing::ValuesIn(places::rows_of<places::TypedIntoShell>(places::Needs::Terminal)),
                         runs::name_of_row<places::Place>);

}  // namespace
