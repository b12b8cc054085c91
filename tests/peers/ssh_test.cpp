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
// which the child holds, so ssh returns only after the report, as the
// child ends.

#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "runs.hpp"
#include "sshd.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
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
        needs::met([&] { sshd_ = std::make_unique<PrivateSshd>(ORPHAN_DEMO_SSH_DIR); });
    }

    // The sessions sshd leaves come here; the last to go.
    harness::Subreaper adopting_;
    std::unique_ptr<PrivateSshd> sshd_;
};

// An orphan of the session that ended as a child of this process, and when
// it was reaped.
struct ReapedOrphan {
    int status;
    harness::Clock::time_point at;
};

// Reaps the first child of this process running `command` to end, looking
// every 5 ms, and leaves every other child to whoever waits for it (ssh,
// run beside, is waited for by run_command). Nothing once `bound` is over.
std::optional<ReapedOrphan> reap_orphan_until(const std::string& command, harness::Clock::duration bound)
{
    std::optional<ReapedOrphan> found;
    const auto reaped = [&] {
        for (const pid_t pid : harness::children_of(::getpid())) {
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
            const auto stat = harness::stat_of(pid);
            if (name == command && stat && stat->state == 'Z') {
                if (const auto ended = harness::reap(pid, false, harness::Clock::now())) {
                    found = ReapedOrphan{.status = ended->status, .at = harness::Clock::now()};
                    return true;
                }
            }
        }
        return false;
    };
    (void)harness::wait_until(reaped, bound, 5ms);
    return found;
}

TEST_P(OverSshToALabServer, TheReportComesOnlyWhereSomethingOutlivesTheChild)
{
    const Place& row = GetParam();
    const auto& start = places::start_of<places::OverSsh>(row);
    const std::string orphan_ends = start.orphan == places::Orphan::KilledBySighup ? "killed by SIGHUP" : "exited 0";

    // ssh runs beside, while the orphan is reaped here as it ends: the time
    // ssh takes after that is what the row says, however long it took to
    // log in.
    const auto started = harness::Clock::now();
    auto running = std::async(std::launch::async, [&] {
        return harness::run_command(sshd_->ssh({}, {ORPHAN_DEMO_PATH}), harness::environment(), 30s);
    });
    const auto orphan = reap_orphan_until("orphan_demo", 30s);
    const auto ssh = running.get();
    EXPECT_EQ(describe_status(ssh.status), "exited 0") << ssh.err;
    const auto first = messages::first_pid_in(ssh.out);
    if (!first) {
        ADD_FAILURE() << "no first message in: " << ssh.out << ssh.err << "sshd's log:\n" << sshd_->log();
        return;
    }
    // The server is this machine, below the test process.
    EXPECT_EQ(places::first_seen(*first, places::Ran::AsStarted), row.first) << "message 1 shows " << *first;
    EXPECT_EQ(
        places::report_seen(messages::report_pid_in(ssh.out), ::getpid(), places::Report::WithTheAdopterAboveSshd),
        row.report)
        << ssh.out;
    // The report in the output shows ssh returned after it.
    EXPECT_THAT(ssh.out, AnyOfArray(messages::outputs_with_report(*first, ::getpid())));
    if (!orphan) {
        ADD_FAILURE() << "no orphan running orphan_demo was reaped";
        return;
    }
    EXPECT_EQ(describe_status(orphan->status), orphan_ends);
    // Measured on 2 cores, from the orphan's end (seen within 5 ms) to ssh's:
    // -0.003 to +0.001 s idle, with both cores busy and beside the peers
    // suite; -0.004 to -0.001 s under the sanitizers. ssh is back before the
    // orphan is seen reaped. 0.5 s leaves over a hundred times that spread,
    // and fails an ssh that waits a second more.
    const double after_orphan = runs::seconds(started + ssh.took - orphan->at);
    RecordProperty("ssh_after_orphan_seconds", std::to_string(after_orphan));
    EXPECT_LT(after_orphan, 0.5) << "ssh should return as the child ends";
}

INSTANTIATE_TEST_SUITE_P(Places, OverSshToALabServer, ::testing::ValuesIn(places::rows_of<places::OverSsh>()),
                         runs::name_of_row<Place>);

}  // namespace
