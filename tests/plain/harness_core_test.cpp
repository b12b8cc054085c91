// SPDX-License-Identifier: MIT
// The harness core's owners of what it holds: a descriptor moved onto
// another closes the one it held at once, and a command that outlives its
// bound leaves nothing of its group running, nor does a run of a program
// under the harness, wherever the program hid a child. Whether a failure
// before exec is the platform refusing a facility is said where the call is
// made, not read from the call's name.

#include "command.hpp"
#include "contain.hpp"
#include "harness.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// That the processes whose PIDs are in `pid_file` end soon; any still there
// is killed.
void expect_ended(const std::string& pid_file)
{
    std::ifstream in(pid_file);
    const std::vector<pid_t> pids{std::istream_iterator<pid_t>(in), {}};
    ASSERT_FALSE(pids.empty()) << "the program never said its PIDs";
    for (const pid_t pid : pids) {
        // A SIGKILL sent is not yet a process ended: on a busy machine the
        // process may wait a while for a processor to die on. Not killed, it
        // would live 30 s, far past any bound here.
        const auto ended = [pid] {
            const auto stat = harness::stat_of(pid);
            return !stat || stat->state == 'Z' || stat->state == 'X';
        };
        EXPECT_TRUE(harness::wait_until(ended, 5s)) << "the process " << pid << " lives on";
        if (!ended()) {
            ::kill(pid, SIGKILL);
        }
    }
}

TEST(Fd, MovedOntoAnotherClosesTheOneItHeldAtOnce)
{
    auto [held_read, held_write] = harness::make_pipe(O_CLOEXEC);
    auto [other_read, other_write] = harness::make_pipe(O_CLOEXEC);
    const int old = held_read.get();
    held_read = std::move(other_read);
    errno = 0;
    EXPECT_EQ(::fcntl(old, F_GETFD), -1) << "descriptor " << old << " is still open after the move";
    EXPECT_EQ(errno, EBADF);
}

// The parent that an orphan of this process's child is given, as the orphan
// itself reads it once its own parent has gone.
pid_t adopter_of_an_orphan()
{
    auto [from, to] = harness::make_pipe(O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            const timespec a_while{.tv_sec = 0, .tv_nsec = 1'000'000};
            while (::getppid() == parent) {
                ::nanosleep(&a_while, nullptr);
            }
            const pid_t adopter = ::getppid();
            ::_exit(::write(to.get(), &adopter, sizeof adopter) == sizeof adopter ? 0 : 1);
        }
        ::_exit(0);
    }
    (void)harness::wait_for(child, harness::Clock::now());
    to.reset();
    pid_t adopter = 0;
    EXPECT_EQ(::read(from.get(), &adopter, sizeof adopter), static_cast<ssize_t>(sizeof adopter));
    if (adopter == ::getpid()) {
        (void)harness::reap(-1, true, harness::Clock::now());
    }
    return adopter;
}

TEST(Subreaper, AdoptsOrphansWhileItLivesAndPutsBackWhatWasBefore)
{
    ASSERT_NE(adopter_of_an_orphan(), ::getpid()) << "the test's process adopts orphans before any Subreaper";
    {
        const harness::Subreaper adopting;
        EXPECT_EQ(adopter_of_an_orphan(), ::getpid());
        {
            const harness::Subreaper again;
        }
        EXPECT_EQ(adopter_of_an_orphan(), ::getpid()) << "one held within another took back what the outer set";
    }
    EXPECT_NE(adopter_of_an_orphan(), ::getpid()) << "the process still adopts once its Subreaper has gone";
}

TEST(RunCommand, PastItsBoundLeavesNothingOfItsGroup)
{
    const std::string marker = harness::make_temporary_folder("orphan_demo_command");
    // The shell's child writes its PID, then both wait far past the bound.
    const std::string pid_file = marker + "/pid";
    EXPECT_THROW((void)harness::run_command({"sh", "-c", "sleep 30 & echo $$ $! > " + pid_file + "; wait"},
                                            harness::environment(), 500ms),
                 std::runtime_error);
    expect_ended(pid_file);
    std::filesystem::remove_all(marker);
}

// Where it hid, what a program left behind outlives neither the run's bound
// nor the call.
struct Hiding {
    const char* name;
    const char* how;  // a line of sh that starts HIDE
};

void PrintTo(const Hiding& row, std::ostream* os)
{
    *os << row.name;
}

class SubreaperRun : public ::testing::TestWithParam<Hiding> {};

TEST_P(SubreaperRun, PastItsBoundThrowsAndLeavesNothing)
{
    const std::string marker = harness::make_temporary_folder("orphan_demo_subreaper_run");
    const std::string pid_file = marker + "/pid";
    harness::Launch launch;
    launch.program = "/bin/sh";
    // The shell and what it hides write their PIDs in the file, and sleep.
    std::string how = GetParam().how;
    how.replace(how.find("HIDE"), 4, R"(sh -c 'echo $$ >> "$0"; exec sleep 30' "$1")");
    launch.args = {"-c", "echo $$ > \"$1\"\n" + how + "\nexec sleep 30", "sh", pid_file};
    // Room to start the children on a loaded machine.
    launch.bound = std::chrono::seconds(2);
    try {
        (void)harness::run_under_subreaper(launch);
        ADD_FAILURE() << "a run past its bound returned";
    } catch (const std::runtime_error& overran) {
        EXPECT_THAT(overran.what(), ::testing::HasSubstr("still running"));
    }
    expect_ended(pid_file);
    std::filesystem::remove_all(marker);
}

INSTANTIATE_TEST_SUITE_P(Children, SubreaperRun,
                         ::testing::Values(Hiding{.name = "InItsGroup", .how = "HIDE &"},
                                           Hiding{.name = "InASessionOfItsOwn", .how = "setsid HIDE &"},
                                           Hiding{.name = "Orphaned", .how = "(setsid HIDE &) &"}),
                         [](const ::testing::TestParamInfo<Hiding>& row) { return std::string(row.param.name); });

// What a run left is found whole while other runs' folders come and go
// beside it, as they do when runs end together: files of the run's user,
// one in a folder of another's.
TEST(OwnedUnder, FindsAllOfTheUsersWhileOtherFoldersComeAndGo)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files of another user";
    }
    namespace fs = std::filesystem;
    constexpr uid_t kRunUser = 61234;
    const fs::path folder = harness::make_temporary_folder("orphan_demo_owned");
    std::vector<std::string> expected;
    fs::create_directory(folder / "other");
    for (const fs::path& path : {folder / "a", folder / "b", folder / "other" / "c"}) {
        std::ofstream(path).put('x');
        harness::check(::chown(path.c_str(), kRunUser, kRunUser), "chown");
        expected.push_back(path.string());
    }
    std::ranges::sort(expected);
    std::atomic<bool> done = false;
    std::atomic<int> made = 0;
    std::thread churn([&] {
        for (int n = 0; !done; ++n, ++made) {
            const fs::path dir = folder / ("gone" + std::to_string(n % 64));
            std::error_code ignored;
            fs::create_directory(dir, ignored);
            fs::remove_all(dir, ignored);
        }
    });
    // Rounds while many folders come and go, a second at most.
    int rounds = 0;
    int short_rounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (rounds < 200 || (made < 20000 && std::chrono::steady_clock::now() < until)) {
        auto found = harness::owned_under(folder.string(), kRunUser);
        std::ranges::sort(found);
        short_rounds += found == expected ? 0 : 1;
        ++rounds;
    }
    done = true;
    churn.join();
    fs::remove_all(folder);
    EXPECT_EQ(short_rounds, 0) << "of " << rounds << " rounds, these missed a file of the user's";
}

struct Reported {
    const char* name;
    harness::ChildFailure::Kind kind;
    int err;
    const char* call;
    bool forbidden;
};

void PrintTo(const Reported& row, std::ostream* os)
{
    *os << row.name;
}

class ChildFailed : public ::testing::TestWithParam<Reported> {};

TEST_P(ChildFailed, IsForbiddenAsItsCallSiteSays)
{
    harness::ChildFailure failure{.err = GetParam().err, .kind = GetParam().kind, .call = {}};
    std::string(GetParam().call).copy(failure.call.data(), failure.call.size() - 1);
    EXPECT_EQ(harness::platform_forbids(failure), GetParam().forbidden);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChildFailed,
    ::testing::Values(
        Reported{"RefusedFacility", harness::ChildFailure::Kind::Facility, EPERM, "seccomp", true},
        Reported{"RefusedFacilityRenamed", harness::ChildFailure::Kind::Facility, EACCES, "a filter", true},
        Reported{"FacilityFailingOtherwise", harness::ChildFailure::Kind::Facility, EINVAL, "mount", false},
        Reported{"CallNamedLikeAFacility", harness::ChildFailure::Kind::Call, EPERM, "mount(/tmp)", false},
        Reported{"Exec", harness::ChildFailure::Kind::Exec, EACCES, "execvpe", false}),
    [](const ::testing::TestParamInfo<Reported>& row) { return std::string(row.param.name); });

}  // namespace
