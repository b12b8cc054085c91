// SPDX-License-Identifier: MIT
// Where namespaces are refused and the checker runs as a user, the limit on
// processes counts all that user's processes together. The user's other
// processes, started while the checker runs (a second grader, a shell),
// must not cost a right program its splits: each run's room is taken above
// the user's count as the run starts, not as the checker started.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// More than a program's runs have room for together, started while its
// first program's runs go on.
constexpr int kOthers = 200;
// Within the first program's pause: the second program starts after it.
constexpr auto kOthersAfter = 1500ms;

// The user's other processes: each sleeps until ended by its PID.
class Others {
public:
    Others(std::optional<uid_t> as_user, int count)
    {
        for (int i = 0; i < count; ++i) {
            harness::Spawn sleeper;
            sleeper.argv = {"sleep", "60"};
            sleeper.as_user = as_user;
            pids_.push_back(harness::spawn(sleeper));
        }
    }
    Others(const Others&) = delete;
    Others& operator=(const Others&) = delete;
    Others(Others&&) = delete;
    Others& operator=(Others&&) = delete;
    ~Others()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> pids_;
};

TEST(SharedCount, TheUsersOtherProcessesCostARightProgramNothing)
{
    const bool root = ::geteuid() == 0;
    const checker::OwnFolder top("orphan_demo_shared_count");
    std::optional<uid_t> as_user;
    if (root) {
        // cppcheck-suppress getpwnamCalled ; read once, before any thread starts
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        as_user = nobody->pw_uid;
    }
    fs::permissions(top.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::others_read);
    const auto reachable = top.dir() / "tmp";
    fs::create_directory(reachable);
    fs::permissions(reachable, fs::perms::all);
    for (const auto& [from, name] : {std::pair<const char*, const char*>{ORPHAN_DEMO_PATH, "orphan_demo"},
                                     {ORPHAN_DEMO_CHECK_PATH, "orphan_demo_check"},
                                     {NO_NAMESPACES_PATH, "no_namespaces"}}) {
        fs::copy_file(from, top.dir() / name);
    }
    const auto argv = checker::as_user(root ? checker::User::Nobody : checker::User::Root,
                                       {(top.dir() / "no_namespaces").string(),
                                        (top.dir() / "orphan_demo_check").string(), "--trusted", "--jobs", "2",
                                        (top.dir() / "orphan_demo").string(), (top.dir() / "orphan_demo").string()});
    auto env = harness::environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("TMPDIR="); });
    env.push_back("TMPDIR=" + reachable.string());

    std::optional<Others> others;
    std::thread starter([&] {
        std::this_thread::sleep_for(kOthersAfter);
        others.emplace(as_user, kOthers);
    });
    const auto finished = harness::run_command(argv, env, checker::kClassBound);
    starter.join();
    others.reset();

    if (finished.err.find("namespaces are refused here") == std::string::npos) {
        ADD_FAILURE() << "the checker did run without namespaces:\n" << finished.err;
    }
    EXPECT_EQ(checker::exit_status_of(finished), 0) << finished.out << finished.err;
    EXPECT_THAT(finished.out, ::testing::HasSubstr("2 of 2 programs passed")) << finished.out << finished.err;
}

}  // namespace
