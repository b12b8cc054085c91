// SPDX-License-Identifier: MIT
// The list of places the tests run the program in, held to the table of
// docs/where-it-runs.md both ways: every row of the list has its row in the
// table, saying the same of the report and naming the same real parts; every
// row of the table is in the list, or says it is not proved here, and why.

#include "places.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Places, EveryRowOfTheListIsInTheTableAndSaysTheSame)
{
    std::set<std::string> names;
    for (const auto& place : places::all()) {
        EXPECT_TRUE(names.insert(place.name).second) << "two rows are named " << place.name;
        const auto row = places::row_of(place);
        if (row.empty()) {
            ADD_FAILURE() << "the table has no row \"" << place.cell << "\"";
            continue;
        }
        EXPECT_TRUE(places::says(row.at("The report"), place.report))
            << "the table says \"" << row.at("The report") << "\" for " << place.cell;
        EXPECT_EQ(row.at("Proved with"), place.proved_with) << "for " << place.cell;
    }
}

TEST(Places, EveryRowOfTheTableIsProvedOrSaysWhyNot)
{
    std::set<std::string> cells;
    for (const auto& place : places::all()) {
        cells.insert(place.cell);
    }
    const auto table = places::table();
    ASSERT_GT(table.size(), 10U) << "docs/where-it-runs.md should hold the table of where it runs";
    for (const auto& row : table) {
        const auto& cell = row.at("Where it runs");
        EXPECT_TRUE(cells.contains(cell) || row.at("Proved with").starts_with("not proved here: "))
            << "no test proves the table's row \"" << cell << "\", and it does not say why";
    }
}

}  // namespace
