// SPDX-License-Identifier: MIT
// What orphan_demo_check costs a teacher in wall time: checking one program,
// a class of 100 in one command (--jobs), and a class of 100 submission
// folders that each hold orphan_demo's C++ source, built and then checked,
// each against a target the teacher can plan by. Exits 1 naming each
// target missed.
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
};

// A class's submissions, a folder a student holding the source, in a
// folder every user can reach; removed when it goes.
class Sources {
public:
    Sources() : dir_(harness::make_temporary_folder("orphan_demo_sources"))
    {
        namespace fs = std::filesystem;
        constexpr auto kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_, kReachable);
        for (std::size_t i = 0; i < kClassSize; ++i) {
            const fs::path student = fs::path(dir_) / ("student" + std::to_string(i));
            fs::create_directory(student);
            fs::permissions(student, kReachable);
            fs::copy_file(ORPHAN_DEMO_SOURCE, student / "orphan_demo.cpp");
            fs::permissions(student / "orphan_demo.cpp", fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read | fs::perms::others_read);
            folders_.push_back(student.string());
        }
    }
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;
    Sources(Sources&&) = delete;
    Sources& operator=(Sources&&) = delete;
    ~Sources()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] const std::vector<std::string>& folders() const { return folders_; }

private:
    std::string dir_;
    std::vector<std::string> folders_;
};

Timed timed(const std::vector<std::string>& argv)
{
    const auto finished = harness::run_command(argv, harness::environment(), kBound);
    return {.seconds = std::chrono::duration<double>(finished.took).count(),
            .status = WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : 128 + WTERMSIG(finished.status),
            .report = failed_rows_of(finished.out) + finished.err};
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
        const Sources sources;
        std::vector<std::string> sources_argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", jobs};
        sources_argv.insert(sources_argv.end(), sources.folders().begin(), sources.folders().end());
        const auto alone = timed({ORPHAN_DEMO_CHECK_PATH, one.path()});
        const auto together = timed(class_argv);
        const auto built = timed(sources_argv);
        std::printf("  1 program:                    %7.2f s\n", alone.seconds);
        std::printf("  %zu programs, --jobs %-4s      %7.2f s (%.2f s a program)\n", kClassSize, jobs.c_str(),
                    together.seconds, together.seconds / static_cast<double>(kClassSize));
        std::printf("  %zu sources built, --jobs %-4s %7.2f s (%.2f s a program)\n\n", kClassSize, jobs.c_str(),
                    built.seconds, built.seconds / static_cast<double>(kClassSize));

        std::vector<std::string> missed;
        std::printf("targets:\n");
        judge("1 program checked, every check passed,", alone, kOneTarget, missed);
        judge("100 programs checked at once, every one passed,", together, kClassTarget, missed);
        judge("100 sources built and checked at once, every one passed,", built, kBuiltTarget, missed);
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
