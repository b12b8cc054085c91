// SPDX-License-Identifier: MIT
// The timeline of a run, held to the run's own record: the built orphan_demo
// and two learners' versions with a fault each (a parent that waits, a
// grandchild that reports) are run under the harness, and the picture drawn
// from the record is read back from its SVG. Its lanes are the processes the
// record holds, each write sits at the time its text came and on the lane of
// the process whose text it is, the ends and the adopter are the record's,
// and a failed check is marked right after the moment it concerns.
//
// The race between messages 3 and 5 changes nothing: each write is found by
// its text, never by its place.

#include "checks.hpp"
#include "faults.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "picture.hpp"
#include "runs.hpp"
#include "system_calls.hpp"
#include "timeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The picture writes each time to the microsecond.
constexpr double kExact = 1.5e-6;

struct Shape {
    const char* name;
    std::string program;
    std::size_t lanes;
    std::map<int, std::string> writer;  // a message's number, the role of the lane it is drawn on
    // Who collects the child: the adopter, or the started process itself.
    bool child_to_adopter;
    // The failed check the run is marked with, and the mark it must follow.
    const char* fails;
    std::string moment_kind;
    std::string moment_role;
    int moment_message = 0;
};

// A failure names the row, not its bytes.
void PrintTo(const Shape& shape, std::ostream* os)
{
    *os << shape.name;
}

class Timeline : public ::testing::TestWithParam<Shape> {};

std::string role_of(const picture::Drawn& drawn, const std::string& pid)
{
    const auto it = std::ranges::find_if(drawn.lanes, [&](const picture::Element& l) { return l.of("pid") == pid; });
    return it == drawn.lanes.end() ? "no lane" : it->of("role");
}

const picture::Element* lane_with_role(const picture::Drawn& drawn, const std::string& role)
{
    const auto it = std::ranges::find_if(drawn.lanes, [&](const picture::Element& l) { return l.of("role") == role; });
    return it == drawn.lanes.end() ? nullptr : &*it;
}

TEST_P(Timeline, DrawsTheRunsOwnRecord)
{
    const Shape& shape = GetParam();
    harness::Launch launch;
    launch.program = shape.program;
    // A sanitized build's leak check at exit is a process of its own.
    launch.env = harness::environment();
    harness::without_leak_check(*launch.env);
    const auto run = runs::run_unless_forbidden(launch);
    if (!run) {
        return;
    }
    const std::vector<check::Verdict> verdicts = {
        {.name = shape.fails, .result = check::Result::Fail, .reasons = {"expected: a", "seen:     the fault"}},
        {.name = "failed-split", .result = check::Result::Fail, .reasons = {"seen:     exited 1"}},
    };
    const std::string svg = check::svg_of(check::timeline_of(*run, verdicts), "A run");
    const picture::Drawn drawn = picture::read(svg);
    SCOPED_TRACE(svg);

    // A lane a process of the record, at its end as the record has it.
    ASSERT_EQ(drawn.lanes.size(), shape.lanes);
    EXPECT_EQ(drawn.lanes[0].of("pid"), std::to_string(run->started_pid));
    EXPECT_EQ(drawn.lanes[0].of("role"), "started");
    EXPECT_NEAR(drawn.lanes[0].seconds("to"), runs::seconds(run->started.at), kExact);
    EXPECT_EQ(drawn.lanes[0].of("collected-by"), std::to_string(run->adopter_pid));
    for (const auto& e : run->adopted) {
        const auto lane =
            std::ranges::find_if(drawn.lanes, [&](const auto& l) { return l.of("pid") == std::to_string(e.pid); });
        ASSERT_NE(lane, drawn.lanes.end()) << "no lane for PID " << e.pid;
        EXPECT_NEAR(lane->seconds("to"), runs::seconds(e.at), kExact);
        EXPECT_EQ(e.parent, run->adopter_pid) << "the adopter collects what it adopted";
        EXPECT_EQ(lane->of("collected-by"), std::to_string(run->adopter_pid));
        EXPECT_EQ(lane->of("end"), harness::describe_status(e.status));
    }
    const auto* child = lane_with_role(drawn, "child");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->of("collected-by"), std::to_string(shape.child_to_adopter ? run->adopter_pid : run->started_pid));

    // Each write at the time its text came, with its number and text, on
    // the lane of the process whose text it is.
    const auto pieces = check::pieces_of(run->out);
    const auto writes = drawn.marks_of("write");
    ASSERT_EQ(writes.size(), pieces.size());
    for (const auto& piece : pieces) {
        const auto it = std::ranges::find_if(writes, [&](const picture::Element& w) {
            return w.label.find(check::as_literal(piece.bytes)) != std::string::npos;
        });
        ASSERT_NE(it, writes.end()) << "no write of " << check::as_literal(piece.bytes);
        const auto came = run->arrival_of(piece.bytes);
        ASSERT_TRUE(came.has_value());
        EXPECT_NEAR(it->seconds("at"), runs::seconds(came.value_or(harness::Clock::duration{})), kExact) << it->label;
        const int message = std::stoi(it->of("message"));
        EXPECT_EQ(it->label.substr(0, 1), std::to_string(message)) << it->label;
        EXPECT_EQ(role_of(drawn, it->of("pid")), shape.writer.at(message)) << it->label;
        EXPECT_THAT(it->title, HasSubstr("wrote message " + std::to_string(message)));
    }
    // The kernel's count of what each process wrote agrees.
    long started_bytes = 0;
    for (const auto& w : writes) {
        if (w.of("pid") == std::to_string(run->started_pid)) {
            started_bytes += static_cast<long>(std::ranges::find_if(pieces, [&](const auto& p) {
                                                   return w.label.find(check::as_literal(p.bytes)) != std::string::npos;
                                               })->bytes.size());
        }
    }
    if (shape.child_to_adopter) {
        EXPECT_EQ(run->started.written, started_bytes);
    }

    // The split names the child; the adopter named in the re-parenting is
    // the one the record has, which the report names too.
    const auto splits = drawn.marks_of("split");
    ASSERT_EQ(splits.size(), 1U);
    EXPECT_EQ(splits[0].of("other"), child->of("pid"));
    const auto adoptions = drawn.marks_of("adopted");
    if (shape.child_to_adopter) {
        ASSERT_EQ(adoptions.size(), 1U);
        EXPECT_EQ(adoptions[0].of("other"), std::to_string(run->adopter_pid));
        EXPECT_NEAR(adoptions[0].seconds("at"), runs::seconds(run->started.at), kExact);
    } else {
        EXPECT_TRUE(adoptions.empty()) << "a child its parent collects is never re-parented";
    }
    const auto report = std::ranges::find_if(writes, [](const auto& w) { return w.of("message") == "4"; });
    ASSERT_NE(report, writes.end());
    const auto named = std::to_string(shape.child_to_adopter ? run->adopter_pid : run->started_pid);
    EXPECT_THAT(report->label, HasSubstr("names PID " + named));

    // The failed check right after the moment it concerns, named; the one of
    // another run listed under the picture.
    const auto failed = std::ranges::find_if(drawn.marks, [](const auto& m) { return m.of("kind") == "failed"; });
    ASSERT_NE(failed, drawn.marks.end());
    ASSERT_NE(failed, drawn.marks.begin());
    const auto& before = *(failed - 1);
    EXPECT_EQ(before.of("kind"), shape.moment_kind);
    EXPECT_EQ(role_of(drawn, before.of("pid")), shape.moment_role);
    if (shape.moment_message != 0) {
        EXPECT_EQ(before.of("message"), std::to_string(shape.moment_message));
    }
    EXPECT_EQ(failed->of("at"), before.of("at"));
    EXPECT_THAT(failed->label, HasSubstr(std::string("FAIL ") + shape.fails + ": the fault"));
    EXPECT_EQ(drawn.marks_of("failed").size(), 1U);
    EXPECT_THAT(svg, HasSubstr("Failed elsewhere: failed-split (the failed split run)"));

    // A lane's marks all on its life, from its first to its end.
    for (const auto& lane : drawn.lanes) {
        const auto end = std::ranges::find_if(
            drawn.marks, [&](const auto& m) { return m.of("kind") == "end" && m.of("pid") == lane.of("pid"); });
        for (auto after = end; after != drawn.marks.end(); ++after) {
            EXPECT_TRUE(after == end || after->of("pid") != lane.of("pid") || after->of("kind") == "failed")
                << after->label << " drawn after the end of PID " << lane.of("pid");
        }
    }

    // Every mark says what it is to a screen reader.
    for (const auto& mark : drawn.marks) {
        EXPECT_FALSE(mark.title.empty()) << mark.label;
    }
}

std::map<int, std::string> child_writes_3_and_4()
{
    return {{1, "started"}, {2, "started"}, {3, "child"}, {4, "child"}, {5, "started"}};
}

// A program that writes without end gets a picture that can still be read:
// its first writes drawn, and how many more came.
TEST(TimelineOfEndlessOutput, DrawsTheFirstWritesAndCountsTheRest)
{
    harness::Outcome run;
    run.started_pid = 7;
    run.adopter_pid = 6;
    for (int i = 1; i <= 100; ++i) {
        run.out += messages::kParentDone;
        run.arrivals.push_back({.at = std::chrono::milliseconds(i), .size = run.out.size()});
    }
    run.started = {.pid = 7, .status = 0, .at = std::chrono::milliseconds(101)};
    const std::string svg = check::svg_of(check::timeline_of(run, {}), "A run");
    const auto drawn = picture::read(svg);
    EXPECT_EQ(drawn.marks_of("write").size(), 48U);
    EXPECT_THAT(svg, HasSubstr("52 more pieces of output came after these: not drawn"));
}

// A child its parent collects is seen by the watch now and then, so its
// report may come after the last time it was seen: the report is still drawn
// on its life, before the mark of its end.
TEST(TimelineOfAChildLastSeenBeforeItsReport, DrawsTheReportOnItsLife)
{
    using std::chrono::milliseconds;
    harness::Outcome run;
    run.started_pid = 3;
    run.adopter_pid = 2;
    const auto wrote = [&](const std::string& text, milliseconds at) {
        run.out += text;
        run.arrivals.push_back({.at = at, .size = run.out.size()});
    };
    wrote(messages::current_pid(3), milliseconds(1));
    wrote(messages::kSplitting, milliseconds(1));
    wrote(messages::kParentDone, milliseconds(2));
    wrote(messages::kSleeping, milliseconds(3));
    wrote(messages::orphan_report(3), milliseconds(5005));
    run.sightings.push_back({.pid = 4, .parent = 3, .first = milliseconds(2), .last = milliseconds(5003)});
    run.started = {.pid = 3, .status = 0, .at = milliseconds(5006), .parent = 2, .written = -1};
    const auto drawn = picture::read(check::svg_of(check::timeline_of(run, {}), "A run"));
    std::vector<std::string> child;
    for (const auto& m : drawn.marks) {
        if (m.of("pid") == "4") {
            child.push_back(m.of("kind") + " " + m.of("message"));
        }
    }
    EXPECT_EQ(child, (std::vector<std::string>{"write 3", "write 4", "end 0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Timeline,
    ::testing::Values(Shape{.name = "OrphanDemo",
                            .program = ORPHAN_DEMO_PATH,
                            .lanes = 2,
                            .writer = child_writes_3_and_4(),
                            .child_to_adopter = true,
                            .fails = "pause",
                            .moment_kind = "write",
                            .moment_role = "child",
                            .moment_message = 4},
                      Shape{.name = "ParentWaits",
                            .program = std::string(ORPHAN_DEMO_FAULTY_DIR) + "/parent_waits",
                            .lanes = 2,
                            .writer = child_writes_3_and_4(),
                            .child_to_adopter = false,
                            .fails = "caller-goes-on",
                            .moment_kind = "end",
                            .moment_role = "started"},
                      Shape{.name = "GrandchildReports",
                            .program = std::string(ORPHAN_DEMO_FAULTY_DIR) + "/grandchild_reports",
                            .lanes = 3,
                            .writer = {{1, "started"}, {2, "started"}, {3, "further"}, {4, "further"}, {5, "started"}},
                            .child_to_adopter = true,
                            .fails = "reporter-is-child",
                            .moment_kind = "write",
                            .moment_role = "further",
                            .moment_message = 4}),
    runs::name_of_row<Shape>);

}  // namespace
