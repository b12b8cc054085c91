// SPDX-License-Identifier: MIT
// orphan_demo as a container's entry point, started the way an engine starts
// one: as the first process of a new PID namespace (in a new user namespace
// too where the tests do not run as root). The first process of a namespace
// is its init: orphans there are adopted by it, and when it ends the kernel
// kills every other process in the namespace.
//
// Proved here: run without an init, the program is process 1 and its end
// kills the sleeping child, whose report never comes and whose status no
// process outside ever gets; run under an init, the orphan is adopted by
// process 1 of the namespace and reports it.

#include "harness.hpp"
#include "messages.hpp"
#include "runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using harness::describe_status;
using harness::PidNamespace;
using harness::Stdout;
using ::testing::AnyOf;
using ::testing::Eq;

harness::Launch in_namespace(PidNamespace pid_namespace)
{
    harness::Launch launch = runs::launch_of(Stdout::Pipe);
    launch.pid_namespace = pid_namespace;
    return launch;
}

TEST(ContainerEntryPoint, WithoutAnInitTheParentsEndKillsTheChild)
{
    const auto run = runs::run_unless_forbidden(in_namespace(PidNamespace::ProgramFirst));
    if (!run) {
        return;
    }
    const std::string opening = messages::current_pid(1) + messages::kSplitting;
    // The child may or may not write its announcement before it is killed.
    EXPECT_THAT(run->out,
                AnyOf(Eq(opening + messages::kSleeping + messages::kParentDone),
                      Eq(opening + messages::kParentDone + messages::kSleeping), Eq(opening + messages::kParentDone)));
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(describe_status(run->started.status), "exited 0");
    // The dying first process reaps the killed child inside the kernel.
    EXPECT_TRUE(run->adopted.empty()) << "no orphan should reach anything outside the namespace";
    if (!run->out_closed_at) {
        FAIL() << "the output was never closed";
    }
    // Seen 1 ms to 0.23 s after the launch; bound as the parent's end in the
    // normal run, where the child's report would come at five seconds.
    EXPECT_LT(runs::seconds(*run->out_closed_at), 0.9) << "the output should end with the parent";
}

TEST(ContainerEntryPoint, UnderAnInitTheOrphanIsAdoptedByProcessOne)
{
    const auto run = runs::run_unless_forbidden(in_namespace(PidNamespace::UnderInit));
    if (!run) {
        return;
    }
    // The init is process 1 and starts the program first, so it is process 2.
    const std::string opening = messages::current_pid(2) + messages::kSplitting;
    const std::string report = messages::orphan_report(1);
    EXPECT_THAT(run->out, AnyOf(Eq(opening + messages::kSleeping + messages::kParentDone + report),
                                Eq(opening + messages::kParentDone + messages::kSleeping + report)));
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(describe_status(run->started.status), "exited 0") << "the init ends with the program's status";
    ASSERT_EQ(run->reaped_by_init.size(), 2U) << "the init should reap the program and its orphan";
    EXPECT_EQ(run->reaped_by_init[0].pid, 2);
    EXPECT_EQ(describe_status(run->reaped_by_init[0].status), "exited 0");
    EXPECT_NE(run->reaped_by_init[1].pid, 2);
    EXPECT_EQ(describe_status(run->reaped_by_init[1].status), "exited 0");
    EXPECT_TRUE(run->adopted.empty()) << "the orphan should stay in its namespace";
}

}  // namespace
