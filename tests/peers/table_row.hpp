// SPDX-License-Identifier: MIT
// What a row of the desktop and ssh cases says in the table of where it
// runs: whether the report comes and with which adopter, spelled as the
// table's cell "The report" spells it, and the real part that proves it.
#pragma once

#include "readme_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace table_row {

enum class Report {
    Never,
    WithTheAdopterAboveSshd,
    WithTheUserManager,
    WithOne,
};

inline const char* cell_of(Report report)
{
    switch (report) {
    case Report::Never:
        return "never comes";
    case Report::WithTheAdopterAboveSshd:
        return "comes, with the PID of what adopts above sshd";
    case Report::WithTheUserManager:
        return "comes, with the PID of `systemd --user`";
    case Report::WithOne:
        return "comes, with `1`";
    }
    return "";
}

// Fails, fatally where the table has no row for `place`, unless the row
// says what the test proves; callers ASSERT_NO_FATAL_FAILURE it.
inline void hold_to_table(const std::string& place, Report report, const std::string& proved_with)
{
    ASSERT_FALSE(readme::place_cell(place, "The report").empty()) << "the table has no row \"" << place << "\"";
    EXPECT_EQ(readme::place_cell(place, "The report"), cell_of(report));
    EXPECT_EQ(readme::place_cell(place, "Proved with"), proved_with);
}

}  // namespace table_row
