// SPDX-License-Identifier: MIT
// A run's result as its worker sends it and the checker reads it: every
// field of the outcome comes back as it went, so that a check reading an
// exit's group, its command or what an init reaped reads what the run saw;
// and bytes cut short anywhere, or with more after them, are refused rather
// than read as a run that did nothing.

#include "contain.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

harness::Exit exit_with(pid_t pid, int n)
{
    return {.pid = pid,
            .status = n << 8,
            .at = std::chrono::milliseconds(100 * n),
            .cpu = std::chrono::microseconds(7 * n),
            .group = pid - 1,
            .command = "name " + std::to_string(n),
            .parent = 40,
            .written = 29L * n,
            .waited = std::chrono::microseconds(300 * n)};
}

// Every field set, none to its default.
harness::RunResult full_result()
{
    harness::RunResult r;
    r.status = harness::RunResult::Status::CheckerFault;
    r.why = std::string("why, with \0 inside", 18);
    r.ended_early = "ended early";
    harness::Outcome& o = r.outcome;
    o.started_pid = 41;
    o.adopter_pid = 40;
    o.out = "Current Process ID is : 41\n\xff";
    o.err = "standard error";
    o.arrivals = {{.at = 3ms, .size = 12, .lag = 1ms}, {.at = 5s, .size = 40, .lag = 20ms}};
    o.out_closed_at = 5100ms;
    o.started = exit_with(41, 1);
    o.adopted = {exit_with(42, 2), exit_with(43, 3)};
    o.reaped_by_init = {{.pid = 2, .status = 9}, {.pid = 3, .status = 0}};
    o.output_cut = true;
    o.sightings = {{.pid = 44, .parent = 41, .first = 10ms, .last = 4990ms}};
    o.split_seen = harness::Outcome::SplitSeen{
        .at = 11ms, .parent_waited = 2ms, .watch_waited = std::nullopt, .watch_waited_at_end = 7ms};
    return r;
}

TEST(RunResult, ComesBackWithEveryField)
{
    const auto sent = full_result();
    const auto read = harness::decode_result(harness::encode(sent));
    EXPECT_EQ(read.status, sent.status);
    EXPECT_EQ(read.why, sent.why);
    EXPECT_EQ(read.ended_early, sent.ended_early);
    EXPECT_EQ(read.outcome.started, sent.outcome.started) << "the started process's exit";
    EXPECT_EQ(read.outcome.adopted, sent.outcome.adopted) << "the orphans' exits";
    EXPECT_EQ(read.outcome.reaped_by_init, sent.outcome.reaped_by_init);
    EXPECT_TRUE(read == sent) << "some field of the outcome did not come back as it went";
}

TEST(RunResult, EmptyFieldsComeBackEmpty)
{
    const harness::RunResult sent;
    EXPECT_TRUE(harness::decode_result(harness::encode(sent)) == sent);
}

class CutResult : public ::testing::TestWithParam<double> {};

TEST_P(CutResult, IsRefused)
{
    const std::string bytes = harness::encode(full_result());
    const auto cut = static_cast<std::size_t>(static_cast<double>(bytes.size()) * GetParam());
    EXPECT_THROW((void)harness::decode_result(bytes.substr(0, cut)), std::runtime_error) << "cut at " << cut;
}

// From the first byte to the last but one.
INSTANTIATE_TEST_SUITE_P(Anywhere, CutResult, ::testing::Values(0.0, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.999));

TEST(RunResult, WithBytesAfterItIsRefused)
{
    EXPECT_THROW((void)harness::decode_result(harness::encode(full_result()) + "x"), std::runtime_error);
}

TEST(RunResult, NoneSentIsToldByTheWorkersStatus)
{
    const harness::Limits limits;
    const auto overran = harness::result_of_run("", 10 << 8, limits);
    EXPECT_EQ(overran.status, harness::RunResult::Status::Done);
    ASSERT_TRUE(overran.ended_early.has_value());
    const std::string early = overran.ended_early.value_or("");
    EXPECT_NE(early.find("12 s"), std::string::npos) << early;
    const auto crashed = harness::result_of_run("", SIGSEGV, limits);
    EXPECT_EQ(crashed.status, harness::RunResult::Status::CheckerFault) << crashed.why;
}

}  // namespace
