// SPDX-License-Identifier: MIT
// orphan_demo_check: holds a program of the learner's own to orphan_demo's
// behaviour, as a black box, each run contained, with a verdict a course can
// grade by. See orphan_demo_check(1).

#include "build.hpp"
#include "checks.hpp"
#include "formats.hpp"
#include "report.hpp"
#include "roster.hpp"
#include "sandbox.hpp"
#include "timeline.hpp"

#include "process.hpp"
#include "system_calls.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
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

constexpr const char* kUsageText =
    "usage: orphan_demo_check [--format FORMAT] [--require-flush] [--trusted] [--picture FILE.svg] PROGRAM "
    "[ARG...]\n"
    "       orphan_demo_check [--format FORMAT] [--require-flush] [--trusted] [--jobs N] [--roster FILE] "
    "PROGRAM...\n"
    "       orphan_demo_check --list-checks | --help | --version\n"
    "FORMAT: text, tap, gradescope, html, csv, junit or prairielearn\n";

struct Options {
    check::Format format = check::Format::Text;
    std::optional<check::Form> form;     // a form of the class's, in the report's place
    std::optional<std::string> picture;  // where one program's pipe run is drawn
    bool require_flush = false;
    std::optional<std::size_t> jobs;
    std::optional<std::string> roster;
    // The caller vouches for the programs: they may run where nothing
    // keeps them from the caller's own files and processes.
    bool trusted = false;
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
    if (name == "html") {
        return check::Format::Html;
    }
    throw UsageError{"unknown format '" + std::string(name) +
                     "' (text, tap, gradescope, html, csv, junit or prairielearn)"};
}

void choose_format(std::string_view name, Options& options)
{
    options.form.reset();
    if (name == "csv") {
        options.form = check::Form::Csv;
    } else if (name == "junit") {
        options.form = check::Form::Junit;
    } else if (name == "prairielearn") {
        options.form = check::Form::PrairieLearn;
    } else {
        options.format = format_named(name);
    }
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
// The value of `option` where args[i] is that option, given as "OPTION
// VALUE" (the next argument, then taken) or "OPTION=VALUE".
std::optional<std::string_view> value_of(std::string_view option, const std::vector<std::string_view>& args,
                                         std::size_t& i)
{
    const std::string_view arg = args[i];
    if (arg == option) {
        if (i + 1 >= args.size()) {
            throw UsageError{std::string(option) + " needs a value"};
        }
        return args[++i];
    }
    if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
        return arg.substr(option.size() + 1);
    }
    return std::nullopt;
}

Options parse(const std::vector<std::string_view>& args)
{
    Options options;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (const auto format = value_of("--format", args, i)) {
            choose_format(*format, options);
        } else if (const auto roster = value_of("--roster", args, i)) {
            options.roster = std::string(*roster);
        } else if (const auto picture = value_of("--picture", args, i)) {
            options.picture = std::string(*picture);
        } else if (const auto jobs = value_of(arg == "-j" ? "-j" : "--jobs", args, i)) {
            options.jobs = jobs_from(*jobs);
        } else if (arg == "--require-flush") {
            options.require_flush = true;
        } else if (arg == "--trusted") {
            options.trusted = true;
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        } else {
            break;
        }
    }
    for (; i < args.size(); ++i) {
        options.operands.emplace_back(args[i]);
    }
    if (options.operands.empty() && !options.roster) {
        throw UsageError{options.jobs ? "no programs to check" : "no program to check"};
    }
    if (options.picture && (options.jobs || options.roster)) {
        throw UsageError{"--picture draws one program's run; for a class, --format html draws each"};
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

// Every check of a program with one result and one reason: failed, where
// it cannot be run, or not judged, where the checker could not prepare it.
// A reason of several lines (a compiler's errors) is as many reasons, each
// shown as a line of its own.
std::vector<std::string> lines_of(const std::string& why)
{
    std::vector<std::string> lines;
    std::istringstream in(why);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines.empty() ? std::vector<std::string>{why} : lines;
}

std::vector<check::Verdict> all_alike(check::Result result, const std::string& why)
{
    std::vector<check::Verdict> verdicts;
    std::ranges::transform(check::check_names(), std::back_inserter(verdicts), [&](const char* name) {
        return check::Verdict{.name = name, .result = result, .reasons = lines_of(why)};
    });
    return verdicts;
}

// The program's own words (its standard error, a script's name in it) name
// the copy it ran as: the learner knows the path they handed in.
void as_handed_in(std::vector<check::Verdict>& verdicts, const std::string& copy, const std::string& original)
{
    for (auto& verdict : verdicts) {
        for (auto& reason : verdict.reasons) {
            for (std::size_t at = 0; (at = reason.find(copy, at)) != std::string::npos; at += original.size()) {
                reason.replace(at, copy.size(), original);
            }
        }
    }
}

// Whether what the program is, as a file, lets it be run at all.
struct Operand {
    std::string path;      // what runs: the hand-in's copy, or what was made of it
    std::string original;  // the program as the shell finds it, to name it
    std::optional<gid_t> group;
    std::optional<std::string> unrunnable;   // missing, a folder, not executable: a usage error alone
    std::optional<std::string> unstartable;  // no #! line, no interpreter: a FAIL with the reason
    check::Language language = check::Language::CorCxx;
};

void prepare(Operand& operand, const check::Containment& containment)
{
    const std::string& run_path = operand.path;
    if (auto why = check::why_not_runnable(run_path, containment, operand.group)) {
        operand.unrunnable = operand.original + why->substr(run_path.size());
        return;
    }
    operand.language = check::language_of(run_path);
    operand.unstartable = check::why_not_startable(run_path, check::kRunPath);
}

// What the checker knows of a class before it runs anything.
struct Class {
    std::vector<check::Entry> entries;            // a student each: the roster's and the operands'
    std::vector<check::ProgramVerdict> verdicts;  // an entry each
    std::vector<Operand> operands;
    std::vector<check::Job> runnable;
    std::vector<std::size_t> index_of;  // each runnable job's operand
    bool unrunnable_alone = false;      // one program, and it is none
};

bool in_class(const Options& options)
{
    return options.jobs.has_value() || options.roster.has_value();
}

// The students: each operand (one, outside a class), and the roster's names.
std::vector<check::Submission> submissions_of(const Options& options)
{
    const std::vector<std::string> given =
        in_class(options) ? options.operands
                          : std::vector<std::string>(options.operands.begin(), options.operands.begin() + 1);
    return check::class_of(given, options.roster ? std::optional(check::read_roster(*options.roster)) : std::nullopt);
}

// A hand-in that was not made a program: each check says why, in the
// note's first line; what follows it (a build's output, which may be long)
// is told once, under the first check, and the others say where.
std::vector<check::Verdict> not_made(const check::Entry& entry)
{
    const std::string standing = check::verdict_of(entry);
    const auto line_end = entry.note.find('\n');
    const std::string headline = entry.note.substr(0, line_end);
    const std::string why = headline.empty() ? standing : standing + ": " + headline;
    const bool more = line_end != std::string::npos;
    auto verdicts = all_alike(entry.standing == check::Standing::Error ? check::Result::Error : check::Result::Fail,
                              more ? why + " (its output is told under " + check::check_names().front() + ")" : why);
    if (more && !verdicts.empty()) {
        verdicts.front().reasons = lines_of(standing + ": " + entry.note);
    }
    return verdicts;
}

// A program that could not be started: no run judged it, and its row says why.
void not_started(check::Entry& entry, const std::string& why)
{
    entry.started = false;
    entry.note = entry.note.empty() ? why : why + "; " + entry.note;
}

void prepare_class(Class& c, const Options& options, const check::Containment& containment,
                   const std::vector<check::HandIn>& handed)
{
    const bool together = in_class(options);
    const std::size_t n = handed.size();
    c.entries.resize(n);
    c.verdicts.resize(n);
    c.operands.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        c.entries[i] = handed[i].entry;
        const std::string& named = handed[i].shown;
        c.verdicts[i].program = named;
        if (c.entries[i].standing != check::Standing::Checked) {
            c.verdicts[i].verdicts = not_made(c.entries[i]);
            continue;
        }
        Operand& operand = c.operands[i];
        operand.path = handed[i].program;
        operand.original = program_path(named);
        operand.group = handed[i].group;
        if (operand.path.empty()) {
            // Not made, as nothing may run here: only the report of that is to come.
            c.runnable.push_back({.program = {}, .args = {}});
            c.index_of.push_back(i);
            continue;
        }
        prepare(operand, containment);
        if (const auto& built_from = handed[i].built_from) {
            operand.language = *built_from;
        }
        if (operand.unrunnable) {
            if (!together) {
                std::cerr << "orphan_demo_check: " << *operand.unrunnable << "\n";
                c.unrunnable_alone = true;
            }
            const std::string why = "cannot be run: " + *operand.unrunnable;
            c.verdicts[i].verdicts = all_alike(check::Result::Fail, why);
            // Nothing at the path: nothing was handed in, as a roster's name with no folder.
            std::error_code unseen;
            if (!std::filesystem::exists(std::filesystem::symlink_status(operand.path, unseen))) {
                c.entries[i].standing = check::Standing::Missing;
            }
            not_started(c.entries[i], why);
        } else if (operand.unstartable) {
            const std::string why = "cannot be started: " + *operand.unstartable;
            c.verdicts[i].verdicts = all_alike(check::Result::Fail, why);
            not_started(c.entries[i], why);
        } else {
            check::Job job{.program = operand.path, .args = {}, .group = operand.group};
            if (!together) {
                job.args.assign(options.operands.begin() + 1, options.operands.end());
            }
            c.runnable.push_back(std::move(job));
            c.index_of.push_back(i);
        }
    }
}

// Says on standard error how the runs are contained where that is less
// than namespaces give; false where nothing may be run at all.
bool runs_allowed(const check::Containment& containment, const Options& options)
{
    if (!containment.namespaces && !containment.root && !options.trusted) {
        std::cerr << "orphan_demo_check: namespaces are refused here (" << containment.why_not
                  << "), so a program checked here would run as you, with your files and your processes in its "
                     "reach: nothing is run. Run the checker as root, or where user namespaces are allowed, to "
                     "check a program you do not trust; give --trusted to check your own program here anyway\n";
        return false;
    }
    if (!containment.namespaces) {
        std::cerr << "orphan_demo_check: namespaces are refused here (" << containment.why_not
                  << "): the checker contains each run as the subreaper of everything it starts\n";
        if (containment.shared_count() && in_class(options) && options.jobs.value_or(1) > 1) {
            std::cerr << "orphan_demo_check: the limit on processes is the user's here, not a run's own, so the "
                         "programs are checked one at a time\n";
        }
    }
    if (in_class(options) && options.jobs.value_or(1) > 1 && !containment.run_groups && !containment.shared_count()) {
        std::cerr << "orphan_demo_check: no CPU control group a run here (" << containment.why_no_groups
                  << "): a program that fails only its pause beside the class is checked again alone\n";
    }
    return true;
}

// The run whose output is a pipe, drawn, where it was made.
std::optional<std::string> picture_of(const check::ProgramVerdict& program, const check::Runs& runs)
{
    const auto& pipe = runs[static_cast<std::size_t>(check::RunKind::Pipe)];
    if (pipe.status != check::RunResult::Status::Done) {
        return std::nullopt;
    }
    return check::svg_of(check::timeline_of(pipe.outcome, program.verdicts),
                         "A run of " + program.program + ", its output a pipe");
}

void write_picture(const std::string& file, const check::ProgramVerdict& program)
{
    if (!program.picture) {
        std::cerr << "orphan_demo_check: no picture: the run whose output is a pipe was not made\n";
    } else if (std::ofstream out(file, std::ios::binary | std::ios::trunc); !(out << *program.picture).flush()) {
        std::cerr << "orphan_demo_check: the picture could not be written to " << file << "\n";
    }
}

// Runs what can be run and judges it; whatever the checker could not
// judge is its own error, the rest stands.
// A program whose pause may have been bent by others is checked again
// alone, and the check says so: where the runs of a class share the
// processors with no CPU control group of a run's own (a program that spins
// can cost a neighbour its pause), one that failed its pause and nothing
// else; anywhere, one whose pause was too long by less than a second, as
// a loaded machine makes it.
// A program that is at fault fails again alone; the load seldom repeats.
template <typename Judge>
void check_again_alone(Class& c, const Options& options, const check::Containment& containment, const Judge& judge_into)
{
    const bool shared = options.jobs.value_or(1) > 1 && !containment.run_groups && !containment.shared_count();
    const auto pause_of = [](auto& p) {
        return std::ranges::find_if(p.verdicts,
                                    [](const check::Verdict& v) { return std::string_view(v.name) == "pause"; });
    };
    const auto why_again = [&](const check::ProgramVerdict& p) -> const char* {
        const auto pause = pause_of(p);
        if (pause == p.verdicts.end() || pause->result != check::Result::Fail) {
            return nullptr;
        }
        if (pause->late) {
            return "checked again alone: its pause was off by less than a second, as a busy machine can make it";
        }
        const auto failed = [](const check::Verdict& v) { return v.result == check::Result::Fail; };
        if (shared && std::ranges::count_if(p.verdicts, failed) == 1) {
            return "checked again alone: it failed only this check beside the class, where the runs share the "
                   "processors with no CPU control group of their own";
        }
        return nullptr;
    };
    std::vector<check::Job> again;
    std::vector<std::size_t> of_pass;
    std::vector<const char*> why;
    for (std::size_t job = 0; job < c.runnable.size(); ++job) {
        if (const char* reason = why_again(c.verdicts[c.index_of[job]])) {
            again.push_back(c.runnable[job]);
            of_pass.push_back(job);
            why.push_back(reason);
        }
    }
    if (again.empty()) {
        return;
    }
    check::run_jobs(again, 1, containment, judge_into(of_pass));
    // A late pause is measured alone up to three times, while it stays late:
    // a sleep never ends early, so a try that holds shows the program's own
    // pause, and a load that lasts (a grader beside others) needs more than
    // one. A program at fault fails every try.
    constexpr int kTriesWhileLate = 3;
    std::vector<check::Job> late;
    std::vector<std::size_t> late_of_pass;
    for (int tried = 1; tried < kTriesWhileLate; ++tried) {
        late.clear();
        late_of_pass.clear();
        for (std::size_t k = 0; k < of_pass.size(); ++k) {
            const auto& program = c.verdicts[c.index_of[of_pass[k]]];
            if (const auto pause = pause_of(program);
                pause != program.verdicts.end() && pause->result == check::Result::Fail && pause->late) {
                late.push_back(again[k]);
                late_of_pass.push_back(of_pass[k]);
            }
        }
        if (late.empty()) {
            break;
        }
        check::run_jobs(late, 1, containment, judge_into(late_of_pass));
    }
    for (std::size_t k = 0; k < of_pass.size(); ++k) {
        auto& program = c.verdicts[c.index_of[of_pass[k]]];
        if (const auto pause = pause_of(program); pause != program.verdicts.end()) {
            pause->reasons.emplace_back(why[k]);
        }
    }
}

void run_class(Class& c, const Options& options, const check::Containment& containment)
{
    std::vector<bool> judged(c.runnable.size(), false);
    // A pass's jobs, by their place among the runnable.
    const auto judge_into = [&](const std::vector<std::size_t>& of_pass) {
        return [&, of_pass](std::size_t job, const check::Checked& checked) {
            judged[of_pass[job]] = true;
            const std::size_t i = c.index_of[of_pass[job]];
            auto& program = c.verdicts[i];
            for (const auto& run : checked.runs) {
                if (run.status == check::RunResult::Status::CheckerFault) {
                    std::cerr << "orphan_demo_check: the checker could not make a run of " << program.program << ": "
                              << run.why << "\n";
                }
            }
            program.verdicts = check::judge(
                checked.runs, {.language = c.operands[i].language, .require_flush = options.require_flush});
            // The hand-in runs as its copy, or as the program made of it, in the checker's own folder.
            if (program_path(program.program) != c.operands[i].path) {
                as_handed_in(program.verdicts, c.operands[i].path, program.program);
            }
            program.took = checked.took;
            if (options.picture || options.format == check::Format::Html) {
                program.picture = picture_of(program, checked.runs);
            }
        };
    };
    try {
        std::vector<std::size_t> all(c.runnable.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        check::run_jobs(c.runnable, options.jobs.value_or(1), containment, judge_into(all));
        check_again_alone(c, options, containment, judge_into);
    } catch (const check::Stopped&) {
        throw;
    } catch (const std::exception& broke) {
        std::cerr << "orphan_demo_check: the checker itself failed: " << broke.what() << "\n";
        for (std::size_t job = 0; job < c.runnable.size(); ++job) {
            if (!judged[job]) {
                c.verdicts[c.index_of[job]].verdicts =
                    all_alike(check::Result::Error, std::string("the checker itself failed: ") + broke.what());
            }
        }
    }
}

int check_all(const Options& options)
{
    const check::Containment containment = check::probe_containment();
    const auto submissions = submissions_of(options);
    // Sources, scripts and folders are made programs first, as many at once as
    // are checked; a build is the learner's code at work, so it runs only where runs may.
    const bool allowed = runs_allowed(containment, options);
    // Without a folder of its own (an unusable $TMPDIR) nothing can be
    // checked; each program's report says it is the checker's error.
    std::optional<check::Workshop> workshop;
    std::string no_workshop;
    try {
        workshop.emplace();
    } catch (const std::exception& failed) {
        no_workshop = std::string("the checker itself failed: ") + failed.what();
        std::cerr << "orphan_demo_check: " << no_workshop << "\n";
    }
    std::vector<check::HandIn> handed;
    if (allowed && workshop) {
        handed = check::hand_ins(submissions, *workshop, containment, options.jobs.value_or(1), program_path);
    } else {
        handed = check::unbuilt(submissions, program_path);
    }
    Class c;
    prepare_class(c, options, containment, handed);
    if (allowed && workshop) {
        run_class(c, options, containment);
    } else if (!workshop) {
        for (const std::size_t i : c.index_of) {
            c.verdicts[i].verdicts = all_alike(check::Result::Error, no_workshop);
        }
    } else {
        // What the system forbids here, the report says for each program.
        for (const std::size_t i : c.index_of) {
            c.verdicts[i].verdicts =
                all_alike(check::Result::NotRunHere,
                          "nothing was run: namespaces are refused here, and without them or root a program would run "
                          "with your files and processes in its reach (--trusted runs your own anyway)");
        }
    }
    if (options.picture) {
        write_picture(*options.picture, c.verdicts.front());
    }
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        c.entries[i].checked = c.verdicts[i];
    }
    std::cout << (options.form ? check::written_in(*options.form, c.entries, in_class(options))
                               : check::report(c.entries, options.format, in_class(options)))
              << std::flush;
    if (in_class(options)) {
        // Beside a form that a tool imports, the summary is the teacher's, on standard error.
        (options.form || options.format != check::Format::Text ? std::cerr : std::cout)
            << "\n"
            << check::summary_of(c.entries) << std::flush;
    }
    if (!std::cout) {
        std::cerr << "orphan_demo_check: the report could not be written: " << std::strerror(errno) << "\n";
        return kCheckerBroke;
    }
    // No grade: the checker's fault, or nothing could be judged here.
    if (std::ranges::any_of(c.verdicts, [](const auto& v) {
            return check::overall(v) == check::Overall::Error || check::overall(v) == check::Overall::NotRunHere;
        })) {
        return kCheckerBroke;
    }
    if (c.unrunnable_alone) {
        return kUsage;
    }
    return std::ranges::all_of(c.verdicts, check::passed) ? kAllPassed : kSomeFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    const check::PrintableLines printable_errors(std::cerr);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsageText << "Checks PROGRAM against orphan_demo's behaviour: see orphan_demo_check(1).\n";
        return kAllPassed;
    }
    if (args.size() == 1 && args[0] == "--list-checks") {
        std::cout << check::check_list() << std::flush;
        return std::cout ? kAllPassed : kCheckerBroke;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "orphan_demo_check " ORPHAN_DEMO_VERSION "\n";
        return kAllPassed;
    }
    try {
        return check_all(parse(args));
    } catch (const UsageError& usage) {
        std::cerr << "orphan_demo_check: " << usage.what << "\n" << kUsageText;
        return kUsage;
    } catch (const check::RosterUnreadable& roster) {
        std::cerr << "orphan_demo_check: " << roster.what() << "\n";
        return kUsage;
    } catch (const check::Stopped& stopped) {
        std::cerr << "orphan_demo_check: " << stopped.what() << "\n";
        return kCheckerBroke;
    } catch (const std::exception& broke) {
        std::cerr << "orphan_demo_check: the checker itself failed: " << broke.what() << "\n";
        return kCheckerBroke;
    }
}
