// SPDX-License-Identifier: MIT
// orphan_demo in a desktop session: systemd booted under podman, with a user
// whose manager, `systemd --user`, runs as lingering, as a desktop's login
// starts it. A desktop's terminal runs each of its shells in a unit of that
// manager; the manager is the child subreaper of everything in its units.
//
// Proved here: a shell in a user service that outlives the child lets it
// report, and the adopter it names is `systemd --user`; the program as a
// user service of its own is ended with its control group, and the report
// never comes. Over ssh to such a machine the report names 1: sshd's
// sessions sit under the system's manager, not under the user's, though
// that runs beside them.

#include "command.hpp"
#include "containers.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "needs.hpp"
#include "places.hpp"
#include "runs.hpp"
#include "wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using harness::describe_status;
using harness::Finished;
using harness::NamedContainer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::chrono::seconds kCommandBound{30};

using places::AsUser;
using places::Place;
using places::Report;

constexpr const char* kUser = "learner";

class OnASystemdMachine : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override
    {
        if (!needs::met([&] {
                engine_ = std::make_unique<harness::ContainerEngine>(containers::setup_of(harness::Engine::Podman));
            })) {
            return;
        }
        needs::met(containers::require_systemd_image);
    }

    [[nodiscard]] Finished podman(const std::vector<std::string>& args, harness::Clock::duration bound) const
    {
        return (*engine_)(args, bound);
    }

    // podman exec CONTAINER ARGS, which must succeed.
    std::string exec(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"exec", container_->name()};
        argv.insert(argv.end(), args.begin(), args.end());
        const Finished done = podman(argv, kCommandBound);
        if (done.status != 0) {
            throw std::runtime_error("podman exec " + args.front() + " " + describe_status(done.status) + ": " +
                                     done.err);
        }
        return done.out;
    }

    // Boots systemd and starts the user's manager, as logging in to a
    // desktop does; lingering starts it with no login of PAM's.
    void boot()
    {
        container_ = std::make_unique<NamedContainer>(*engine_, ORPHAN_DEMO_CONTAINER_PREFIX,
                                                      std::string("desktop-") + GetParam().name);
        containers::boot_systemd(*engine_, container_->name());
        exec({"useradd", "--create-home", "--shell", "/bin/bash", kUser});
        uid_ = exec({"id", "-u", kUser});
        uid_.pop_back();
        exec({"loginctl", "enable-linger", kUser});
        containers::until(
            [&] {
                return podman({"exec", container_->name(), "systemctl", "is-active", user_manager_unit()},
                              kCommandBound)
                           .out == "active\n";
            },
            [] { return std::string("the user's manager never came up"); });
    }

    [[nodiscard]] std::string user_manager_unit() const { return "user@" + uid_ + ".service"; }

    // As the user, in the session's environment.
    std::string as_user(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"runuser", "-u", kUser, "--", "env", "XDG_RUNTIME_DIR=/run/user/" + uid_};
        argv.insert(argv.end(), args.begin(), args.end());
        return exec(argv);
    }

    std::string run_as_user_service(const std::vector<std::string>& command, Report report);
    std::string run_over_ssh(const std::vector<std::string>& command);

    std::unique_ptr<harness::ContainerEngine> engine_;
    std::unique_ptr<NamedContainer> container_;  // goes before its engine
    std::string uid_;
};

// systemd-run --user COMMAND: what the unit's journal holds once the report
// is due, the child killed with the unit or left running.
std::string OnASystemdMachine::run_as_user_service(const std::vector<std::string>& command, Report report)
{
    // The journal of a user unit cannot name it where the container's cgroups
    // are not its own; the unit's identifier can.
    std::vector<std::string> run = {"systemd-run",        "--user", "--quiet",
                                    "--unit=orphan-demo", "-p",     "SyslogIdentifier=orphan-demo"};
    run.insert(run.end(), command.begin(), command.end());
    as_user(run);
    const auto journal = [&] { return exec({"journalctl", "--identifier", "orphan-demo", "--output", "cat"}); };
    containers::until_parent_done(journal);

    // Where the unit's end ends the child too, it is gone within two seconds
    // of the parent's end, well inside its pause. Where it is left alone,
    // its report in the journal, naming its adopter, shows it lived on.
    const bool stays = report != Report::Never;
    if (!stays) {
        std::string running;
        (void)harness::wait_until(
            [&] {
                running = exec({"sh", "-c", "cat /proc/[0-9]*/comm"});
                return running.find("orphan_demo\n") == std::string::npos;
            },
            std::chrono::seconds(2), std::chrono::milliseconds(200));
        EXPECT_THAT(running, Not(HasSubstr("orphan_demo\n"))) << "the child should be killed with the unit";
    }

    // Looked for from the parent's end until a second past the pause, and
    // longer where it is due.
    return containers::once_report_due(journal, std::chrono::seconds(stays ? 9 : 6));
}

// ssh localhost COMMAND, as the user, with a key of the user's own: what
// ssh gave, which ends with the report where it comes.
std::string OnASystemdMachine::run_over_ssh(const std::vector<std::string>& command)
{
    as_user({"sh", "-c",
             "mkdir -m 700 ~/.ssh && ssh-keygen -q -t ed25519 -N '' -f ~/.ssh/id_ed25519 && "
             "cp ~/.ssh/id_ed25519.pub ~/.ssh/authorized_keys"});
    std::vector<std::string> ssh = {
        "ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o", "LogLevel=ERROR", "localhost"};
    ssh.insert(ssh.end(), command.begin(), command.end());
    return as_user(ssh);
}

TEST_P(OnASystemdMachine, TheReportComesOnlyWhereSomethingOutlivesTheChild)
{
    const Place& row = GetParam();
    const auto& start = places::start_of<places::OnSystemdMachine>(row);
    boot();

    const std::string out =
        start.as == AsUser::UserService ? run_as_user_service(start.command, row.report) : run_over_ssh(start.command);
    EXPECT_THAT(out, HasSubstr(messages::kParentDone));
    const auto first = messages::first_pid_shown(out);
    ASSERT_TRUE(first.has_value()) << "no message 1 in:\n" << out;
    EXPECT_EQ(places::first_seen(*first, places::Ran::AsStarted), row.first) << "message 1 shows " << *first;
    if (row.report == Report::Never) {
        EXPECT_THAT(out, Not(HasSubstr(messages::kReportWords)));
        return;
    }
    std::smatch adopter;
    ASSERT_TRUE(std::regex_search(out, adopter, std::regex(std::string(messages::kReportWords) + "([0-9]+)\n?$")))
        << "it gave:\n"
        << out;
    std::string manager = exec({"systemctl", "show", "--property=MainPID", "--value", user_manager_unit()});
    manager.pop_back();
    // The manager's command line as its unit starts it, wherever this
    // systemd is installed: "{ path=... ; argv[]=/lib/systemd/systemd --user ; ... }".
    std::smatch started;
    const std::string exec_start = exec({"systemctl", "show", "--property=ExecStart", "--value", user_manager_unit()});
    ASSERT_TRUE(std::regex_search(exec_start, started, std::regex("argv\\[\\]=([^;]*[^; ]) ;"))) << exec_start;
    EXPECT_EQ(exec({"ps", "-o", "args=", "-p", manager}), started[1].str() + "\n") << "the user's manager runs";
    if (row.report == Report::WithTheUserManager) {
        EXPECT_EQ(adopter[1].str(), manager) << "the adopter should be the user's manager";
    } else {
        EXPECT_EQ(adopter[1].str(), "1");
        EXPECT_EQ(exec({"ps", "-o", "comm=", "-p", "1"}), exec({"ps", "-o", "comm=", "-p", manager}))
            << "process 1 should be the system's systemd, the program the user's manager runs; that one runs beside "
               "the session, but does not adopt from it";
    }
}

INSTANTIATE_TEST_SUITE_P(Places, OnASystemdMachine, ::testing::ValuesIn(places::rows_of<places::OnSystemdMachine>()),
                         runs::name_of_row<Place>);

}  // namespace
