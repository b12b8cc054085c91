// SPDX-License-Identifier: MIT
// orphan_demo where a real container engine or service manager runs it:
// podman with runc, its own init (catatonit) and tini, and Docker with its
// init (docker-init, which is tini), on an image built from this tree; an
// exec into a running container; a shell on a terminal in a container, the
// program typed into it; and systemd, booted in a container, running it as
// a service and as a scope. Each case is a row of the list of places, which
// the places test holds to the table of where it runs.
//
// Proved here: whatever ends first in a container or a service ends what
// the program leaves behind: as process 1 or under an engine's init, the
// namespace's end kills the orphan; with the host's PID namespace the
// runtime ends the container's cgroup; only a shell that stays, or one a
// user types into, lets it report 1, the namespace's own init, whoever
// adopts outside. An exec's output ends with the parent, and the orphan is
// left a zombie under a process 1 that does not reap, but not under --init.
// A service's control group is ended with its main process, unless
// KillMode=process, and a scope leaves it alone.

#include "command.hpp"
#include "containers.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "runs.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"
#include "wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::ContainerEngine;
using harness::describe_status;
using harness::Finished;
using harness::NamedContainer;
using places::FirstPid;
using places::InEngine;
using places::Leftover;
using places::Place;
using places::Report;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long one engine command may take; starting a container, more.
constexpr seconds kCommandBound{30};
constexpr seconds kStartBound{60};

using containers::joined;

// Every output a run can give, once message 1 has shown `first`: the child's
// announcement races the parent's message, and without its report the child
// may be killed before it writes it.
std::vector<std::string> possible_outputs(pid_t first, Report report)
{
    return report == Report::WithOne ? messages::outputs_with_report(first, 1)
                                     : messages::outputs_without_report(first);
}

// Each test starts its engine, one of the row's (for Docker, a daemon of its
// own), and names its container; both go with the test, whatever happened.
// systemd is booted under podman.
class InAContainer : public ::testing::TestWithParam<InEngine> {
protected:
    void SetUp() override
    {
        if (!needs::met([&] {
                const auto setup = containers::setup_of(GetParam().engine);
                // A missing image is the run's fault, not the platform's.
                const auto image = harness::run_command({"podman", "image", "exists", ORPHAN_DEMO_TEST_IMAGE},
                                                        harness::environment(), kCommandBound);
                if (image.status != 0) {
                    throw std::runtime_error("no image " ORPHAN_DEMO_TEST_IMAGE "; the Peers.images test makes it, "
                                             "as does the build's test_image target");
                }
                const auto starting = harness::Clock::now();
                engine_ = std::make_unique<ContainerEngine>(setup);
                RecordProperty("engine_start_seconds", std::to_string(runs::seconds(harness::Clock::now() - starting)));
            })) {
            return;
        }
        container_ = std::make_unique<NamedContainer>(*engine_, ORPHAN_DEMO_CONTAINER_PREFIX, GetParam().name);
    }

    void TearDown() override
    {
        if (!container_) {
            return;
        }
        const std::string removed = container_->name();
        container_.reset();
        EXPECT_FALSE(engine_->container_exists(removed)) << "the container should be gone";
    }

    [[nodiscard]] const ContainerEngine& engine() const { return *engine_; }
    [[nodiscard]] static const Place& row() { return GetParam().place; }
    [[nodiscard]] const std::string& name() const { return container_->name(); }

    // A container run with `options` whose process 1 is busybox `sleep`,
    // which reaps nothing, to exec into.
    void start_sleeping(const std::vector<std::string>& options) const
    {
        auto args = joined({"run", "--detach", "--rm", "--name", name()}, engine().run_options());
        args = joined(joined(args, options), {"--entrypoint", "/bin/busybox", ORPHAN_DEMO_TEST_IMAGE, "sleep", "600"});
        const Finished started = engine()(args, kStartBound);
        ASSERT_EQ(describe_status(started.status), "exited 0") << "run --detach: " << started.err;
    }

    // Once the orphan's pause is over, it is either gone or a zombie.
    void expect_left(Leftover left) const
    {
        std::string table;
        (void)harness::wait_until(
            [&] {
                table = engine()({"exec", name(), "/bin/busybox", "ps", "-o", "stat,comm"}, kCommandBound).out;
                return !std::regex_search(table, std::regex("[^Z] +orphan_demo"));
            },
            seconds(10), milliseconds(200));
        const bool zombie = std::regex_search(table, std::regex("Z +orphan_demo"));
        EXPECT_EQ(zombie, left == Leftover::Zombie) << "the container's processes:\n" << table;
    }

    // Boots systemd in the container and runs `command` in it as a user's
    // shell would there.
    [[nodiscard]] Finished run_under_systemd(const std::vector<std::string>& command) const
    {
        containers::boot_systemd(engine(), name());
        return engine()(joined({"exec", name()}, command), kCommandBound);
    }

private:
    std::unique_ptr<ContainerEngine> engine_;
    std::unique_ptr<NamedContainer> container_;
};

// What the caller got, where the program ran as `ran`: the output, exactly
// as the race allows, message 1 and the adopter as the row says, and when.
void expect_caller_outcome(const Place& place, places::Ran ran, const Finished& caller)
{
    EXPECT_EQ(describe_status(caller.status), "exited 0") << caller.err;
    const auto first = messages::first_pid_in(caller.out);
    if (!first) {
        ADD_FAILURE() << "no first message in: " << caller.out << caller.err;
        return;
    }
    EXPECT_EQ(places::first_seen(*first, ran), place.first) << "message 1 shows " << *first;
    // The test process is no subreaper of a container's processes.
    EXPECT_EQ(places::report_seen(messages::report_pid_in(caller.out), 0), place.report) << caller.out;
    // The output is whole once the caller has it, so a report missing from
    // it never comes; an engine that waited for the child would have shown
    // it. How long a run takes is mostly the engine's start, and no proof.
    EXPECT_THAT(caller.out, AnyOfArray(possible_outputs(*first, place.report)));
    ::testing::Test::RecordProperty("took_seconds", std::to_string(runs::seconds(caller.took)));
}

// The processes in the control group of the container whose full ID is
// `id`, as "PID command": its path names the ID, with either engine.
std::vector<std::string> processes_of_container(const std::string& id)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ends as it is read fails the read, which the
        // stream then reports rather than throws: it is not there.
        std::ifstream cgroup(entry.path() / "cgroup");
        std::ostringstream groups;
        groups << cgroup.rdbuf();
        if (groups.str().find(id) != std::string::npos) {
            std::string command;
            std::getline(std::ifstream(entry.path() / "comm"), command);
            found.push_back(pid);
            found.back().append(" ").append(command);
        }
    }
    return found;
}

class EngineRuns : public InAContainer {};

TEST_P(EngineRuns, TheReportComesOnlyFromAnEntryPointThatStays)
{
    const auto& run = places::start_of<places::EngineRun>(row());
    const std::string id_file = ORPHAN_DEMO_STATE_DIR "/" + name() + ".id";
    std::filesystem::create_directories(ORPHAN_DEMO_STATE_DIR);
    std::filesystem::remove(id_file);
    auto args = joined({"run", "--rm", "--name", name(), "--cidfile", id_file}, engine().run_options());
    args = joined(joined(args, run.options), {ORPHAN_DEMO_TEST_IMAGE});
    const Finished caller = engine()(joined(args, run.command), kCommandBound);
    // Looked at as soon as the caller is back: where the report never comes,
    // the child must be gone by then with its container, not merely unheard;
    // where it comes, the child has ended before it. Either way nothing of
    // the container is left.
    std::string id;
    std::getline(std::ifstream(id_file), id);
    std::filesystem::remove(id_file);
    ASSERT_EQ(id.size(), 64U) << "no container ID in " << id_file << "; run said: " << caller.err;
    EXPECT_THAT(processes_of_container(id), IsEmpty()) << "the container's processes should all have ended";
    EXPECT_FALSE(engine().container_exists(name())) << "run --rm should have removed the container";
    // The options given to the engine say whose PID namespace it runs in.
    const auto ran = std::ranges::find(run.options, "--pid=host") == run.options.end()
                         ? places::Ran::InItsOwnNamespace
                         : places::Ran::InTheHostsNamespace;
    expect_caller_outcome(row(), ran, caller);
}

INSTANTIATE_TEST_SUITE_P(Places, EngineRuns,
                         ::testing::ValuesIn(places::per_engine(places::rows_of<places::EngineRun>())),
                         runs::name_of_row<InEngine>);

class EngineExecs : public InAContainer {};

TEST_P(EngineExecs, TheOutputEndsWithTheParentAndOnlyAnInitReapsTheOrphan)
{
    const auto& exec = places::start_of<places::EngineExec>(row());
    start_sleeping(exec.options);
    expect_caller_outcome(row(), places::Ran::InItsOwnNamespace,
                          engine()({"exec", name(), "orphan_demo"}, kCommandBound));
    expect_left(exec.left);
}

INSTANTIATE_TEST_SUITE_P(Places, EngineExecs,
                         ::testing::ValuesIn(places::per_engine(places::rows_of<places::EngineExec>())),
                         runs::name_of_row<InEngine>);

class ShellsTypedIntoContainers : public InAContainer {};

TEST_P(ShellsTypedIntoContainers, TheReportComesWithTheNamespacesInit)
{
    const auto& typed = places::start_of<places::TypedIntoContainer>(row());
    std::vector<std::string> shell;
    if (typed.into == places::Into::Run) {
        shell = joined(joined({"run", "-it", "--rm", "--name", name()}, engine().run_options()), typed.options);
        shell = joined(shell, {"--entrypoint", "/bin/sh", ORPHAN_DEMO_TEST_IMAGE});
    } else {
        start_sleeping(typed.options);
        shell = {"exec", "-it", name(), "/bin/sh"};
    }
    std::unique_ptr<harness::ShellOnTerminal> terminal;
    if (!needs::met([&] {
            terminal = std::make_unique<harness::ShellOnTerminal>(
                harness::ShellOnTerminal::Command{engine().command(shell)}, ORPHAN_DEMO_BIN_DIR);
        })) {
        return;
    }
    // busybox's prompt for root: "/ # ".
    terminal->wait_for([](const std::string& s) { return s.size() > 1 && s.substr(s.size() - 2) == " #"; },
                       kStartBound);
    terminal->type("orphan_demo");
    const std::string report = messages::report_as_shown(1);
    const auto seen =
        terminal->wait_for([&](const std::string& s) { return s.find(report) != std::string::npos; }, seconds(15));
    // Message 1 follows the prompt and the command typed.
    const auto opening = seen.screen.find(messages::kCurrentPidOpening);
    const auto first =
        opening == std::string::npos ? std::nullopt : messages::first_pid_in(seen.screen.substr(opening));
    if (!first) {
        ADD_FAILURE() << "no first message on the screen:\n" << seen.screen;
    } else {
        EXPECT_EQ(places::first_seen(*first, places::Ran::InItsOwnNamespace), row().first)
            << "message 1 shows " << *first;
    }
    EXPECT_EQ(places::report_seen(messages::report_pid_in(seen.screen), 0), row().report);
    expect_left(typed.left);
    // The container goes before the terminal that holds its client.
    TearDown();
}

INSTANTIATE_TEST_SUITE_P(Places, ShellsTypedIntoContainers,
                         ::testing::ValuesIn(places::per_engine(places::rows_of<places::TypedIntoContainer>())),
                         runs::name_of_row<InEngine>);

// systemd needs its own image; the Peers.images test makes it.
class UnderSystemd : public InAContainer {
protected:
    void SetUp() override
    {
        if (!needs::met([] {
                containers::require_user_for(harness::Engine::Podman);
                containers::require_systemd_image();
            })) {
            return;
        }
        InAContainer::SetUp();
    }
};

class SystemdUnits : public UnderSystemd {};

TEST_P(SystemdUnits, TheUnitEndsTheOrphanUnlessOnlyItsMainProcessIsItsToEnd)
{
    const auto& unit = places::start_of<places::SystemdUnit>(row());
    const bool reports = row().report != Report::Never;
    const Finished caller = run_under_systemd(
        joined(joined({"systemd-run", "--quiet", "--unit=orphan-demo"}, unit.options), {"orphan_demo"}));
    EXPECT_EQ(describe_status(caller.status), "exited 0") << caller.err;
    const auto journal = [&] {
        return engine()({"exec", name(), "journalctl", "--unit", "orphan-demo", "--output", "cat"}, kCommandBound).out;
    };
    containers::until_parent_done(journal);
    if (!reports) {
        // Within two seconds of that, the child is gone with the unit. Where
        // the unit leaves it alone, its report in the journal shows it lived.
        std::string running;
        (void)harness::wait_until(
            [&] {
                running = engine()({"exec", name(), "sh", "-c", "cat /proc/[0-9]*/comm"}, kCommandBound).out;
                return running.find("orphan_demo\n") == std::string::npos;
            },
            seconds(2), milliseconds(200));
        EXPECT_THAT(running, Not(HasSubstr("orphan_demo\n"))) << "the child should be killed with the unit";
    }
    // Looked for from the parent's end until a second past the pause, and
    // longer where it is due.
    const std::string journal_text = containers::once_report_due(journal, seconds(reports ? 10 : 6));
    EXPECT_THAT(journal_text, HasSubstr("\n" + std::string(messages::kParentDone) + "\n"));
    const auto first = messages::first_pid_shown(journal_text);
    ASSERT_TRUE(first.has_value()) << "no message 1 in the journal:\n" << journal_text;
    EXPECT_EQ(places::first_seen(*first, places::Ran::AsStarted), row().first) << "message 1 shows " << *first;
    EXPECT_EQ(places::report_seen(messages::report_pid_in(journal_text), 0), row().report) << journal_text;
    if (reports) {
        EXPECT_THAT(journal_text, HasSubstr(messages::orphan_report(1)));
    } else {
        EXPECT_THAT(journal_text, Not(HasSubstr(messages::kReportWords)));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SystemdUnits,
                         ::testing::ValuesIn(places::per_engine(places::rows_of<places::SystemdUnit>())),
                         runs::name_of_row<InEngine>);

class SystemdScopes : public UnderSystemd {};

TEST_P(SystemdScopes, AScopeLeavesTheOrphanAlone)
{
    // systemd's machine is a container whose process 1 is systemd: the
    // program's PID there is its own, as on any host.
    expect_caller_outcome(row(), places::Ran::AsStarted,
                          run_under_systemd({"sh", "-c", "systemd-run --quiet --scope orphan_demo; sleep 6"}));
}

INSTANTIATE_TEST_SUITE_P(Places, SystemdScopes,
                         ::testing::ValuesIn(places::per_engine(places::rows_of<places::SystemdScope>())),
                         runs::name_of_row<InEngine>);

}  // namespace
