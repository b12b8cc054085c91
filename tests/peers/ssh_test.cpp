// SPDX-License-Identifier: MIT
// orphan_demo on a lab server reached over ssh: a private OpenSSH sshd on
// 127.0.0.1, started by the test, and the real ssh client, run as a script
// runs it. Typed on a terminal, ssh's rows are lines typed into a shell
// (typed_line.hpp). sshd is a child of the test process,
// the child subreaper, so an orphan the session leaves is adopted and reaped
// here: the report must carry this process's PID, as it carries whatever
// adopts above sshd elsewhere (on a machine run by systemd, process 1, as
// the cases of a booted systemd show).
//
// Proved here: without a terminal sshd waits for the end of the output,
// which the child holds, so ssh returns only after the report.

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "sshd.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::describe_status;
using harness::PrivateSshd;
using ::testing::AnyOfArray;

using namespace std::chrono_literals;

using places::Place;

class OverSshToALabServer : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override
    {
        harness::become_subreaper();
        needs::met([&] { sshd_ = std::make_unique<PrivateSshd>(ORPHAN_DEMO_SSH_DIR); });
    }

    std::unique_ptr<PrivateSshd> sshd_;
};

// Reaps the children of this process that have ended, until one ran
// `command`; sshd and the sessions' orphans are the only children.
harness::NamedExit reap_until(const std::string& command, harness::Clock::duration bound)
{
    std::optional<harness::NamedExit> found;
    const auto reaped = [&] {
        while (auto ended = harness::reap_named()) {
            if (ended->command == command) {
                found = std::move(ended);
                return true;
            }
        }
        return false;
    };
    (void)harness::wait_until(reaped, bound);
    if (!found) {
        throw std::runtime_error("no orphan running " + command + " was reaped");
    }
    return *found;
}

TEST_P(OverSshToALabServer, TheReportComesOnlyWhereSomethingOutlivesTheChild)
{
    const Place& row = GetParam();
    const auto& start = places::start_of<places::OverSsh>(row);
    const std::string orphan_ends = start.orphan == places::Orphan::KilledBySighup ? "killed by SIGHUP" : "exited 0";

    const auto ssh = harness::run_command(sshd_->ssh({}, {ORPHAN_DEMO_PATH}), harness::environment(), 30s);
    EXPECT_EQ(describe_status(ssh.status), "exited 0") << ssh.err;
    const auto first = messages::first_pid_in(ssh.out);
    if (!first) {
        ADD_FAILURE() << "no first message in: " << ssh.out << ssh.err << "sshd's log:\n" << sshd_->log();
        return;
    }
    EXPECT_THAT(ssh.out, AnyOfArray(messages::outputs_with_report(*first, ::getpid())));
    // Measured, fifteen runs each: 5.35-5.67 s with the machine's load at
    // 5-24 (other builds), 5.50-5.76 s with 15 more processes spinning
    // (load 19-47). 6.2 s leaves 0.44 s over the worst, and fails a pause
    // a second long, which the fastest run would bring to 6.35 s.
    const double took = runs::seconds(ssh.took);
    EXPECT_GE(took, messages::kPauseSeconds) << "ssh should return only after the report";
    EXPECT_LT(took, messages::kPauseSeconds + 1.2) << "ssh should return as the child ends";
    EXPECT_EQ(describe_status(reap_until("orphan_demo", 5s).status), orphan_ends);
}

INSTANTIATE_TEST_SUITE_P(Places, OverSshToALabServer, ::testing::ValuesIn(places::rows_of<places::OverSsh>()),
                         runs::name_of_row<Place>);

}  // namespace
