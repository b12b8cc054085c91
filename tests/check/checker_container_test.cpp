// SPDX-License-Identifier: MIT
// orphan_demo_check where a grading platform runs it: in a podman container
// with the engine's default seccomp profile, which refuses new namespaces
// to a process without CAP_SYS_ADMIN. The image is the run's own, FROM
// scratch (the static orphan_demo and busybox); the checker and the
// libraries it loads are mounted into it where they are on this system.
//
// Proved here: the checker says once that namespaces are refused, runs
// every check (and orphan_demo passes them), and the one part that needs a
// namespace, the adopter check's run in a PID namespace of its own, is left
// out with a note under that check that says it was not run here, and why;
// never a FAIL, exit 0.

#include "checker.hpp"
#include "command.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "peers/containers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::ContainerEngine;
using harness::NamedContainer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::chrono::seconds kCommandBound{30};

// "-v PATH:PATH:ro" for the checker's loader and every library it loads,
// from ldd.
std::vector<std::string> mounts_of_libraries(const std::string& program)
{
    const auto listed = harness::run_command({"ldd", program}, harness::environment(), kCommandBound);
    if (listed.status != 0) {
        return {};  // static: "not a dynamic executable"
    }
    static const std::regex path(R"((/\S+) \(0x)");
    std::vector<std::string> mounts;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, path)) {
            mounts.insert(mounts.end(), {"-v", match[1].str() + ":" + match[1].str() + ":ro"});
        }
    }
    return mounts;
}

class CheckerInAContainer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!needs::met([&] {
                if (harness::run_command({"podman", "image", "exists", ORPHAN_DEMO_TEST_IMAGE}, harness::environment(),
                                         kCommandBound)
                        .status != 0) {
                    throw std::runtime_error("no image " ORPHAN_DEMO_TEST_IMAGE "; the Peers.images test makes it");
                }
                engine_ = std::make_unique<ContainerEngine>(containers::setup_of(harness::Engine::Podman));
                if (const auto why = engine_->why_no_container(ORPHAN_DEMO_TEST_IMAGE)) {
                    throw harness::PlatformForbids("the engine cannot start a container here: " + *why);
                }
            })) {
            return;
        }
        container_ = std::make_unique<NamedContainer>(*engine_, ORPHAN_DEMO_CONTAINER_PREFIX, "checker");
    }

    void TearDown() override
    {
        if (container_) {
            const std::string removed = container_->name();
            container_.reset();
            EXPECT_FALSE(engine_->container_exists(removed)) << "the container should be gone";
        }
    }

    std::unique_ptr<ContainerEngine> engine_;
    std::unique_ptr<NamedContainer> container_;
};

TEST_F(CheckerInAContainer, WhatNeedsANamespaceIsNotRunHereAndTheRestPasses)
{
    // No --security-opt: the engine's default seccomp profile, and its
    // default capabilities, as a platform runs a grader's container.
    auto args =
        containers::joined({"run", "--rm", "--name", container_->name(), "--tmpfs", "/tmp"}, engine_->run_options());
    args = containers::joined(args, {"-v", ORPHAN_DEMO_CHECK_PATH ":/usr/bin/orphan_demo_check:ro"});
    args = containers::joined(args, mounts_of_libraries(ORPHAN_DEMO_CHECK_PATH));
    args = containers::joined(
        args, {"--entrypoint", "/usr/bin/orphan_demo_check", ORPHAN_DEMO_TEST_IMAGE, "/usr/bin/orphan_demo"});
    const auto finished = (*engine_)(args, checker::kBound);

    EXPECT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
    EXPECT_THAT(finished.out, Not(HasSubstr("FAIL"))) << "a check that cannot run is never a failure";
    // Every check runs, and one that needs a namespace for a part of it
    // passes on the rest with a note under it: what was not run here, and why.
    const auto lines = checker::lines_of_checks(finished.out);
    EXPECT_EQ(lines.size(), checker::check_names().size()) << "a line a check:\n" << finished.out;
    for (const auto& [check, line] : lines) {
        EXPECT_TRUE(line.starts_with("ok ")) << line;
    }
    ASSERT_TRUE(lines.contains("adopter")) << finished.out;
    const auto adopter = finished.out.find(lines.at("adopter") + "\n");
    const auto note_at = adopter + lines.at("adopter").size() + 1;
    const auto note = finished.out.substr(note_at, finished.out.find('\n', note_at) - note_at);
    EXPECT_THAT(note, ::testing::ContainsRegex("^ +in a PID namespace.*not run here: .*PID namespace"))
        << "a note under the adopter check should say what was not run here, and why:\n"
        << finished.out;
    // Said once, on standard error.
    std::istringstream said(finished.err);
    int saying = 0;
    for (std::string line; std::getline(said, line);) {
        saying += std::regex_search(line, std::regex("namespace", std::regex::icase)) ? 1 : 0;
    }
    EXPECT_EQ(saying, 1) << "standard error should say once that namespaces are refused:\n" << finished.err;
}

}  // namespace
