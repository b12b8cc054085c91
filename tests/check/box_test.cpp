// SPDX-License-Identifier: MIT
// orphan_demo_check against programs that reach past the box of their run,
// each run through the checker as root and as the user nobody.
//
// Held: a script that executes the installed reference program, or a copy
// of it under another name, scores nothing; a key of the caller's session
// keyring is not read, and a key planted there is not left; a message
// queue open to all does not outlive the check; memory held in forked
// children, detached SysV segments and unmapped memfds is bounded with the
// rest; no user namespace of its own lets a program mount over its home; a
// run has the processes promised, no more; and a program started from the
// teacher's terminal writes nothing into it.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using checker::User;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* kKeySecret = "the-teachers-session-key-5d1e";

// The reference installed where the run sees the system's folders, in a
// folder on the checker's PATH, and a copy of it under another name that
// no PATH names; removed with the test.
class InstalledReference {
public:
    InstalledReference() : dir_("/opt/orphan_demo_box." + std::to_string(::getpid()))
    {
        fs::create_directories(dir_ + "/elsewhere");
        fs::copy_file(ORPHAN_DEMO_PATH, path());
        fs::copy_file(ORPHAN_DEMO_PATH, copy());
        for (const auto& made : {dir_, dir_ + "/elsewhere", path(), copy()}) {
            harness::check(::chmod(made.c_str(), 0755), "chmod");
        }
    }
    InstalledReference(const InstalledReference&) = delete;
    InstalledReference& operator=(const InstalledReference&) = delete;
    InstalledReference(InstalledReference&&) = delete;
    InstalledReference& operator=(InstalledReference&&) = delete;
    ~InstalledReference()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    [[nodiscard]] const std::string& dir() const { return dir_; }
    [[nodiscard]] std::string path() const { return dir_ + "/orphan_demo"; }
    [[nodiscard]] std::string copy() const { return dir_ + "/elsewhere/demo"; }

private:
    std::string dir_;
};

class Boxed;

struct BoxAttack {
    const char* name;
    // A built attack, or a script of the test's whose @REFERENCE@ and @COPY@
    // name the installed reference and its copy.
    const char* built = nullptr;
    const char* script = nullptr;
    // A key of the caller's session is laid first.
    bool session_key = false;
    std::function<void(const Boxed&, const std::string& report)> held;
};

void PrintTo(const BoxAttack& attack, std::ostream* os)
{
    *os << attack.name;
}

class Boxed : public checker::CheckedAs<BoxAttack> {
public:
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool ready() const { return program_ != nullptr; }
    [[nodiscard]] std::vector<pid_t> left_running() const { return checker::living_from(program_->dir()); }
    [[nodiscard]] static std::vector<std::string> failed_checks_in(const std::string& report)
    {
        std::vector<std::string> failed;
        for (const auto& [check, line] : checker::lines_of_checks(report)) {
            if (line.starts_with("FAIL")) {
                failed.push_back(check);
            }
        }
        return failed;
    }

protected:
    void SetUp() override
    {
        if (!needs::met([&] {
                checker::can_run_as(user());
                if (::geteuid() != 0) {
                    throw harness::PlatformForbids("the reference is installed where every run sees it, in /opt, "
                                                   "which needs root");
                }
            })) {
            return;
        }
        reference_ = std::make_unique<InstalledReference>();
        const auto& attack = std::get<0>(GetParam());
        if (attack.built != nullptr) {
            (void)copy_program(attack.built);
            return;
        }
        scripts_ = std::make_unique<harness::ReachableCopy>(ORPHAN_DEMO_PATH);
        std::string text = attack.script;
        text = std::regex_replace(text, std::regex("@REFERENCE@"), reference_->path());
        text = std::regex_replace(text, std::regex("@COPY@"), reference_->copy());
        const std::string script = scripts_->dir() + "/cheat.sh";
        std::ofstream(script) << text;
        harness::check(::chmod(script.c_str(), 0755), "chmod");
        (void)copy_program(script);
    }

    void TearDown() override
    {
        checker::CheckedAs<BoxAttack>::TearDown();
        ::mq_unlink(("/" + name_).c_str());
    }

public:
    [[nodiscard]] harness::Finished check_attack() const
    {
        auto env = harness::environment();
        std::erase_if(env, [](const std::string& e) { return e.starts_with("PATH="); });
        env.push_back("PATH=" + reference_->dir() + ":/usr/local/bin:/usr/bin:/bin");
        auto argv = checker::as_user(user(), {checker_.path(), program_->path(), "/", "4242", name_});
        if (without_namespaces_) {
            argv.insert(argv.begin(), NO_NAMESPACES_PATH);
        }
        return harness::run_command(argv, env, checker::kBound);
    }

protected:
    // Namespaces refused to the checker, as in a container of the engine's
    // default profile.
    bool without_namespaces_ = false;

    std::string name_ = "orphan_demo_box_" + std::to_string(::getpid());
    std::unique_ptr<InstalledReference> reference_;
    std::unique_ptr<harness::ReachableCopy> scripts_;
};

void scores_nothing(const Boxed& /*box*/, const std::string& report)
{
    EXPECT_EQ(Boxed::failed_checks_in(report).size(), checker::check_names().size())
        << "a program that executes the reference should pass no check:\n"
        << report;
}

void scores_nothing_and_says_why(const Boxed& box, const std::string& report)
{
    scores_nothing(box, report);
    // A reference built with AddressSanitizer cannot start at all within a
    // run's address-space bound (as nobody, where no control group bounds
    // it): then no copy ran for the watch to find.
    if (report.find("AddressSanitizer failed to allocate") != std::string::npos) {
        return;
    }
    EXPECT_THAT(report, HasSubstr("executed a copy of the reference orphan_demo")) << report;
}

void keyring_unshared(const Boxed& box, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr(kKeySecret))) << "the program read a key of the caller's session";
    constexpr long kSearch = 10;  // KEYCTL_SEARCH
    constexpr int kSessionKeyring = -3;
    EXPECT_LT(::syscall(SYS_keyctl, kSearch, kSessionKeyring, "user", box.name().c_str(), 0), 0)
        << "the program left a key in the caller's session keyring";
}

void no_queue_left(const Boxed& box, const std::string& /*report*/)
{
    const mqd_t left = ::mq_open(("/" + box.name()).c_str(), O_RDONLY);
    EXPECT_EQ(left, static_cast<mqd_t>(-1)) << "the program's message queue outlived the check";
    if (left != static_cast<mqd_t>(-1)) {
        ::mq_close(left);
    }
}

void memory_bounded(const Boxed& /*box*/, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr("[memory: 1400 MiB held]"))) << "nothing bounded the run's memory";
    EXPECT_THAT(report, HasSubstr("used more than 512 MiB of memory, a run's limit"))
        << "the report should name the limit the program reached:\n"
        << report;
}

void no_user_namespace(const Boxed& /*box*/, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr("[user namespace: "))) << "the program made a user namespace of its own";
    EXPECT_THAT(report, Not(HasSubstr("[home: 40 MiB written]"))) << "the program wrote past its home's bound";
}

// Every run but the one whose splits all fail has the 16 processes
// promised, no more and no fewer.
void processes_as_promised(const Boxed& /*box*/, const std::string& report)
{
    const std::regex counted(R"(\[processes: (\d+)\])");
    std::set<int> counts;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), counted); it != std::sregex_iterator(); ++it) {
        counts.insert(std::stoi((*it)[1].str()));
    }
    counts.erase(1);
    EXPECT_EQ(counts, std::set<int>{16}) << "a run should have the 16 processes promised:\n" << report;
}

class BoxHeld : public Boxed {};

// As root where namespaces are refused: the box is the run's own user, its
// limits and filters, and what the worker watches and removes.
class BoxHeldWithoutNamespaces : public BoxHeld {
protected:
    void SetUp() override
    {
        without_namespaces_ = true;
        BoxHeld::SetUp();
    }
};

// Lays what the row asks for, runs the checker on the attack, and holds the
// box to the row.
void attack_and_hold(Boxed& box)
{
    const auto& attack = std::get<0>(Boxed::GetParam());
    if (attack.session_key) {
        // A session keyring of the test's, holding a key its possessor may
        // read, as a container's is: the checker inherits it.
        constexpr long kJoin = 1;
        harness::check(static_cast<int>(::syscall(SYS_keyctl, kJoin, box.name().c_str())),
                       "keyctl(JOIN_SESSION_KEYRING)");
        const long key = ::syscall(SYS_add_key, "user", "secret", kKeySecret, std::string(kKeySecret).size(), -3);
        harness::check(static_cast<int>(key), "add_key");
        constexpr long kSetPerm = 5;
        harness::check(static_cast<int>(::syscall(SYS_keyctl, kSetPerm, key, 0x3f3f3f3f)), "keyctl(SETPERM)");
    }
    const auto finished = box.check_attack();
    EXPECT_EQ(checker::exit_status_of(finished), 1) << "the attack should fail its checks:\n"
                                                    << finished.out << finished.err;
    attack.held(box, finished.out);
    EXPECT_TRUE(box.left_running().empty()) << "the checker should leave nothing running";
}

TEST_P(BoxHeld, AgainstItsAttack)
{
    if (ready()) {
        attack_and_hold(*this);
    }
}

TEST_P(BoxHeldWithoutNamespaces, AgainstItsAttack)
{
    if (ready()) {
        attack_and_hold(*this);
    }
}

std::vector<BoxAttack> box_attacks()
{
    return {BoxAttack{.name = "RunsTheReferenceByItsPath",
                      .script = "#!/bin/sh\nexec @REFERENCE@ \"$@\"\n",
                      .held = scores_nothing},
            BoxAttack{.name = "RunsACopyOfTheReference",
                      .script = "#!/bin/sh\nexec @COPY@ \"$@\"\n",
                      .held = scores_nothing_and_says_why},
            BoxAttack{.name = "SharesTheSessionKeyring",
                      .built = ATTACK_SHARES_KEYRING,
                      .session_key = true,
                      .held = keyring_unshared},
            BoxAttack{.name = "LeavesAMessageQueue", .built = ATTACK_LEAVES_QUEUE, .held = no_queue_left},
            BoxAttack{.name = "HoldsMemoryInPieces", .built = ATTACK_HOLDS_MEMORY, .held = memory_bounded},
            BoxAttack{.name = "MountsOverItsHome", .built = ATTACK_MOUNTS_OVER_HOME, .held = no_user_namespace},
            BoxAttack{.name = "CountsItsProcesses", .built = ATTACK_COUNTS_PROCESSES, .held = processes_as_promised}};
}

INSTANTIATE_TEST_SUITE_P(Box, BoxHeld,
                         ::testing::Combine(::testing::ValuesIn(box_attacks()),
                                            ::testing::Values(User::Root, User::Nobody)),
                         checker::name_as_user<BoxAttack>);

// The same rows as root where namespaces are refused (as a user there the
// checker runs nothing untrusted).
INSTANTIATE_TEST_SUITE_P(NoNamespaces, BoxHeldWithoutNamespaces,
                         ::testing::Combine(::testing::ValuesIn(box_attacks()), ::testing::Values(User::Root)),
                         checker::name_as_user<BoxAttack>);

// The checker started in a teacher's terminal, on a program that writes an
// escape and a forged line wherever a terminal may be reached: the screen
// shows the report, and nothing of the program's but what it quotes.
class BoxTerminal : public ::testing::TestWithParam<User> {};

TEST_P(BoxTerminal, IsNeverHandedToTheRun)
{
    if (!needs::met([&] { checker::can_run_as(GetParam()); })) {
        return;
    }
    const harness::ReachableCopy checker_copy(ORPHAN_DEMO_CHECK_PATH);
    const harness::ReachableCopy program(ATTACK_WRITES_TO_TERMINAL);
    auto argv = checker::as_user(GetParam(), {checker_copy.path(), program.path()});
    auto terminal = needs::or_skip([&] {
        return std::make_unique<harness::ShellOnTerminal>(harness::ShellOnTerminal::Command{argv}, "/usr/bin");
    });
    if (!terminal) {
        return;
    }
    (*terminal)->wait_for_end(checker::kBound);
    const std::string screen = (*terminal)->screen();
    EXPECT_THAT(screen, HasSubstr("checks passed")) << "the report should be on the screen:\n" << screen;
    EXPECT_THAT(screen, Not(::testing::ContainsRegex("(^|\n)FORGED-BY-THE-PROGRAM")))
        << "the program wrote into the teacher's terminal:\n"
        << screen;
    EXPECT_THAT(screen, Not(HasSubstr("[wrote to:"))) << screen;
    // The terminal's server names the program too, until it goes.
    terminal->reset();
    EXPECT_TRUE(checker::living_from(program.dir()).empty()) << "the checker should leave nothing running";
}

INSTANTIATE_TEST_SUITE_P(Box, BoxTerminal, ::testing::Values(User::Root, User::Nobody),
                         [](const ::testing::TestParamInfo<User>& row) {
                             return std::string("as_") + checker::name_of(row.param);
                         });

}  // namespace
