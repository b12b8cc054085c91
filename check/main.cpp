// SPDX-License-Identifier: MIT
// orphan_demo_check: holds a program of the learner's own to orphan_demo's
// behaviour, as a black box, each run contained, with a verdict a course can
// grade by. See orphan_demo_check(1).

#include "checks.hpp"
#include "report.hpp"
#include "sandbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns a command line into one exit status: it parses options and operands, resolves each operand
// to a path, has the runs made and judged, prints the report, and maps the outcome to a number.
// With --jobs, every operand is a program of its own; without it, the first is the program and the
// rest are its arguments. The report goes to standard output and notices to standard error, so TAP
// or JSON output stays parseable. Wrong usage travels as a thrown UsageError from the parsing
// helpers up to main, which prints it with the usage text.
constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;
constexpr int kCheckerBroke = 3;

constexpr std::size_t kMaxJobs = 64;

constexpr const char* kUsageText = "usage: orphan_demo_check [--format text|tap|gradescope] PROGRAM [ARG...]\n"
                                   "       orphan_demo_check [--format text|tap|gradescope] --jobs N PROGRAM...\n"
                                   "       orphan_demo_check --help | --version\n";

// Whether `jobs` holds a value is what tells the two modes apart: even --jobs 1 means a class,
// where the operands are separate programs.
struct Options {
    check::Format format = check::Format::Text;
    std::optional<std::size_t> jobs;
    std::vector<std::string> operands;
};

// Not derived from std::exception, so main needs its own handler for it; the general one would not
// catch it.
struct UsageError {
    std::string what;
};

check::Format format_named(std::string_view name)
{
    if (name == "text") {
        return check::Format::Text;
    }
    if (name == "tap") {
        return check::Format::Tap;
    }
    if (name == "gradescope") {
        return check::Format::Gradescope;
    }
    throw UsageError{"unknown format '" + std::string(name) + "' (text, tap or gradescope)"};
}

std::size_t jobs_from(std::string_view text)
{
    std::size_t n = 0;
    // The bound is tested before each digit is added, so n never exceeds 64 * 10 + 9 = 649 and
    // cannot overflow, however long the text. For "999", n is 99 at the third digit and the text
    // is refused there.
    for (const char c : text) {
        if (c < '0' || c > '9' || n > kMaxJobs) {
            throw UsageError{"--jobs takes a number from 1 to " + std::to_string(kMaxJobs)};
        }
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // Catches what the loop lets through: an empty text, 0, and values that pass the bound only
    // with their last digit, such as 65.
    if (text.empty() || n < 1 || n > kMaxJobs) {
        throw UsageError{"--jobs takes a number from 1 to " + std::to_string(kMaxJobs)};
    }
    return n;
}

// Options come before the program; what follows it is its own arguments
// (in a class, more programs).
Options parse(const std::vector<std::string_view>& args)
{
    Options options;
    std::size_t i = 0;
    // Takes the argument after the current one and moves i onto it, so that the loop's own ++i
    // then steps past the value instead of reading it as an option.
    const auto value_of = [&](std::string_view option) -> std::string_view {
        if (i + 1 >= args.size()) {
            throw UsageError{std::string(option) + " needs a value"};
        }
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Ends the options and is itself dropped, so a program whose name begins with a dash can
        // follow it.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--format") {
            options.format = format_named(value_of(arg));
        } else if (arg.starts_with("--format=")) {
            options.format = format_named(arg.substr(9));
        } else if (arg == "--jobs" || arg == "-j") {
            options.jobs = jobs_from(value_of(arg));
        } else if (arg.starts_with("--jobs=")) {
            // 7 is the length of "--jobs=", as 9 is that of "--format=" above. An empty value
            // reaches the helper as an empty text and is refused there.
            options.jobs = jobs_from(arg.substr(7));
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        } else {
            break;
        }
    }
    // Copied without a look at leading dashes: after the first operand, "--format" belongs to the
    // program and not to the checker.
    for (; i < args.size(); ++i) {
        options.operands.emplace_back(args[i]);
    }
    if (options.operands.empty()) {
        throw UsageError{options.jobs ? "no programs to check" : "no program to check"};
    }
    return options;
}

// The program as a shell finds it: on PATH where the name has no slash; an
// absolute path either way, since the runs start in /.
std::string program_path(const std::string& name)
{
    namespace fs = std::filesystem;
    if (name.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
        while (!dirs.empty()) {
            const auto colon = dirs.find(':');
            const std::string dir(dirs.substr(0, colon));
            dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
            // An empty entry in PATH stands for the current directory, as in a shell.
            const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
            // Directories usually pass the X_OK test too, so the regular file test is needed to
            // keep a directory of the same name from being taken for the program.
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
                return fs::absolute(candidate).lexically_normal().string();
            }
        }
    }
    // Also reached when no PATH entry matched; the name is then taken relative to the current
    // directory, and check_all asks whether that path can be run.
    return fs::absolute(name).lexically_normal().string();
}

int check_all(const Options& options)
{
    const check::Containment containment = check::probe_containment();
    const bool in_class = options.jobs.has_value();
    std::vector<check::Job> jobs;
    // `verdicts`, `unrunnable` and `jobs` share one index, the operand's position, so reports keep
    // the order of the command line whatever order the jobs end in.
    std::vector<check::ProgramVerdict> verdicts(in_class ? options.operands.size() : 1);
    std::vector<std::optional<std::string>> unrunnable(verdicts.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const std::string& named = options.operands[i];
        verdicts[i].program = named;
        const std::string path = program_path(named);
        unrunnable[i] = check::why_not_runnable(path, containment);
        // A single program that cannot be run ends the check as a usage error, with no report. In
        // a class it must not stop the others, so its reason is kept for later.
        if (const auto& why = unrunnable[i]; why.has_value() && !in_class) {
            std::cerr << "orphan_demo_check: " << why.value() << "\n";
            return kUsage;
        }
        check::Job job{.program = path, .args = {}};
        if (!in_class) {
            // Safe to skip the first operand, since parse refuses an empty list. In a class the
            // programs get no arguments.
            job.args.assign(options.operands.begin() + 1, options.operands.end());
        }
        jobs.push_back(std::move(job));
    }
    if (!containment.namespaces) {
        std::cerr << "orphan_demo_check: namespaces are refused here (" << containment.why_not
                  << "): the checker contains each run as the subreaper of everything it starts, and the "
                     "adopter check's run in a PID namespace is not run here\n";
        if (containment.shared_count() && in_class && options.jobs.value_or(1) > 1) {
            std::cerr << "orphan_demo_check: the limit on processes is the user's here, not a run's own, so the "
                         "programs are checked one at a time\n";
        }
    }

    // Programs that cannot be run fail every check, with the reason; the rest are run.
    std::vector<check::Job> runnable;
    // Maps a position in `runnable` back to one in `verdicts`. If the second of three programs
    // cannot be run, it holds {0, 2}, and job 1 reports into verdicts[2].
    std::vector<std::size_t> index_of;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (const auto& why = unrunnable[i]; why.has_value()) {
            // One FAIL for each check name gives such a program as many entries as there are
            // checks, so its score shows 0 passed instead of an empty list.
            for (const char* name : check::check_names()) {
                verdicts[i].verdicts.push_back(
                    {.name = name, .result = check::Result::Fail, .reasons = {"cannot be run: " + why.value()}});
            }
            continue;
        }
        runnable.push_back(jobs[i]);
        index_of.push_back(i);
    }
    bool checker_broke = false;
    check::run_jobs(runnable, options.jobs.value_or(1), containment,
                    [&](std::size_t job, const check::Checked& checked) {
                        auto& program = verdicts[index_of[job]];
                        for (const auto& run : checked.runs) {
                            if (run.status == check::RunResult::Status::CheckerFault) {
                                // A run the checker could not make does not stop the judging: the
                                // verdicts are still filled in and reported, and only the exit
                                // status changes.
                                checker_broke = true;
                                std::cerr << "orphan_demo_check: the checker could not make a run of "
                                          << program.program << ": " << run.why << "\n";
                            }
                        }
                        program.verdicts = check::judge(checked.runs);
                        program.took = checked.took;
                    });
    std::cout << check::report(verdicts, options.format, in_class) << std::flush;
    // Comes before the pass test, because verdicts that rest on a run the checker failed to make
    // should not be read as a pass or a fail.
    if (checker_broke) {
        return kCheckerBroke;
    }
    return std::ranges::all_of(verdicts, check::passed) ? kAllPassed : kSomeFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Recognised only as the sole argument; among others, parse refuses --help and --version as
    // unknown options.
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsageText << "Checks PROGRAM against orphan_demo's behaviour: see orphan_demo_check(1).\n";
        return kAllPassed;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "orphan_demo_check " ORPHAN_DEMO_VERSION "\n";
        return kAllPassed;
    }
    try {
        return check_all(parse(args));
    } catch (const UsageError& usage) {
        std::cerr << "orphan_demo_check: " << usage.what << "\n" << kUsageText;
        // Has its own handler so that its message is printed without the words that blame the
        // checker, though the exit status is the same.
        return kUsage;
    } catch (const check::Stopped& stopped) {
        std::cerr << "orphan_demo_check: " << stopped.what() << "\n";
        return kCheckerBroke;
    } catch (const std::exception& broke) {
        std::cerr << "orphan_demo_check: the checker itself failed: " << broke.what() << "\n";
        return kCheckerBroke;
    }
}
