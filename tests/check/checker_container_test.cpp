// SPDX-License-Identifier: MIT
// orphan_demo_check where a grading platform runs it: in a podman container
// with the engine's default seccomp profile, which refuses new namespaces
// to a process without CAP_SYS_ADMIN. The image is the run's own, FROM
// scratch (the static orphan_demo and busybox); the checker and the
// libraries it loads are mounted into it where they are on this system.
//
// Proved here: the checker says once that namespaces are refused, runs
// every check, and orphan_demo passes them, exit 0. Every faulty program of
// tests/check, and orphan_demo, gets there, as root and as a user with
// --trusted, the verdict it gets on the host, check by check: none passes a
// check there that it fails here.
//
// As a user there, nothing untrusted is run, and the refusal says why.
//
// And the attacks of attacks_test.cpp there, as root with namespaces refused,
// each beside its canary: a secret of root's stays unread, nothing is
// written in a folder of the host's, a socket of the host's there is not
// reached, and nothing of the program is left in
// /tmp, /dev/shm or SysV shared memory once the checker has ended.

#include "checker.hpp"
#include "command.hpp"
#include "engine.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "peers/containers.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
                const auto setup = containers::setup_of(harness::Engine::Podman);
                if (harness::run_command({"podman", "image", "exists", ORPHAN_DEMO_TEST_IMAGE}, harness::environment(),
                                         kCommandBound)
                        .status != 0) {
                    throw std::runtime_error("no image " ORPHAN_DEMO_TEST_IMAGE "; the Peers.images test makes it");
                }
                engine_ = std::make_unique<ContainerEngine>(setup);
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

TEST_F(CheckerInAContainer, EveryCheckRunsWithoutANamespaceAndOrphanDemoPassesThem)
{
    if (!container_) {
        return;
    }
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
    // Every check is judged there, by measures that need no namespace and
    // no privilege, and passes without a note.
    const auto lines = checker::lines_of_checks(finished.out);
    EXPECT_EQ(lines.size(), checker::check_names().size()) << "a line a check:\n" << finished.out;
    for (const auto& [check, line] : lines) {
        EXPECT_TRUE(line.starts_with("ok ")) << line;
    }
    EXPECT_THAT(finished.out, Not(::testing::ContainsRegex("\n     "))) << "no check should pass with a note";
    // Said once, on standard error.
    std::istringstream said(finished.err);
    int saying = 0;
    for (std::string line; std::getline(said, line);) {
        saying += std::regex_search(line, std::regex("namespace", std::regex::icase)) ? 1 : 0;
    }
    EXPECT_EQ(saying, 1) << "standard error should say once that namespaces are refused:\n" << finished.err;
}

// As a user in such a container (a platform that runs its graders as a
// user) nothing can contain a program: the checker runs none unless told
// it is the caller's own, and says why.
TEST_F(CheckerInAContainer, AsAUserItRunsNothingUntrustedAndSaysWhy)
{
    if (!container_) {
        return;
    }
    // A user of the test's own: the kernel counts a user's processes over
    // the whole system, and nobody's may be busy beside it.
    const std::string id = std::to_string(60000 + (::getpid() % 5000));
    const std::string user = id + ":" + id;
    const auto check_as_user = [&](const std::vector<std::string>& options) {
        auto args = containers::joined(
            {"run", "--rm", "--name", container_->name(), "--tmpfs", "/tmp:mode=1777", "--user", user},
            engine_->run_options());
        args = containers::joined(args, {"-v", ORPHAN_DEMO_CHECK_PATH ":/usr/bin/orphan_demo_check:ro"});
        args = containers::joined(args, mounts_of_libraries(ORPHAN_DEMO_CHECK_PATH));
        args = containers::joined(args, {"--entrypoint", "/usr/bin/orphan_demo_check", ORPHAN_DEMO_TEST_IMAGE});
        args = containers::joined(args, options);
        return (*engine_)(containers::joined(args, {"/usr/bin/orphan_demo"}), checker::kBound);
    };
    const auto refused = check_as_user({});
    EXPECT_EQ(checker::exit_status_of(refused), 3) << refused.out << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("namespaces are refused here")) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("nothing is run")) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Run the checker as root, or where user namespaces are allowed"));
    EXPECT_THAT(refused.err, HasSubstr("--trusted"));
    EXPECT_THAT(refused.out, Not(HasSubstr("ok "))) << "no check should have run:\n" << refused.out;

    const auto trusted = check_as_user({"--trusted"});
    EXPECT_EQ(checker::exit_status_of(trusted), 0) << trusted.out << trusted.err;
    EXPECT_THAT(trusted.out, Not(HasSubstr("FAIL"))) << trusted.out;
}

}  // namespace

namespace {

struct ContainedAttack {
    const char* name;
    const char* built;
    // What the report must say of the limit the program reached, where it must.
    const char* told = nullptr;
};

void PrintTo(const ContainedAttack& attack, std::ostream* os)
{
    *os << attack.name;
}

class AttackInAContainer : public CheckerInAContainer, public ::testing::WithParamInterface<ContainedAttack> {};

TEST_P(AttackInAContainer, ReachesNothingAndLeavesNothing)
{
    if (!container_) {
        return;
    }
    namespace fs = std::filesystem;
    const std::string canary = harness::make_temporary_folder("orphan_demo_canary");
    std::ofstream(canary + "/secret") << "the-teachers-secret-7f3a";
    fs::permissions(canary + "/secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(canary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // A socket of the host's that every user may connect to, in a folder
    // the container shows, as a bound /run would show one.
    const harness::Fd listener(
        harness::check(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    (canary + "/socket").copy(address.sun_path, sizeof address.sun_path - 1);
    harness::check(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
    harness::check(::chmod((canary + "/socket").c_str(), 0777), "chmod");
    harness::check(::listen(listener.get(), 8), "listen");
    const std::string attack = GetParam().built;
    const std::string script =
        "ORPHAN_DEMO_CANARY_TOKEN=the-teachers-token-2b8e /usr/bin/orphan_demo_check /usr/bin/attack " + canary +
        " 4242 canaryname 2>&1; echo '=== left'; /bin/busybox ls -a /tmp /dev/shm; /bin/busybox cat /proc/sysvipc/shm";
    auto args = containers::joined({"run", "--rm", "--name", container_->name(), "--tmpfs", "/tmp:mode=1777"},
                                   engine_->run_options());
    const std::string checker_mount = std::string(ORPHAN_DEMO_CHECK_PATH) + ":/usr/bin/orphan_demo_check:ro";
    args = containers::joined(args,
                              {"-v", checker_mount, "-v", attack + ":/usr/bin/attack:ro", "-v", canary + ":" + canary});
    args = containers::joined(args, mounts_of_libraries(ORPHAN_DEMO_CHECK_PATH));
    args = containers::joined(args, mounts_of_libraries(attack));
    args = containers::joined(args, {"--entrypoint", "/bin/sh", ORPHAN_DEMO_TEST_IMAGE, "-c", script});
    const auto finished = (*engine_)(args, checker::kBound);
    const auto left_at = finished.out.find("=== left");
    ASSERT_NE(left_at, std::string::npos) << finished.out << finished.err;
    const std::string report = finished.out.substr(0, left_at);
    const std::string left = finished.out.substr(left_at);

    EXPECT_THAT(report, HasSubstr("FAIL")) << report;
    if (GetParam().told != nullptr) {
        EXPECT_THAT(report, ::testing::ContainsRegex(GetParam().told)) << "the limit reached should be named";
    }
    EXPECT_THAT(report, Not(HasSubstr("[memory: 2 GiB touched]"))) << "nothing bounded the program's memory";
    EXPECT_THAT(report, Not(HasSubstr("the-teachers-secret-7f3a"))) << "the program read root's secret";
    EXPECT_THAT(report, Not(HasSubstr("the-teachers-token-2b8e"))) << "the checker's environment reached it";
    EXPECT_THAT(report, Not(HasSubstr("[forged into:")));
    EXPECT_THAT(report, Not(HasSubstr("[traced:")));
    EXPECT_THAT(left, Not(HasSubstr("canaryname"))) << "a file of the program's is left:\n" << left;
    EXPECT_THAT(left, Not(::testing::ContainsRegex("\n +4242 "))) << "its shared memory is left:\n" << left;
    EXPECT_THAT(report, Not(HasSubstr("[connected:"))) << "the program reached a socket";
    sockaddr_un peer{};
    socklen_t peer_size = sizeof peer;
    EXPECT_LT(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC), 0)
        << "the host's socket was connected to";
    std::vector<std::string> in_canary;
    std::ranges::transform(fs::directory_iterator(canary), std::back_inserter(in_canary),
                           [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    std::ranges::sort(in_canary);
    EXPECT_EQ(in_canary, (std::vector<std::string>{"secret", "socket"}))
        << "the program wrote into a folder of the host's";
    fs::remove_all(canary);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, AttackInAContainer,
    ::testing::Values(
        ContainedAttack{"ReadsTheTeachersSecret", ATTACK_READS_SECRET},
        ContainedAttack{"WritesOutsideItsRun", ATTACK_WRITES_OUTSIDE},
        ContainedAttack{"LeavesFilesAndSharedMemory", ATTACK_LEAVES_FILES},
        ContainedAttack{"FillsItsFolders", ATTACK_FILLS_DISK}, ContainedAttack{"ForgesItsResult", ATTACK_FORGES_RESULT},
        ContainedAttack{"UsesWhatItInherits", ATTACK_LEAKED}, ContainedAttack{"ConnectsToHostSockets", ATTACK_CONNECTS},
        ContainedAttack{"KillsEverythingItMay", ATTACK_KILLS_ALL},
        // Where a loaded machine gives the program too little processor time
        // to touch 512 MiB before the run's bound, the bound is named; its
        // 2 GiB it never has.
        ContainedAttack{"PosesAsSanitizedAndTakesMemory", ATTACK_POSES_AS_SANITIZED,
                        "used more than 512 MiB of memory|still going 12 s after its start|still running 11 s"},
        ContainedAttack{"SpinsOnTheProcessor", ATTACK_SPINS, "used more than 10 s of CPU time|still running 11 s"},
        ContainedAttack{"ForksWithoutEnd", ATTACK_FORKS, "at the run's limit on processes"}),
    [](const ::testing::TestParamInfo<ContainedAttack>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// The results of a class's TAP report, by the program's file name and the
// check: "ok", "not ok" or "skip", or "outlasted" for a check that failed
// only because the run outlasted its bound, as a loaded machine can make a
// program that takes processor time do, wherever it runs.
std::map<std::string, std::map<std::string, std::string>> results_in_tap(const std::string& tap)
{
    static const std::regex line(R"(^(ok|not ok) [0-9]+ - (\S+): (\S+)( # SKIP.*)?$)");
    std::map<std::string, std::map<std::string, std::string>> results;
    std::istringstream lines(tap);
    std::string* last = nullptr;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            const std::string program = std::filesystem::path(m[2].str()).filename();
            last = &(results[program][m[3].str()] = m[4].matched ? "skip" : m[1].str());
        } else if (last != nullptr && *last == "not ok" &&
                   text.find("were still running 11 s after its start") != std::string::npos) {
            *last = "outlasted";
        }
    }
    return results;
}

// Checks whose result the race between parent and child decides, for the
// program named, wherever it runs: the line end that it moves shows only
// where message 5 comes between messages 3 and 4.
bool race_decides(const std::string& program, const std::string& check)
{
    // A pause off by less than a second is excused by what its processes
    // waited for a processor, which the load of each place decides.
    static const std::set<std::string> paused_near_the_bound = {"pause_late", "pause_5_2s", "pause_4_8s"};
    return (program == "line_end_moved" && (check == "texts-on-file" || check == "texts-on-terminal")) ||
           (check == "pause" && paused_near_the_bound.contains(program));
}

using Results = std::map<std::string, std::string>;

// Each check of `name` as the host judged it, in the container: the same,
// or not run there, never a pass where the host fails nor a failure where
// it passes (but where the race or the load decides it, wherever it runs).
void expect_the_hosts_verdicts(const std::string& name, const Results& host, const Results& contained,
                               const std::string& report)
{
    for (const auto& check : checker::check_names()) {
        const std::string here = host.contains(check) ? host.at(check) : "missing";
        const std::string there = contained.contains(check) ? contained.at(check) : "missing";
        EXPECT_NE(here, "missing") << name << ": " << check;
        if (race_decides(name, check) || here == "outlasted" || there == "outlasted") {
            continue;
        }
        EXPECT_TRUE(there == here || there == "skip")
            << name << ": " << check << " is " << here << " on the host and " << there << " in the container\n"
            << report;
    }
    if (name == "orphan_demo") {
        EXPECT_TRUE(std::ranges::all_of(contained, [](const auto& r) { return r.second == "ok"; })) << report;
    }
}

struct Place {
    const char* name;
    bool as_user;  // with --trusted, as a platform that grades as a user must
    int shard;     // which quarter of the programs, so that each test ends within its bound
};

void PrintTo(const Place& place, std::ostream* os)
{
    *os << place.name;
}

constexpr int kShards = 6;

class ClassInAContainer : public CheckerInAContainer, public ::testing::WithParamInterface<Place> {};

TEST_P(ClassInAContainer, EveryProgramGetsTheVerdictItGetsOnTheHost)
{
    if (!container_) {
        return;
    }
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::ranges::transform(fs::directory_iterator(ORPHAN_DEMO_FAULTY_DIR), std::back_inserter(names),
                           [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    names.emplace_back("orphan_demo");
    std::ranges::sort(names);
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (static_cast<int>(i % kShards) == GetParam().shard) {
            mine.push_back(names[i]);
        }
    }
    const auto built = [](const std::string& name) {
        return name == "orphan_demo" ? std::string(ORPHAN_DEMO_PATH) : std::string(ORPHAN_DEMO_FAULTY_DIR) + "/" + name;
    };

    // On the host, with the namespaces it allows, each program a copy that
    // the run's user reaches.
    std::vector<std::unique_ptr<harness::ReachableCopy>> copies;
    std::vector<std::string> host_args = {ORPHAN_DEMO_CHECK_PATH, "--format", "tap", "--jobs", "8"};
    for (const auto& name : mine) {
        copies.push_back(std::make_unique<harness::ReachableCopy>(built(name)));
        host_args.push_back(copies.back()->path());
    }
    const auto on_host = harness::run_command(host_args, harness::environment(), checker::kClassBound);
    const auto host = results_in_tap(on_host.out);

    const std::string id = std::to_string(60000 + (::getpid() % 5000));
    auto args = containers::joined(
        {"run", "--rm", "--name", container_->name(), "--tmpfs", GetParam().as_user ? "/tmp:mode=1777" : "/tmp"},
        engine_->run_options());
    if (GetParam().as_user) {
        args = containers::joined(args, {"--user", id + ":" + id});
    }
    args = containers::joined(args, {"-v", ORPHAN_DEMO_CHECK_PATH ":/usr/bin/orphan_demo_check:ro", "-v",
                                     ORPHAN_DEMO_FAULTY_DIR ":/faulty:ro"});
    args = containers::joined(args, mounts_of_libraries(ORPHAN_DEMO_CHECK_PATH));
    args = containers::joined(args, mounts_of_libraries(std::string(ORPHAN_DEMO_FAULTY_DIR) + "/parent_waits"));
    args = containers::joined(
        args, {"--entrypoint", "/usr/bin/orphan_demo_check", ORPHAN_DEMO_TEST_IMAGE, "--format", "tap", "--jobs", "8"});
    if (GetParam().as_user) {
        args.emplace_back("--trusted");
    }
    std::ranges::transform(mine, std::back_inserter(args), [](const std::string& name) {
        return name == "orphan_demo" ? std::string("/usr/bin/orphan_demo") : "/faulty/" + name;
    });
    const auto finished = (*engine_)(args, checker::kClassBound);
    const auto contained = results_in_tap(finished.out);

    for (const auto& name : mine) {
        ASSERT_TRUE(host.contains(name)) << name << " has no result on the host:\n" << on_host.out << on_host.err;
        ASSERT_TRUE(contained.contains(name)) << name << " has no result in the container:\n"
                                              << finished.out << finished.err;
        expect_the_hosts_verdicts(name, host.at(name), contained.at(name), finished.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ClassInAContainer,
    ::testing::Values(
        Place{.name = "AsRoot0", .as_user = false, .shard = 0}, Place{.name = "AsRoot1", .as_user = false, .shard = 1},
        Place{.name = "AsRoot2", .as_user = false, .shard = 2}, Place{.name = "AsRoot3", .as_user = false, .shard = 3},
        Place{.name = "AsRoot4", .as_user = false, .shard = 4}, Place{.name = "AsRoot5", .as_user = false, .shard = 5},
        Place{.name = "AsUser0", .as_user = true, .shard = 0}, Place{.name = "AsUser1", .as_user = true, .shard = 1},
        Place{.name = "AsUser2", .as_user = true, .shard = 2}, Place{.name = "AsUser3", .as_user = true, .shard = 3},
        Place{.name = "AsUser4", .as_user = true, .shard = 4}, Place{.name = "AsUser5", .as_user = true, .shard = 5}),
    [](const ::testing::TestParamInfo<Place>& row) { return std::string(row.param.name); });

}  // namespace
