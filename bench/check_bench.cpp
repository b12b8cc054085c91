// SPDX-License-Identifier: MIT
// What orphan_demo_check costs a teacher in wall time: checking one program,
// a class of 100 in one command (--jobs), a class of 100 submission
// folders that each hold orphan_demo's C++ source, built and then checked,
// and a class of 200 mixed hand-ins with a roster, each against a target
// the teacher can plan by. Exits 1 naming each target missed.
//
//   orphan_demo_check_bench [--program PATH] [--jobs N]
//     PATH: the program checked (orphan_demo by default), N: the class's
//     --jobs (the checker's most, 64, by default).
#include "command.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kClassSize = 100;
constexpr double kOneTarget = 7.0;     // s: about one pause, and the checker's start
constexpr double kClassTarget = 60.0;  // s: a class checked while the teacher waits
// s: a class handed in as sources, built and checked in one command; 13-17
// s seen with --jobs 64 on the README's machine under other builds' load
// (load average 57-105), so about 20 s with room for a busier machine.
constexpr double kBuiltTarget = 25.0;
// s per 64 programs of a mixed class: two pauses, whatever the mix.
constexpr double kMixedPerBatch = 10.0;
constexpr std::size_t kBatch = 64;
// Well past both targets: a checker that hangs is a missed target, not a
// benchmark that never ends.
constexpr harness::Clock::duration kBound = 300s;

// The rows of programs that failed, from the class's table (or the one
// program's summary line), which name the program and its checks passed.
std::string failed_rows_of(const std::string& report)
{
    std::string rows;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("FAIL") != std::string::npos && !line.starts_with("FAIL ") && !line.starts_with("  ")) {
            rows += "    " + line + "\n";
        }
    }
    return rows;
}

struct Timed {
    double seconds;
    int status;  // the checker's exit status
    std::string report;
    std::string out;
};

namespace fs = std::filesystem;

constexpr auto kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

// A class's submissions, a folder a student, in a folder every user can
// reach; removed when it goes.
class Submissions {
public:
    Submissions() : dir_(harness::make_temporary_folder("orphan_demo_sources")) { fs::permissions(dir_, kReachable); }
    Submissions(const Submissions&) = delete;
    Submissions& operator=(const Submissions&) = delete;
    Submissions(Submissions&&) = delete;
    Submissions& operator=(Submissions&&) = delete;
    ~Submissions()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A folder `student` holding a copy of `file`, named as it is.
    void hand_in(const std::string& student, const fs::path& file)
    {
        const fs::path folder = fs::path(dir_) / student;
        fs::create_directory(folder);
        fs::permissions(folder, kReachable);
        fs::copy_file(file, folder / file.filename());
        fs::permissions(folder / file.filename(), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read | fs::perms::others_read);
        folders_.push_back(folder.string());
    }
    // A file in the class's folder, such as its roster.
    [[nodiscard]] std::string write(const std::string& name, const std::string& text) const
    {
        const fs::path file = fs::path(dir_) / name;
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        return file.string();
    }

    [[nodiscard]] const std::vector<std::string>& folders() const { return folders_; }

private:
    std::string dir_;
    std::vector<std::string> folders_;
};

// A mix as a class hands it in: right programs in four languages, faulty
// ones, one that does not build, students on the roster who handed in
// nothing and hand-ins from students not on it; and the verdict each
// student's CSV row must give.
struct Mix {
    const char* file;  // below the source tree
    std::size_t students;
    const char* verdict;
};
constexpr std::size_t kMissing = 10;
constexpr std::size_t kGuests = 10;  // on no roster, each a right C++ source

const std::vector<Mix>& mix()
{
    static const std::vector<Mix> all = {
        {.file = "src/orphan_demo.cpp", .students = 70, .verdict = "PASS"},
        {.file = "tests/check/independent/orphan_write.c", .students = 30, .verdict = "PASS"},
        {.file = "tests/check/independent/orphan.py", .students = 30, .verdict = "PASS"},
        {.file = "tests/check/handed_in/orphan.pl", .students = 20, .verdict = "PASS"},
        {.file = "tests/check/handed_in/orphan.sh", .students = 10, .verdict = "FAIL"},
        {.file = "tests/check/faulty/parent_waits.cpp", .students = 4, .verdict = "FAIL"},
        {.file = "tests/check/faulty/getppid_early.cpp", .students = 4, .verdict = "FAIL"},
        {.file = "tests/check/faulty/missing_space.cpp", .students = 4, .verdict = "FAIL"},
        {.file = "tests/check/faulty/child_spins.cpp", .students = 4, .verdict = "FAIL"},
        {.file = "tests/check/handed_in/does_not_build.c", .students = 4, .verdict = "does not build"},
    };
    return all;
}

// Each student's verdict, from the checker's CSV (student,score,max_score,verdict,...).
std::map<std::string, std::string> verdicts_of(const std::string& csv)
{
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; fields.size() < 4 && std::getline(row, field, ',');) {
            fields.push_back(field);
        }
        if (fields.size() == 4) {
            verdicts[fields[0]] = fields[3];
        }
    }
    return verdicts;
}

Timed timed(const std::vector<std::string>& argv)
{
    const auto finished = harness::run_command(argv, harness::environment(), kBound);
    return {.seconds = std::chrono::duration<double>(finished.took).count(),
            .status = WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : 128 + WTERMSIG(finished.status),
            .report = failed_rows_of(finished.out) + finished.err,
            .out = finished.out};
}

// Met where the checker passed the program(s) within the target.
bool judge(const char* what, const Timed& run, double target, std::vector<std::string>& missed)
{
    const bool met = run.status == 0 && run.seconds <= target;
    std::printf("  %-6s %s within %.0f s: %.2f s, exit %d\n", met ? "met" : "MISSED", what, target, run.seconds,
                run.status);
    if (!met) {
        missed.push_back(std::string(what) + ": " + std::to_string(run.seconds) + " s, exit " +
                         std::to_string(run.status) + "\n" + run.report);
    }
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string program = ORPHAN_DEMO_PATH;
    std::string jobs = "64";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--program") {
            program = args[i + 1];
        } else if (args[i] == "--jobs") {
            jobs = args[i + 1];
        }
    }
    if (args.size() % 2 != 0) {
        (void)std::fprintf(stderr, "usage: orphan_demo_check_bench [--program PATH] [--jobs N]\n");
        return 2;
    }
    try {
        // Run as root, the checker runs a program as a user of its own, who
        // may not reach the build tree.
        const harness::ReachableCopy one(program);
        std::vector<std::unique_ptr<harness::ReachableCopy>> copies;
        std::vector<std::string> class_argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", jobs};
        for (std::size_t i = 0; i < kClassSize; ++i) {
            copies.push_back(std::make_unique<harness::ReachableCopy>(program));
            class_argv.push_back(copies.back()->path());
        }

        std::printf("orphan_demo_check benchmark: %s, wall time of the checker's whole run\n\n", program.c_str());
        Submissions sources;
        for (std::size_t i = 0; i < kClassSize; ++i) {
            sources.hand_in("student" + std::to_string(i), ORPHAN_DEMO_SOURCE);
        }
        std::vector<std::string> sources_argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", jobs};
        sources_argv.insert(sources_argv.end(), sources.folders().begin(), sources.folders().end());

        Submissions mixed;
        std::map<std::string, std::string> expected;
        std::string roster;
        for (const auto& m : mix()) {
            for (std::size_t i = 0; i < m.students; ++i) {
                const std::string student = "s" + std::to_string(expected.size());
                mixed.hand_in(student, fs::path(ORPHAN_DEMO_SOURCE_DIR) / m.file);
                expected[student] = m.verdict;
                roster += student + "\n";
            }
        }
        for (std::size_t i = 0; i < kMissing; ++i) {
            const std::string student = "absent" + std::to_string(i);
            expected[student] = "missing";
            roster += student + "\n";
        }
        for (std::size_t i = 0; i < kGuests; ++i) {
            const std::string student = "guest" + std::to_string(i);
            mixed.hand_in(student, ORPHAN_DEMO_SOURCE);
            expected[student] = "PASS";
        }
        std::vector<std::string> mixed_argv = {
            ORPHAN_DEMO_CHECK_PATH, "--jobs", jobs, "--format", "csv", "--roster", mixed.write("roster.txt", roster)};
        mixed_argv.insert(mixed_argv.end(), mixed.folders().begin(), mixed.folders().end());
        const std::size_t handed_in = mixed.folders().size();
        const double mixed_target = kMixedPerBatch * static_cast<double>(handed_in) / static_cast<double>(kBatch);

        const auto alone = timed({ORPHAN_DEMO_CHECK_PATH, one.path()});
        const auto together = timed(class_argv);
        const auto built = timed(sources_argv);
        auto mixed_run = timed(mixed_argv);
        std::printf("  1 program:                    %7.2f s\n", alone.seconds);
        std::printf("  %zu programs, --jobs %-4s      %7.2f s (%.2f s a program)\n", kClassSize, jobs.c_str(),
                    together.seconds, together.seconds / static_cast<double>(kClassSize));
        std::printf("  %zu sources built, --jobs %-4s %7.2f s (%.2f s a program)\n", kClassSize, jobs.c_str(),
                    built.seconds, built.seconds / static_cast<double>(kClassSize));
        std::printf("  %zu mixed hand-ins, roster     %7.2f s (%.2f s a program)\n\n", handed_in, mixed_run.seconds,
                    mixed_run.seconds / static_cast<double>(handed_in));

        std::vector<std::string> missed;
        std::printf("targets:\n");
        judge("1 program checked, every check passed,", alone, kOneTarget, missed);
        judge("100 programs checked at once, every one passed,", together, kClassTarget, missed);
        judge("100 sources built and checked at once, every one passed,", built, kBuiltTarget, missed);
        // The mixed class's verdicts are its own to hold: each student's,
        // the missing ones too, as the roster and the hand-in make it.
        const auto verdicts = verdicts_of(mixed_run.out);
        std::string wrong;
        for (const auto& [student, verdict] : expected) {
            const auto seen = verdicts.find(student);
            if (seen == verdicts.end() || seen->second != verdict) {
                wrong.append("    ").append(student).append(": expected ").append(verdict).append(", seen ");
                wrong.append(seen == verdicts.end() ? std::string("no row") : seen->second).append("\n");
            }
        }
        mixed_run.status = wrong.empty() && verdicts.size() == expected.size() ? 0 : 1;
        mixed_run.report = wrong;
        const std::string what = std::to_string(handed_in) + " mixed hand-ins and " + std::to_string(kMissing) +
                                 " missing, each the verdict it earned, two pauses a " + std::to_string(kBatch) + ",";
        judge(what.c_str(), mixed_run, mixed_target, missed);
        if (missed.empty()) {
            std::printf("\nevery target met\n");
            return 0;
        }
        (void)std::fprintf(stderr, "\norphan_demo_check_bench: %zu missed:\n", missed.size());
        for (const auto& m : missed) {
            (void)std::fprintf(stderr, "  %s\n", m.c_str());
        }
        return 1;
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "orphan_demo_check_bench: %s\n", e.what());
        return 1;
    }
}
