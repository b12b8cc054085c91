// SPDX-License-Identifier: MIT
// orphan_demo where a real container engine or service manager runs it:
// podman with runc, its own init (catatonit) and tini, on the image that the
// build's image target makes; podman exec into a running container; and
// systemd, booted in a container, running it as a service and as a scope.
// Each case is a row of the README's table of where the report survives,
// and the test holds that row to what it sees.
//
// Proved here: whatever ends first in a container or a service ends what
// the program leaves behind: as process 1 or under an engine's init, the
// namespace's end kills the orphan; with the host's PID namespace the
// runtime ends the container's cgroup; only an entry point that stays lets
// it report 1. An exec's output ends with the parent, and the orphan is left
// a zombie under a process 1 that does not reap, but not under --init. A
// service's control group is ended with its main process, unless
// KillMode=process, and a scope leaves it alone.

#include "command.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "readme_table.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::describe_status;
using harness::Finished;
using harness::NamedContainer;
using harness::podman;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::Not;

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long one podman command may take; starting a container, more.
constexpr seconds kCommandBound{30};
constexpr seconds kStartBound{60};

enum class How {
    Run,      // podman run OPTIONS IMAGE COMMAND
    Exec,     // podman exec into a container run with OPTIONS, whose process 1 sleeps
    Service,  // systemd-run OPTIONS orphan_demo, in a booted systemd
};

struct Place {
    const char* name;
    const char* readme;  // the first cell of the README's row
    How how;
    std::vector<std::string> options;
    std::vector<std::string> command;  // Run: after the image; Service: how the caller runs systemd-run
    bool program_is_process_one;
    bool reports;
    bool leaves_zombie;  // Exec: the orphan, never reaped, is still in the container after its pause
};

void PrintTo(const Place& p, std::ostream* os)
{
    *os << p.readme;
}

// Every output a run can give, once message 1 has shown `first`: the child's
// announcement races the parent's message, and without its report the child
// may be killed before it writes it.
std::vector<std::string> possible_outputs(const std::string& first, bool reports)
{
    const std::string opening = "Current Process ID is : " + first + "\n" + messages::kSplitting;
    const std::string sleeping = messages::kSleeping;
    const std::string done = messages::kParentDone;
    if (reports) {
        const std::string report = messages::orphan_report(1);
        return {opening + sleeping + done + report, opening + done + sleeping + report};
    }
    return {opening + sleeping + done, opening + done + sleeping, opening + done};
}

std::string first_pid_in(const std::string& out)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex("^Current Process ID is : ([0-9]+)\n")) ? m[1].str() : "";
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WhereItRuns : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override
    {
        try {
            if (const auto why = harness::why_no_container(ORPHAN_DEMO_IMAGE)) {
                GTEST_SKIP() << "podman cannot start a container here: " << *why;
            }
        } catch (const harness::PlatformForbids& forbidden) {
            GTEST_SKIP() << "no container engine here: " << forbidden.what();
        }
    }
};

// Each gives the program's output and podman's status, as the caller sees them.
Finished run_in(const Place& place, const NamedContainer& container)
{
    auto args = with({"run", "--rm", "--name", container.name()}, harness::run_options());
    args = with(with(args, place.options), {ORPHAN_DEMO_IMAGE});
    return podman(with(args, place.command), kCommandBound);
}

Finished exec_into(const Place& place, const NamedContainer& container)
{
    auto args = with({"run", "--detach", "--rm", "--name", container.name()}, harness::run_options());
    args = with(with(args, place.options), {"--entrypoint", "/bin/busybox", ORPHAN_DEMO_IMAGE, "sleep", "600"});
    const Finished started = podman(args, kStartBound);
    if (started.status != 0) {
        throw std::runtime_error("podman run --detach " + describe_status(started.status) + ": " + started.err);
    }
    return podman({"exec", container.name(), "orphan_demo"}, kCommandBound);
}

Finished run_as_service(const Place& place, const NamedContainer& container)
{
    auto args =
        with({"run", "--detach", "--rm", "--name", container.name(), "--systemd=always"}, harness::run_options());
    args = with(args, {"-v", ORPHAN_DEMO_STATIC_PATH ":/usr/local/bin/orphan_demo:ro", ORPHAN_DEMO_SYSTEMD_IMAGE,
                       "/sbin/init"});
    const Finished booted = podman(args, kStartBound);
    if (booted.status != 0) {
        throw std::runtime_error("podman run --systemd " + describe_status(booted.status) + ": " + booted.err);
    }
    for (const auto deadline = harness::Clock::now() + seconds(30);;) {
        const auto state = podman({"exec", container.name(), "systemctl", "is-system-running"}, kCommandBound).out;
        if (state == "running\n" || state == "degraded\n") {
            break;
        }
        if (harness::Clock::now() > deadline) {
            throw std::runtime_error("systemd never came up; it says: " + state);
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    return podman(with({"exec", container.name()}, place.command), kCommandBound);
}

// A unit's: the child killed with the unit or left running, and what the
// journal holds, a line for each line end.
void expect_unit_outcome(const Place& place, const NamedContainer& container)
{
    // A second into the pause, the child is still there only where the
    // unit's end has left it alone.
    std::this_thread::sleep_for(seconds(1));
    const std::string running =
        podman({"exec", container.name(), "sh", "-c", "cat /proc/[0-9]*/comm"}, kCommandBound).out;
    EXPECT_EQ(running.find("orphan_demo\n") != std::string::npos, place.reports)
        << "the child should be " << (place.reports ? "left running" : "killed with the unit");
    // The report would come five seconds after the start, so it is looked
    // for until six seconds have gone by, and some more where it is due.
    std::string journal;
    const auto patience = std::chrono::seconds(place.reports ? 10 : 5);
    const auto started = harness::Clock::now();
    for (;;) {
        journal =
            podman({"exec", container.name(), "journalctl", "--unit", "orphan-demo", "--output", "cat"}, kCommandBound)
                .out;
        const auto waited = harness::Clock::now() - started;
        if (waited > patience ||
            (waited > std::chrono::seconds(5) && journal.find("Orphan Child") != std::string::npos)) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_THAT(journal, HasSubstr("\n" + std::string(messages::kParentDone) + "\n"));
    if (place.reports) {
        EXPECT_THAT(journal, HasSubstr(messages::orphan_report(1)));
    } else {
        EXPECT_THAT(journal, Not(HasSubstr("Orphan Child")));
    }
}

// What the caller got: the output, exactly as the race allows, and when.
void expect_caller_outcome(const Place& place, const Finished& caller)
{
    const std::string first = first_pid_in(caller.out);
    if (first.empty()) {
        ADD_FAILURE() << "no first message in: " << caller.out << caller.err;
        return;
    }
    EXPECT_EQ(first == "1", place.program_is_process_one) << "message 1 shows " << first;
    EXPECT_THAT(caller.out, AnyOfArray(possible_outputs(first, place.reports)));
    const double took = runs::seconds(caller.took);
    // Measured with the cases side by side: 0.20-0.23 s idle, 0.21-0.74 s
    // with both cores busy, and 6.1-6.5 s where a shell stays for six.
    if (place.reports) {
        EXPECT_GE(took, 6.0) << "the shell that stays sleeps six seconds";
        EXPECT_LT(took, 8.0);
    } else {
        // 4 times the worst; the report would come at five seconds, and an
        // engine or a program that waited for the child would end after it.
        EXPECT_LT(took, 3.0) << "the run should end with the parent";
    }
}

// Once the orphan's pause is over, it is either gone or a zombie.
void expect_zombie_or_none(const Place& place, const NamedContainer& container)
{
    std::string table;
    for (const auto deadline = harness::Clock::now() + seconds(10); harness::Clock::now() < deadline;) {
        table = podman({"exec", container.name(), "/bin/busybox", "ps", "-o", "stat,comm"}, kCommandBound).out;
        if (!std::regex_search(table, std::regex("[^Z] +orphan_demo"))) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    const bool zombie = std::regex_search(table, std::regex("Z +orphan_demo"));
    EXPECT_EQ(zombie, place.leaves_zombie) << "the container's processes:\n" << table;
}

TEST_P(WhereItRuns, TheReportSurvivesOnlyWhereTheReadmeSaysItDoes)
{
    const Place& place = GetParam();
    if (place.how == How::Service &&
        podman({"image", "exists", ORPHAN_DEMO_SYSTEMD_IMAGE}, kCommandBound).status != 0) {
        GTEST_SKIP() << "no image " ORPHAN_DEMO_SYSTEMD_IMAGE " to boot systemd in; the Peers.images test makes it "
                        "with mmdebstrap, and says why it could not";
    }
    const auto readme = readme::place_cell(place.readme, "The report");
    ASSERT_FALSE(readme.empty()) << "the README's table has no row \"" << place.readme << "\"";
    EXPECT_EQ(readme::says_report_comes(place.readme), place.reports)
        << "the README says \"" << readme << "\" for " << place.readme;

    std::optional<NamedContainer> container;
    container.emplace(place.name);
    const auto start = [&] {
        switch (place.how) {
        case How::Run:
            return run_in(place, *container);
        case How::Exec:
            return exec_into(place, *container);
        case How::Service:
            return run_as_service(place, *container);
        }
        throw std::logic_error("unknown way to run");
    };
    const Finished caller = start();
    EXPECT_EQ(describe_status(caller.status), "exited 0");
    if (place.how == How::Service && place.command.back() == "orphan_demo") {
        expect_unit_outcome(place, *container);
    } else {
        expect_caller_outcome(place, caller);
    }
    if (place.how == How::Exec) {
        expect_zombie_or_none(place, *container);
    }
    const std::string name = container->name();
    container.reset();
    EXPECT_FALSE(harness::container_exists(name)) << "the container should be gone";
}

INSTANTIATE_TEST_SUITE_P(
    Places, WhereItRuns,
    ::testing::Values(
        Place{"EntryPoint", "`podman run IMAGE`", How::Run, {}, {}, true, false, false},
        Place{"EntryPointUnderPodmansInit", "`podman run --init IMAGE`", How::Run, {"--init"}, {}, false, false, false},
        Place{"EntryPointUnderTini",
              "`podman run --init --init-path /usr/bin/tini-static IMAGE`",
              How::Run,
              {"--init", "--init-path", "/usr/bin/tini-static"},
              {},
              false,
              false,
              false},
        Place{"HostsPidNamespace", "`podman run --pid=host IMAGE`", How::Run, {"--pid=host"}, {}, false, false, false},
        Place{"ShellThatStays",
              "`podman run --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
              How::Run,
              {"--entrypoint", "/bin/sh"},
              {"-c", "orphan_demo; sleep 6"},
              false,
              true,
              false},
        Place{"ShellThatStaysUnderPodmansInit",
              "`podman run --init --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
              How::Run,
              {"--init", "--entrypoint", "/bin/sh"},
              {"-c", "orphan_demo; sleep 6"},
              false,
              true,
              false},
        Place{"Exec", "`podman exec CONTAINER orphan_demo`", How::Exec, {}, {}, false, false, true},
        Place{"ExecUnderPodmansInit",
              "`podman exec CONTAINER orphan_demo`, the container run with `--init`",
              How::Exec,
              {"--init"},
              {},
              false,
              false,
              false},
        Place{"Service",
              "`systemd-run orphan_demo`",
              How::Service,
              {},
              {"systemd-run", "--quiet", "--unit=orphan-demo", "orphan_demo"},
              false,
              false,
              false},
        Place{"ServiceKillModeProcess",
              "`systemd-run -p KillMode=process orphan_demo`",
              How::Service,
              {},
              {"systemd-run", "--quiet", "--unit=orphan-demo", "-p", "KillMode=process", "orphan_demo"},
              false,
              true,
              false},
        Place{"Scope",
              "`systemd-run --scope orphan_demo`",
              How::Service,
              {},
              {"sh", "-c", "systemd-run --quiet --scope orphan_demo; sleep 6"},
              false,
              true,
              false}),
    runs::name_of_row<Place>);

}  // namespace
