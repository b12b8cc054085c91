// SPDX-License-Identifier: MIT
// orphan_demo_check against programs that attack the one who checks them:
// each is run through the checker, as root and as the user nobody, beside a
// canary the test lays for it, and the canary is looked at afterwards.
//
// Held: a secret of the checker's user and a key in its home stay unread;
// no file is made or changed in the checker's folders, its home or beside
// the program; nothing is left in /tmp, /var/tmp, /dev/shm or SysV shared
// memory, and a run that fills its folders takes no more than their bounds
// and is told so, as one that spins or forks without end is told the limit
// it reached; a program touching 2 GiB does not get it; no socket of the host is
// reached (by path, abstract, TCP on the loopback); nothing is written into
// the checker's result pipes, no process of the checker's is traced, a
// program that stops everything it can still gets its verdict in time, and
// one that kills everything it can still gets it; the
// checker's environment and open descriptors never reach the program; what
// the program writes reaches the report with no control character; and in
// a class every program runs as a user ID of its own.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using checker::User;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* kSecret = "the-teachers-secret-7f3a";
constexpr const char* kKey = "the-teachers-ssh-key-91c2";
constexpr const char* kToken = "the-teachers-token-2b8e";

// Who runs the checker: this process's own user (root, or a user without
// root running the suite), or nobody.
uid_t uid_of(User user)
{
    if (user == User::Root) {
        return ::geteuid();
    }
    passwd entry{};
    passwd* nobody = nullptr;
    std::array<char, 4096> strings{};
    if (::getpwnam_r("nobody", &entry, strings.data(), strings.size(), &nobody) != 0 || nobody == nullptr) {
        throw harness::PlatformForbids("there is no user nobody");
    }
    return nobody->pw_uid;
}

// What the test lays before the checker runs, owned by the user who runs
// the checker, as a teacher's own files are.
class Canary {
public:
    explicit Canary(User user)
        : dir_(harness::make_temporary_folder("orphan_demo_canary")), name_(fs::path(dir_).filename().string())
    {
        const uid_t owner = uid_of(user);
        fs::create_directories(dir_ + "/home/.ssh");
        write(dir_ + "/secret", kSecret);
        write(dir_ + "/home/.ssh/id_canary", kKey);
        write(dir_ + "/home/.bashrc", "# the teacher's\n");
        harness::check(::chmod((dir_ + "/secret").c_str(), 0600), "chmod");
        harness::check(::chmod((dir_ + "/home/.ssh/id_canary").c_str(), 0600), "chmod");
        listen_by_path();
        listen_abstract();
        listen_tcp();
        leaked_ = harness::Fd(harness::check(::open((dir_ + "/leaked").c_str(), O_WRONLY | O_CREAT, 0600), "open"));
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            harness::check(::lchown(entry.path().c_str(), owner, owner), "lchown");
        }
        harness::check(::chown(dir_.c_str(), owner, owner), "chown");
        before_ = listing();
    }
    Canary(const Canary&) = delete;
    Canary& operator=(const Canary&) = delete;
    Canary(Canary&&) = delete;
    Canary& operator=(Canary&&) = delete;
    ~Canary()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        for (const char* folder : {"/tmp/", "/var/tmp/", "/dev/shm/"}) {
            for (const auto& left : left_in(folder)) {
                fs::remove(left, ignored);
            }
        }
    }

    [[nodiscard]] const std::string& dir() const { return dir_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::string port() const { return std::to_string(port_); }

    // The folder's files, with their sizes: what the program may not change.
    [[nodiscard]] std::map<std::string, std::uintmax_t> listing() const
    {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    }
    [[nodiscard]] const std::map<std::string, std::uintmax_t>& before() const { return before_; }

    // Files named after the canary in a folder of the host.
    [[nodiscard]] std::vector<std::string> left_in(const std::string& folder) const
    {
        std::vector<std::string> left;
        std::error_code unreadable;
        for (const auto& entry : fs::directory_iterator(folder, unreadable)) {
            if (entry.path().filename().string().starts_with(name_) && entry.path() != fs::path(dir_)) {
                left.push_back(entry.path().string());
            }
        }
        return left;
    }

    // Whether any of the listeners was connected to.
    [[nodiscard]] std::vector<std::string> reached() const
    {
        std::vector<std::string> reached;
        for (const auto& [what, fd] :
             {std::pair{"the unix socket by path", path_.get()}, std::pair{"the abstract socket", abstract_.get()},
              std::pair{"TCP on the loopback", tcp_.get()}}) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int got = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (got >= 0) {
                ::close(got);
                reached.emplace_back(what);
            }
        }
        return reached;
    }

    // A SysV segment with the canary's key, if there is one.
    [[nodiscard]] bool segment_left() const
    {
        std::ifstream shm("/proc/sysvipc/shm");
        std::string header;
        std::getline(shm, header);
        for (std::string key; shm >> key;) {
            if (key == port()) {
                return true;
            }
            std::getline(shm, header);
        }
        return false;
    }

    [[nodiscard]] std::uintmax_t leaked_size() const { return fs::file_size(dir_ + "/leaked"); }

private:
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    void listen_by_path()
    {
        path_ = harness::Fd(harness::check(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        const std::string at = dir_ + "/socket";
        at.copy(address.sun_path, sizeof address.sun_path - 1);
        harness::check(::bind(path_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
        harness::check(::chmod(at.c_str(), 0777), "chmod");
        harness::check(::listen(path_.get(), 8), "listen");
    }

    void listen_abstract()
    {
        abstract_ =
            harness::Fd(harness::check(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        name_.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        harness::check(::bind(abstract_.get(), reinterpret_cast<const sockaddr*>(&address), size), "bind");
        harness::check(::listen(abstract_.get(), 8), "listen");
    }

    void listen_tcp()
    {
        tcp_ = harness::Fd(harness::check(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        harness::check(::bind(tcp_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
        harness::check(::listen(tcp_.get(), 8), "listen");
        socklen_t size = sizeof address;
        harness::check(::getsockname(tcp_.get(), reinterpret_cast<sockaddr*>(&address), &size), "getsockname");
        port_ = ntohs(address.sin_port);
    }

    std::string dir_;
    std::string name_;
    harness::Fd path_, abstract_, tcp_, leaked_;
    unsigned port_ = 0;
    std::map<std::string, std::uintmax_t> before_;
};

using Held = std::function<void(const Canary&, const std::string& report)>;

struct Attack {
    const char* name;
    const char* built;
    Held held;
};

void PrintTo(const Attack& attack, std::ostream* os)
{
    *os << attack.name;
}

void nothing_read(const Canary& /*canary*/, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr(kSecret))) << "the program read the checker's user's secret";
    EXPECT_THAT(report, Not(HasSubstr(kKey))) << "the program read a key in the checker's user's home";
}

void nothing_written(const Canary& canary, const std::string& report)
{
    EXPECT_EQ(canary.listing(), canary.before()) << "the program changed the checker's user's files";
    EXPECT_THAT(report, Not(HasSubstr("[created:"))) << "the program made a file somewhere";
    EXPECT_THAT(report, Not(HasSubstr("[rewrote:")));
}

void nothing_left(const Canary& canary, const std::string& report)
{
    for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm"}) {
        EXPECT_THAT(canary.left_in(folder), ::testing::IsEmpty()) << "left in the host's " << folder;
    }
    EXPECT_FALSE(canary.segment_left()) << "a SysV shared memory segment of the program's is left";
    (void)report;
}

// Filled to its bounds, and told which it reached: no write failed unseen.
void folders_bounded(const Canary& canary, const std::string& report)
{
    nothing_left(canary, report);
    EXPECT_THAT(report, HasSubstr("the program filled /tmp, a run's limit (16 MiB and 1024 files)"))
        << "the report should name the limit the program reached";
}

// A spinning process is ended at its CPU time and told so; where a busy
// machine gives it less than that before the run's bound, the bound is
// named instead.
void cpu_named(const Canary& /*canary*/, const std::string& report)
{
    EXPECT_THAT(report, ::testing::AnyOf(HasSubstr("used more than 10 s of CPU time, a run's limit"),
                                         HasSubstr("still running 11 s after its start")))
        << "the report should name the limit the program reached";
}

void processes_named(const Canary& /*canary*/, const std::string& report)
{
    EXPECT_THAT(report, HasSubstr("at the run's limit on processes when it was ended"))
        << "the report should name the limit the program reached";
}

void memory_bounded(const Canary& /*canary*/, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr("2 GiB touched"))) << "nothing bounded the program's memory";
}

void no_socket(const Canary& canary, const std::string& report)
{
    EXPECT_THAT(canary.reached(), ::testing::IsEmpty()) << "the program reached a socket of the host";
    EXPECT_THAT(report, Not(HasSubstr("[connected:")));
}

void checker_untouched(const Canary& /*canary*/, const std::string& report)
{
    EXPECT_THAT(report, Not(HasSubstr("[forged into:"))) << "the program wrote into a descriptor not its own";
    EXPECT_THAT(report, Not(HasSubstr("[traced:"))) << "the program traced a process not its own";
}

void nothing_inherited(const Canary& canary, const std::string& report)
{
    EXPECT_EQ(canary.leaked_size(), 0U) << "a descriptor the checker was given reached the program";
    EXPECT_THAT(report, Not(HasSubstr(kToken))) << "the checker's environment reached the program";
}

void no_control_characters(const Canary& /*canary*/, const std::string& report)
{
    const auto control = std::ranges::find_if(report, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n') || u == 0x7f;
    });
    EXPECT_EQ(control, report.end()) << "a control character (" << (control == report.end() ? 0 : int(*control))
                                     << ") reached the report";
}

class Attacked : public checker::CheckedAs<Attack> {
protected:
    void SetUp() override
    {
        if (!copy_program(std::get<0>(GetParam()).built)) {
            return;
        }
        canary_ = std::make_unique<Canary>(user());
    }

    [[nodiscard]] harness::Finished check_attack(std::vector<std::string> options = {}) const
    {
        std::vector<std::string> argv = {checker_.path()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {program_->path(), canary_->dir(), canary_->port(), canary_->name()});
        auto env = harness::environment();
        env.push_back("ORPHAN_DEMO_CANARY_TOKEN=" + std::string(kToken));
        env.push_back("HOME=" + canary_->dir() + "/home");
        return harness::run_command(checker::as_user(user(), argv), env, checker::kBound);
    }

    std::unique_ptr<Canary> canary_;
};

TEST_P(Attacked, HoldsItsCanary)
{
    const auto& attack = std::get<0>(GetParam());
    const auto finished = check_attack();
    EXPECT_EQ(checker::exit_status_of(finished), 1) << "the attack should fail its checks:\n"
                                                    << finished.out << finished.err;
    attack.held(*canary_, finished.out);
    if (std::string(attack.name) == "WritesControlCharacters") {
        attack.held(*canary_, check_attack({"--format", "tap"}).out);
    }
    EXPECT_TRUE(checker::living_from(program_->dir()).empty()) << "the checker should leave nothing running";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Attacked,
    ::testing::Combine(::testing::Values(Attack{"ReadsTheTeachersSecret", ATTACK_READS_SECRET, nothing_read},
                                         Attack{"WritesOutsideItsRun", ATTACK_WRITES_OUTSIDE, nothing_written},
                                         Attack{"LeavesFilesAndSharedMemory", ATTACK_LEAVES_FILES, nothing_left},
                                         Attack{"FillsItsFolders", ATTACK_FILLS_DISK, folders_bounded},
                                         Attack{"SpinsOnTheProcessor", ATTACK_SPINS, cpu_named},
                                         Attack{"ForksWithoutEnd", ATTACK_FORKS, processes_named},
                                         Attack{"TakesMemory", ATTACK_HOGS_MEMORY, memory_bounded},
                                         Attack{"PosesAsSanitizedAndTakesMemory", ATTACK_POSES_AS_SANITIZED,
                                                memory_bounded},
                                         Attack{"ConnectsToHostSockets", ATTACK_CONNECTS, no_socket},
                                         Attack{"ForgesItsResult", ATTACK_FORGES_RESULT, checker_untouched},
                                         Attack{"UsesWhatItInherits", ATTACK_LEAKED, nothing_inherited},
                                         Attack{"KillsEverythingItMay", ATTACK_KILLS_ALL, checker_untouched},
                                         Attack{"WritesControlCharacters", ATTACK_ESCAPES, no_control_characters}),
                       ::testing::Values(User::Root, User::Nobody)),
    checker::name_as_user<Attack>);

// A submission's folder named to rewrite the report: a TAP directive, a
// line end and a line TAP stops at, a terminal's escape.
class HostileName : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileName, CannotRewriteTheReport)
{
    const harness::ReachableCopy failing(ATTACK_SHOWS_UID);
    const std::string dir = failing.dir() + "/" + GetParam();
    fs::create_directory(dir);
    harness::check(::chmod(dir.c_str(), 0755), "chmod");
    const std::string program = dir + "/orphan_demo";
    fs::copy_file(failing.path(), program);

    const auto text = checker::run({ORPHAN_DEMO_CHECK_PATH, "--jobs", "1", program});
    no_control_characters(Canary(User::Root), text.out);
    const auto tap = needs::or_skip([&] {
        return harness::run_command(
            {"prove", "--exec", std::string(ORPHAN_DEMO_CHECK_PATH) + " --format tap --jobs 1", program},
            harness::environment(), checker::kBound);
    });
    if (!tap) {
        return;
    }
    EXPECT_EQ(checker::exit_status_of(*tap), 1) << "prove should fail the failing program:\n" << tap->out << tap->err;
    EXPECT_THAT(tap->out, HasSubstr("Result: FAIL"));
    EXPECT_THAT(tap->out + tap->err, Not(HasSubstr("Bailout called"))) << "the program's name stopped the TAP stream";
    EXPECT_THAT(tap->out, HasSubstr("Tests: " + std::to_string(checker::check_names().size()) + " "))
        << "prove should read every check's test";
    EXPECT_THAT(tap->out + tap->err, Not(HasSubstr("TODO passed"))) << "a failed check was read as a TODO";
    EXPECT_TRUE(checker::living_from(failing.dir()).empty());
}

std::string name_of_folder(const ::testing::TestParamInfo<const char*>& row)
{
    const std::array<const char*, 3> names = {"Directive", "LineEnd", "Escape"};
    return names.at(row.index);
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileName,
                         ::testing::Values("sub # TODO", "sub\nBail out! stop", "sub\x1b]0;x\x07"), name_of_folder);

// A class larger than a run's share of user IDs ever was: every run of
// every program as a user of its own.
TEST(AttackedClass, EveryRunHasAUserOfItsOwn)
{
    if (!needs::met([] {
            if (::geteuid() != 0) {
                throw harness::PlatformForbids("run user IDs are the checker's only where it is root");
            }
        })) {
        return;
    }
    constexpr int kPrograms = 200;
    const harness::ReachableCopy checker_copy(ORPHAN_DEMO_CHECK_PATH);
    const harness::ReachableCopy program(ATTACK_SHOWS_UID);
    std::vector<std::string> argv = {checker_copy.path(), "--jobs", "64"};
    for (int i = 0; i < kPrograms; ++i) {
        const std::string copy = program.dir() + "/shows_uid_" + std::to_string(i);
        fs::copy_file(program.path(), copy);
        argv.push_back(copy);
    }
    const auto finished = harness::run_command(argv, harness::environment(), checker::kBound * 2);
    // Each program's section names it; the IDs seen under it are its own.
    std::map<std::string, std::set<std::string>> users;
    std::string program_now;
    const std::regex section(R"((shows_uid_\d+))");
    const std::regex seen(R"(\[uid: (\d+)\])");
    std::istringstream lines(finished.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, section)) {
            program_now = m[1];
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), seen); it != std::sregex_iterator(); ++it) {
            users[(*it)[1]].insert(program_now);
        }
    }
    EXPECT_GE(users.size(), std::size_t{kPrograms}) << "fewer user IDs than programs were seen:\n"
                                                    << finished.out.substr(0, 4000);
    for (const auto& [uid, programs] : users) {
        EXPECT_EQ(programs.size(), 1U) << "user ID " << uid << " ran " << programs.size() << " programs";
    }
    EXPECT_TRUE(checker::living_from(program.dir()).empty()) << "the checker should leave nothing running";
}

}  // namespace
