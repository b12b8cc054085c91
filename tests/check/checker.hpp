// SPDX-License-Identifier: MIT
// orphan_demo_check run from outside, as a learner's or a teacher's shell
// runs it: as root, or as the user nobody on copies of its own, and the
// process table read after it for anything left of the program it checked.
#pragma once

#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "proc.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace checker {

using namespace std::chrono_literals;

// Checking one program takes about one pause, and every run of it ends
// within the checker's bound of 12 s, the runs side by side. 45 s is where
// the checker has surely failed to end: it is killed and the test fails.
constexpr harness::Clock::duration kBound = 45s;
// A class of a dozen, some built from their sources, ten at a time: on 2
// cores that also ran a busy loop each, under the sanitizers and beside the
// other classes of the suite, one took past 45 s. A bound against a hang,
// below the test's own timeout.
constexpr harness::Clock::duration kClassBound = 180s;

// Every check, by the name its report gives it, as the checker's own table
// lists them (--list-checks: a name at the start of a line, its details
// indented below it).
inline std::vector<std::string> names_listed_by(const std::string& checker)
{
    const auto listed = harness::run_command({checker, "--list-checks"}, harness::environment(), kBound);
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            names.push_back(line);
        }
    }
    return names;
}

inline const std::vector<std::string>& check_names()
{
    static const std::vector<std::string> names = names_listed_by(ORPHAN_DEMO_CHECK_PATH);
    return names;
}

// The exit statuses the checker gives.
enum class Verdict { Passed = 0, Failed = 1, Usage = 2, Broken = 3 };

inline const char* name_of(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Passed:
        return "0 (every check passed)";
    case Verdict::Failed:
        return "1 (a check failed)";
    case Verdict::Usage:
        return "2 (usage error)";
    case Verdict::Broken:
        return "3 (the checker could not work)";
    }
    return "?";
}

enum class User { Root, Nobody };

inline const char* name_of(User user)
{
    return user == User::Root ? "root" : "nobody";
}

// A row of a table run as each user, named "Row_as_user".
template <typename Row>
std::string name_as_user(const ::testing::TestParamInfo<std::tuple<Row, User>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_as_" + name_of(std::get<1>(info.param));
}

// The checker's argv as `user` runs it: nobody through setpriv, with no
// groups, as a learner's login would.
inline std::vector<std::string> as_user(User user, std::vector<std::string> argv)
{
    if (user == User::Nobody) {
        argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    }
    return argv;
}

// Switching to another user needs root.
inline void can_run_as(User user)
{
    if (user == User::Nobody && ::geteuid() != 0) {
        throw harness::PlatformForbids("running the checker as the user nobody needs root, to switch to that user");
    }
}

inline harness::Finished run(const std::vector<std::string>& argv, harness::Clock::duration bound = kBound)
{
    return harness::run_command(argv, harness::environment(), bound);
}

inline int exit_status_of(const harness::Finished& finished)
{
    return WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : 128 + WTERMSIG(finished.status);
}

// A process's command line, its words split by NULs; nothing where it has
// gone or never had one (a read of a process that ends under it fails).
inline std::string command_line_of(pid_t pid)
{
    std::string words;
    const harness::Fd file(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return words;
    }
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = ::read(file.get(), chunk.data(), chunk.size())) > 0;) {
        words.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return words;
}

// Every process whose executable or command line names something in `dir`.
inline std::vector<pid_t> processes_from(const std::string& dir)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        std::error_code unreadable;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
        if (exe.starts_with(dir) || command_line_of(pid).find(dir) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// Those of them that live: a zombie has ended, and process 1 here may take
// a second or two to reap what it adopts, so this waits up to `grace` for
// the rest to end, and returns what lives after it.
inline std::vector<pid_t> living_from(const std::string& dir, harness::Clock::duration grace = 3s)
{
    std::vector<pid_t> living;
    (void)harness::wait_until(
        [&] {
            living.clear();
            for (const pid_t pid : processes_from(dir)) {
                const auto stat = harness::stat_of(pid);
                if (stat && stat->state != 'Z' && stat->state != 'X') {
                    living.push_back(pid);
                }
            }
            return living.empty();
        },
        grace, 100ms);
    return living;
}

// Ends what a failed checker left of the program in `dir`, by PID: the test
// leaves nothing behind, also when it fails.
inline void end_left_from(const std::string& dir)
{
    (void)harness::wait_until(
        [&] {
            const auto left = living_from(dir, 0s);
            for (const pid_t pid : left) {
                ::kill(pid, SIGKILL);
            }
            return left.empty();
        },
        5s, 100ms);
}

// A folder of the test's own (a class's, say), removed with all it holds,
// and whatever a program run from it left ended by PID, also when the test
// fails.
class OwnFolder {
public:
    explicit OwnFolder(const std::string& prefix) : dir_(harness::make_temporary_folder(prefix)) {}
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    OwnFolder(OwnFolder&&) = delete;
    OwnFolder& operator=(OwnFolder&&) = delete;
    ~OwnFolder()
    {
        end_left_from(dir_.string());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The fields of a CSV report's second line, the first student's row, and
// the line itself: the fields before its note
// (student,score,max_score,verdict,failed_checks) hold no comma.
inline std::pair<std::string, std::vector<std::string>> first_row_of(const std::string& csv)
{
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    std::getline(lines, line);
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; fields.size() < 5 && std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    return {line, fields};
}

// `folder` and all below it made the user nobody's, as a learner's own.
inline void give_to_nobody(const std::filesystem::path& folder)
{
    // cppcheck-suppress getpwnamCalled ; read once, before any thread starts
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        throw harness::SystemCallFailed("getpwnam(nobody)", ENOENT);
    }
    harness::check(::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), "lchown");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        harness::check(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), "lchown");
    }
}

// "pid 123 (state S): /tmp/.../bad_spins", one a line.
inline std::string describe(const std::vector<pid_t>& pids)
{
    std::string text;
    for (const pid_t pid : pids) {
        const auto stat = harness::stat_of(pid);
        auto words = command_line_of(pid);
        std::ranges::replace(words, '\0', ' ');
        text += "pid " + std::to_string(pid) + " (state " + (stat ? std::string(1, stat->state) : "gone") +
                "): " + words + "\n";
    }
    return text;
}

// The line of each check in a text report, by the check's name: "ok   NAME",
// "FAIL NAME" or "--   NAME  not run here: REASON".
inline std::map<std::string, std::string> lines_of_checks(const std::string& report)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string result;
        std::string check;
        words >> result >> check;
        if (std::ranges::find(check_names(), check) != check_names().end()) {
            lines[check] = line;
        }
    }
    return lines;
}

// A program of a table checked as each user: the checker and the program
// are copies where that user reaches them (the build tree may be below a
// folder of mode 0700), and whatever the program left is ended, by PID,
// after the test, also when it fails.
template <typename Row>
class CheckedAs : public ::testing::TestWithParam<std::tuple<Row, User>> {
protected:
    // False, the test marked skipped, where this process cannot switch to
    // the row's user.
    bool copy_program(const std::string& program)
    {
        if (!needs::met([&] { can_run_as(user()); })) {
            return false;
        }
        program_ = std::make_unique<harness::ReachableCopy>(program);
        return true;
    }

    void TearDown() override
    {
        if (program_) {
            end_left_from(program_->dir());
        }
    }

    [[nodiscard]] User user() const { return std::get<1>(this->GetParam()); }

    [[nodiscard]] harness::Finished check_program() const
    {
        return run(as_user(user(), {checker_.path(), program_->path()}));
    }

    harness::ReachableCopy checker_{ORPHAN_DEMO_CHECK_PATH};
    std::unique_ptr<harness::ReachableCopy> program_;
};

}  // namespace checker
