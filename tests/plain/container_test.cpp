// SPDX-License-Identifier: MIT
// orphan_demo as a container's entry point, started the way an engine starts
// one, for hosts without a container engine: as the first process of a new
// PID namespace (in a new user namespace too where the tests do not run as
// root), or under a first process of the harness's own. The first process
// of a namespace is its init: orphans there are adopted by it, and when it
// ends the kernel kills every other process in the namespace. The tests
// with a real engine (podman, with catatonit and tini) show the same.
//
// Proved here: as process 1, the program's end kills the sleeping child,
// whose report never comes; under an init that ends with its one child, as
// catatonit and tini do, the same, the program being process 2; only under
// a first process that stays is the orphan adopted by it and reports 1.

#include "harness.hpp"
#include "messages.hpp"
#include "places.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using harness::describe_status;
using harness::PidNamespace;
using harness::Stdout;
using ::testing::AnyOfArray;

// Never: the orphan is killed as the namespace ends with its first process;
// WithOne: it lives to write its report, adopted by that process.
using places::Report;

struct EntryPoint {
    const char* name;
    PidNamespace pid_namespace;
    pid_t program_pid;  // as the namespace numbers it
    Report report;
    std::size_t reaped_by_init;  // processes the first process reaps, where it is not the program
};

void PrintTo(const EntryPoint& e, std::ostream* os)
{
    *os << e.name;
}

class ContainerEntryPoint : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(ContainerEntryPoint, TheOrphanLivesOnlyWhileProcessOneDoes)
{
    const EntryPoint& entry = GetParam();
    harness::Launch launch = runs::launch_of(Stdout::Pipe);
    launch.pid_namespace = entry.pid_namespace;
    const auto run = runs::run_unless_forbidden(launch);
    if (!run) {
        return;
    }
    if (entry.report == Report::WithOne) {
        EXPECT_THAT(run->out, AnyOfArray(messages::outputs_with_report(entry.program_pid, 1)));
    } else {
        EXPECT_THAT(run->out, AnyOfArray(messages::outputs_without_report(entry.program_pid)));
        ASSERT_TRUE(run->out_closed_at) << "the output was never closed";
        // Seen 1 ms to 0.23 s after the launch; bound as the parent's end in
        // the normal run, where the child's report would come at five seconds.
        EXPECT_LT(runs::seconds(*run->out_closed_at), 0.9) << "the output should end with the parent";
    }
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(describe_status(run->started.status), "exited 0") << "the first process ends with the program's status";
    // The namespace's end reaps the killed child inside the kernel.
    EXPECT_TRUE(run->adopted.empty()) << "no orphan should reach anything outside the namespace";
    ASSERT_EQ(run->reaped_by_init.size(), entry.reaped_by_init);
    for (const auto& reaped : run->reaped_by_init) {
        EXPECT_EQ(describe_status(reaped.status), "exited 0");
    }
    if (!run->reaped_by_init.empty()) {
        EXPECT_EQ(run->reaped_by_init[0].pid, entry.program_pid) << "the program ends first";
    }
}

INSTANTIATE_TEST_SUITE_P(Namespaces, ContainerEntryPoint,
                         ::testing::Values(
                             // podman run IMAGE: the program is process 1.
                             EntryPoint{.name = "ProgramIsProcessOne",
                                        .pid_namespace = PidNamespace::ProgramFirst,
                                        .program_pid = 1,
                                        .report = Report::Never,
                                        .reaped_by_init = 0},
                             // podman run --init IMAGE: the init starts the program first.
                             EntryPoint{.name = "UnderAnInit",
                                        .pid_namespace = PidNamespace::UnderInit,
                                        .program_pid = 2,
                                        .report = Report::Never,
                                        .reaped_by_init = 1},
                             // podman run IMAGE sh -c 'orphan_demo; sleep 6'.
                             EntryPoint{.name = "UnderAnEntryPointThatStays",
                                        .pid_namespace = PidNamespace::UnderEntryPointThatStays,
                                        .program_pid = 2,
                                        .report = Report::WithOne,
                                        .reaped_by_init = 2}),
                         runs::name_of_row<EntryPoint>);

}  // namespace
