// SPDX-License-Identifier: MIT
// Black-box tests of orphan_demo, run as a user's shell meets it: the built
// program is started with its standard output on a pipe, a regular file or a
// pseudo-terminal, under a harness that is its child subreaper. The harness
// therefore knows the PID that the orphan's report must carry (its own) and
// collects the orphan's exit status itself.
//
// Proved here: the exact output of a normal run on each kind of output and
// when its parts arrive; both exit statuses; that the caller goes on at once;
// the output and status of a failed split; that arguments change nothing; and
// the report of a child whose parent is still alive when its pause ends.

#include "checks.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace harness {
void PrintTo(Stdout kind, std::ostream* os)
{
    *os << name_of(kind);
}
}  // namespace harness

namespace {

using harness::describe_status;
using harness::Launch;
using harness::Outcome;
using harness::Stdout;
using ::testing::AnyOfArray;

using messages::kParentDone;
using messages::kPauseSeconds;
using messages::kReportOpening;
using messages::kSleeping;
using messages::kSplitting;
using messages::orphan_report;
using runs::launch_of;
using runs::run_unless_forbidden;
using runs::seconds;

std::string as_seen_on(Stdout kind, const std::string& text)
{
    return kind == Stdout::Terminal ? messages::with_crlf(text) : text;
}

std::vector<std::string> normal_outputs(Stdout kind, const Outcome& run)
{
    const auto outputs = messages::outputs_with_report(run.started_pid, run.adopter_pid);
    return kind == Stdout::Terminal ? messages::with_crlf(outputs) : outputs;
}

// When `text`, as `kind` shows it, had fully arrived; a failure if never.
std::optional<double> arrival_of(const Outcome& run, Stdout kind, const std::string& text)
{
    const auto at = run.arrival_of(as_seen_on(kind, text));
    if (!at) {
        ADD_FAILURE() << "never arrived: \"" << text << "\"";
        return std::nullopt;
    }
    return seconds(*at);
}

// The timing bounds below were set from the spread measured on 2 cores over
// whole runs of the suite, whose package builds compete with these runs: 5
// idle, 8 with both cores busy, 12 (and 20 more) under the sanitizers with
// both cores busy, the slowest. Each states its margin.

void expect_caller_goes_on_at_once(const Outcome& run)
{
    // Measured from the launch: 1-13 ms idle, 2-61 ms busy, 0.10-0.56 s
    // under the sanitizers and busy. 0.9 s is 1.6 times the worst, and a
    // parent that lingers a second, before or after its message, fails.
    EXPECT_LT(seconds(run.started.at), 0.9) << "the parent should end at once, not with the child";
}

void expect_sleep_at_once_and_report_five_seconds_later(const Outcome& run, Stdout kind)
{
    const auto sleeping = arrival_of(run, kind, kSleeping);
    const auto report = arrival_of(run, kind, orphan_report(run.adopter_pid));
    if (!sleeping || !report) {
        return;
    }
    // Seen 1 ms to 0.29 s after the launch; bound as the parent's end.
    EXPECT_LT(*sleeping, 0.9) << "the child should announce its sleep at once";
    // The pause as seen from outside: 4.954-5.132 s. The harness looks at a
    // file every 10 ms and may see the announcement that late (or a loaded
    // machine the report), hence 0.05 s below and 0.27 s above the spread.
    // A pause a second off fails either way; an unflushed announcement,
    // arriving with the report, fails with no pause at all.
    EXPECT_GE(*report - *sleeping, kPauseSeconds - 0.1);
    EXPECT_LE(*report - *sleeping, kPauseSeconds + 0.4);
    // sleep(5) cannot return before five seconds are up. Seen up to 5.40 s,
    // the start-up delays above included; a pause a second long fails.
    EXPECT_GE(*report, kPauseSeconds);
    EXPECT_LE(*report, kPauseSeconds + 0.9);
}

std::string name_of(const ::testing::TestParamInfo<Stdout>& info)
{
    return harness::name_of(info.param);
}

constexpr std::array<Stdout, 3> kEveryStdout = {Stdout::Pipe, Stdout::File, Stdout::Terminal};

class NormalRun : public ::testing::TestWithParam<Stdout> {
protected:
    void SetUp() override { run_ = harness::run_under_subreaper(launch_of(GetParam())); }

    Outcome run_;
};

TEST_P(NormalRun, WritesEachMessageOnceEndingWithoutLineEnd)
{
    EXPECT_THAT(run_.out, AnyOfArray(normal_outputs(GetParam(), run_)));
    EXPECT_EQ(run_.err, "");
}

TEST_P(NormalRun, BothProcessesExitZeroAndTheAdopterCollectsTheChild)
{
    EXPECT_EQ(describe_status(run_.started.status), "exited 0");
    ASSERT_EQ(run_.adopted.size(), 1U) << "the harness should have adopted and reaped exactly the child";
    EXPECT_EQ(run_.adopted[0].group, run_.started_pid)
        << "the orphan should be the started process's child, in its group";
    EXPECT_EQ(describe_status(run_.adopted[0].status), "exited 0");
    // The child sleeps, it does not wait on the clock. Its CPU time over its
    // whole life: 0.3-0.5 ms idle and with both cores busy, 6.7-10.3 ms under
    // the sanitizers (their checks at exit). 50 ms is 5 times the worst; a
    // child that spins through its pause uses five seconds.
    EXPECT_LT(std::chrono::duration<double>(run_.adopted[0].cpu).count(), 0.05)
        << "the child should sleep through its pause, not spend it";
}

TEST_P(NormalRun, CallerGoesOnAtOnce)
{
    expect_caller_goes_on_at_once(run_);
}

TEST_P(NormalRun, AnnouncesTheSleepAtOnceAndReportsFiveSecondsLater)
{
    expect_sleep_at_once_and_report_five_seconds_later(run_, GetParam());
}

INSTANTIATE_TEST_SUITE_P(OnEveryStdout, NormalRun, ::testing::ValuesIn(kEveryStdout), name_of);

class FailedSplit : public ::testing::TestWithParam<Stdout> {};

TEST_P(FailedSplit, WritesOnlyTheFirstTwoMessagesAndExits255)
{
    Launch launch = launch_of(GetParam());
    launch.fail_split = true;
    const auto run = run_unless_forbidden(launch);
    if (!run) {
        return;
    }
    // Messages 1 and 2 only, status 255, no child: as orphan_demo_check judges it.
    EXPECT_EQ(check::failed_split_fault(*run, GetParam()), std::nullopt);
    EXPECT_EQ(run->out, as_seen_on(GetParam(), messages::current_pid(run->started_pid) + kSplitting));
    EXPECT_EQ(run->err, "");
}

INSTANTIATE_TEST_SUITE_P(OnEveryStdout, FailedSplit, ::testing::ValuesIn(kEveryStdout), name_of);

struct ArgumentList {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ArgumentList& list, std::ostream* os)
{
    *os << list.name << " (" << list.args.size() << " arguments)";
}

class Arguments : public ::testing::TestWithParam<ArgumentList> {};

TEST_P(Arguments, ChangeNothing)
{
    const Outcome run = harness::run_under_subreaper(launch_of(Stdout::Pipe, GetParam().args));
    EXPECT_THAT(run.out, AnyOfArray(normal_outputs(Stdout::Pipe, run)));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(describe_status(run.started.status), "exited 0");
    ASSERT_EQ(run.adopted.size(), 1U);
    EXPECT_EQ(describe_status(run.adopted[0].status), "exited 0");
    // Nor the timing: the caller goes on at once, and the pause is five seconds.
    expect_caller_goes_on_at_once(run);
    expect_sleep_at_once_and_report_five_seconds_later(run, Stdout::Pipe);
}

INSTANTIATE_TEST_SUITE_P(Lists, Arguments,
                         ::testing::Values(ArgumentList{.name = "None", .args = {}},
                                           ArgumentList{.name = "Options", .args = {"--help", "-v", "--version", "--"}},
                                           ArgumentList{.name = "EmptyStrings", .args = {"", ""}},
                                           ArgumentList{.name = "FormatDirectives", .args = {"%s%n%d", "$(id)", "\n"}},
                                           ArgumentList{.name = "Many",
                                                        .args = std::vector<std::string>(2000, "argument")}),
                         runs::name_of_row<ArgumentList>);

TEST(ParentStillAlive, ReportCarriesTheStartedPid)
{
    Launch launch = launch_of(Stdout::Pipe);
    launch.hold_parent_until = kReportOpening;
    const auto run = run_unless_forbidden(launch);
    if (!run) {
        return;
    }
    // The parent, held at its split, writes its message only after the report.
    EXPECT_EQ(run->out, messages::current_pid(run->started_pid) + kSplitting + kSleeping +
                            orphan_report(run->started_pid) + kParentDone);
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(describe_status(run->started.status), "exited 0");
    ASSERT_EQ(run->adopted.size(), 1U) << "the child, never collected by its parent, falls to the harness";
    EXPECT_EQ(describe_status(run->adopted[0].status), "exited 0");
}

}  // namespace

namespace {

// What the tests above take for granted of the harness: it starts a program
// under the name it was given, as a shell passes the word typed.
TEST(Harness, StartsAProgramUnderTheNameItWasGiven)
{
    Launch launch;
    launch.program = "/bin/cat";
    launch.args = {"/proc/self/cmdline"};
    const Outcome run = harness::run_under_subreaper(launch);
    using namespace std::string_literals;
    EXPECT_EQ(run.out, "/bin/cat\0/proc/self/cmdline\0"s);
    EXPECT_EQ(describe_status(run.started.status), "exited 0");
}

}  // namespace
