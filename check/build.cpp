// SPDX-License-Identifier: MIT
#include "build.hpp"

#include "cgroup.hpp"
#include "command.hpp"
#include "contain.hpp"
#include "intake.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "unwrap.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace check {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramName = "orphan_demo";

// Builds run as root take user IDs of their own, below the runs' range.
constexpr uid_t kFirstBuildUid = 1'900'000'000;

uid_t uid_for_build(std::size_t n)
{
    const auto checker = static_cast<uid_t>(::getpid()) & 0xFFFFU;
    return kFirstBuildUid + (checker << 10U) + (static_cast<uid_t>(n) & 0x3FFU);
}

enum class Kind { Executable, C, Cxx, Script, Folder, Archive };

Kind kind_of(const fs::path& path)
{
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return Kind::Folder;
    }
    if (is_archive(path.filename().string())) {
        return Kind::Archive;
    }
    const std::string ext = path.extension().string();
    if (ext == ".c") {
        return Kind::C;
    }
    if (is_cxx_extension(ext)) {
        return Kind::Cxx;
    }
    if (ext == ".py" || ext == ".pl" || ext == ".sh" || ext == ".bash") {
        return Kind::Script;
    }
    return Kind::Executable;
}

const char* interpreter_for(const fs::path& script)
{
    const std::string ext = script.extension().string();
    if (ext == ".py") {
        return "python3";
    }
    if (ext == ".pl") {
        return "perl";
    }
    return ext == ".bash" ? "bash" : "sh";
}

// The system's tools, not the caller's: the builds and runs are another
// user's where the checker is root, who cannot reach a home's own.
constexpr const char* kToolPath = "/usr/local/bin:/usr/bin:/bin";

// `name` as a shell finds it on the tools' path, or nothing.
std::optional<std::string> on_path(const std::string& name)
{
    std::istringstream dirs(kToolPath);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
            return fs::absolute(candidate).string();
        }
    }
    return std::nullopt;
}

// Held shared by each thread that prepares hand-ins while it works (every
// file it writes, every allocation), and alone to split a process off. A
// split copies every open descriptor (an executable open for writing cannot
// be run: ETXTBSY), and a lock another thread holds at that moment stays
// held in the new process for good (an allocator's, a sanitizer's among
// them): so no split happens while any thread works.
std::shared_mutex& working_or_splitting()
{
    static std::shared_mutex held;
    return held;
}

// This thread's share of it.
std::shared_lock<std::shared_mutex>& share()
{
    thread_local std::shared_lock<std::shared_mutex> mine(working_or_splitting(), std::defer_lock);
    return mine;
}

// While it lives, this thread holds its share: it works.
class Working {
public:
    Working() { share().lock(); }
    ~Working() { share().unlock(); }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;
    Working(Working&&) = delete;
    Working& operator=(Working&&) = delete;
};

// While it lives, this thread holds no share: it splits, or waits.
class Aside {
public:
    Aside() : had_(share().owns_lock())
    {
        if (had_) {
            share().unlock();
        }
    }
    ~Aside()
    {
        if (had_) {
            share().lock();
        }
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    Aside(Aside&&) = delete;
    Aside& operator=(Aside&&) = delete;

private:
    bool had_;
};

// A hand-in's bench is its own build's and runs' alone: run as root, the
// checker's, of a group that its build has as its own and each of its runs
// as its one supplementary group, and no other; otherwise the checker's
// user's alone (its runs are that user, or in namespaces of their own).
struct Bench {
    fs::path dir;
    std::optional<gid_t> group;
};

// `path` (the checker's own file or folder, no link) for the bench's
// build and runs to read, and to run where it is executable.
void close_to(const fs::path& path, const Bench& bench)
{
    const auto status = fs::symlink_status(path);
    const bool exec = fs::is_directory(status) || (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    auto perms = fs::perms::owner_read | fs::perms::owner_write | (exec ? fs::perms::owner_exec : fs::perms::none);
    if (bench.group) {
        harness::check(::lchown(path.c_str(), 0, *bench.group), "lchown");
        perms |= fs::perms::group_read | (exec ? fs::perms::group_exec : fs::perms::none);
    }
    fs::permissions(path, perms);
}

// The copy of the hand-in, and the bench above it: nothing in it is a link.
void close_all_to(const fs::path& top, const Bench& bench)
{
    close_to(top, bench);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_symlink()) {
            close_to(entry.path(), bench);
        }
    }
}

// A new process, split off while no thread works, that runs `in_child` and
// ends, touching no lock: the state of each is the parent's, copied. Its
// ID, or -1.
pid_t split_alone(const std::function<void()>& in_child)
{
    const Aside aside;
    const std::scoped_lock alone(working_or_splitting());
    const pid_t made = ::fork();
    if (made == 0) {
        try {
            in_child();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    return made;
}

Bench bench_of(const fs::path& dir, const Containment& containment, std::size_t n)
{
    return {.dir = dir, .group = containment.root ? std::optional<gid_t>(uid_for_build(n)) : std::nullopt};
}

void write_file(const fs::path& path, const std::string& text, bool executable, const Bench& bench)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    close_to(path, bench);
}

void hand_to(const fs::path& top, uid_t uid)
{
    harness::check(::lchown(top.c_str(), uid, uid), "lchown");
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        harness::check(::lchown(entry.path().c_str(), uid, uid), "lchown");
    }
}

// --- A build, contained. ---
//
// A build is a run like any other: it sees the system read-only and its own
// private folders, and nothing of the caller's. So it is one file, a script
// carrying the hand-in as a tar archive: it unpacks the hand-in in the run's
// own home, builds there with its output on standard error, and sends each
// executable the build made on standard output, as "FILE SIZE NAME" and the
// bytes.

struct BuildRun {
    bool ran = false;                         // false: the checker could not make the build; `log` says why
    int status = 0;                           // as waitpid reports the build's own process
    std::optional<std::string> ended;         // why it was ended at one of its bounds, where it was
    std::string log;                          // its standard error
    std::map<std::string, std::string> made;  // the executables it made, by path in the hand-in
};

constexpr std::size_t kProductLimit = std::size_t{16} * 1024 * 1024;

// `word` in single quotes, for sh.
std::string quoted(const std::string& word)
{
    std::string q = "'";
    for (const char c : word) {
        q += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
    }
    return q + "'";
}

std::string build_script(const std::vector<std::string>& argv, const std::string& archive)
{
    std::string command;
    for (const auto& word : argv) {
        command += (command.empty() ? "" : " ") + quoted(word);
    }
    std::string head = "#!/bin/sh\n"
                       "# The build of a hand-in: the folder to build in, how to end what the\n"
                       "# build leaves running, then the archive.\n"
                       "set -e\n"
                       "cd \"$1\"\n"
                       "mkdir src\n"
                       "tail -c +OFFSET \"$0\" | tar -x -f - -C src --no-same-owner --no-same-permissions\n"
                       ": > stamp\n"
                       "cd src\n"
                       "exec 3>&1 1>&2\n" +
                       command +
                       "\n"
                       "find . -type f -perm -u+x -newer ../stamp | head -n 16 | while IFS= read -r f; do\n"
                       "    [ -f \"$f\" ] || continue\n"
                       "    printf 'FILE %s %s\\n' \"$(wc -c < \"$f\" | tr -d ' ')\" \"${f#./}\" >&3\n"
                       "    cat \"$f\" >&3\n"
                       "done\n"
                       "# The build is over when this is: end what it left running. In the run's\n"
                       "# own PID namespace that is every process after this one; as a user of\n"
                       "# its own, every process of that user.\n"
                       "case \"$2\" in\n"
                       "namespace)\n"
                       "    for p in /proc/[0-9]*; do\n"
                       "        p=${p#/proc/}\n"
                       "        [ \"$p\" -gt $$ ] && kill -9 \"$p\" 2> /dev/null\n"
                       "    done ;;\n"
                       "own-user) kill -9 -1 2> /dev/null ;;\n"
                       "esac\n"
                       "exit 0\n";
    // The offset counts its own digits: settle it.
    std::string offset = "0";
    for (int round = 0; round < 3; ++round) {
        std::string with = head;
        with.replace(with.find("OFFSET"), 6, offset);
        offset = std::to_string(with.size() + 1);
    }
    head.replace(head.find("OFFSET"), 6, offset);
    return head + archive;
}

std::map<std::string, std::string> products_in(const std::string& out)
{
    std::map<std::string, std::string> made;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto line_end = out.find('\n', at);
        if (line_end == std::string::npos || out.compare(at, 5, "FILE ") != 0) {
            break;
        }
        std::istringstream head(out.substr(at + 5, line_end - at - 5));
        std::size_t size = 0;
        std::string name;
        head >> size;
        std::getline(head >> std::ws, name);
        at = line_end + 1;
        if (at + size > out.size()) {
            break;
        }
        made[name] = out.substr(at, size);
        at += size;
    }
    return made;
}

// The hand-in in `src` as a tar archive, made by the system's tar.
std::string archive_of(const fs::path& src)
{
    const auto tar = on_path("tar");
    if (!tar) {
        throw std::runtime_error("tar is not installed here");
    }
    const fs::path file = src.parent_path() / "src.tar";
    const Aside aside;
    const std::scoped_lock alone(working_or_splitting());
    const auto made = harness::run_command({*tar, "-c", "-f", file.string(), "-C", src.string(), "."},
                                           harness::environment(), std::chrono::seconds(30));
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) {
        throw std::runtime_error("tar could not archive the hand-in: " + made.err);
    }
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The harness's words for a run that reached a bound, said of a build.
std::string in_build_words(std::string why)
{
    for (const auto& [run, build] : {std::pair{"the run's processes", "its processes"}, std::pair{"the run ", "it "},
                                     std::pair{"a run's limit", "a build's limit"}}) {
        if (const auto at = why.find(run); at != std::string::npos) {
            why.replace(at, std::string_view(run).size(), build);
        }
    }
    return why;
}

// The build runs as a run of a program does (its own namespaces where the
// system allows, its own user where the checker is root, limits and a
// bound), with a small environment of its own.
BuildRun run_build(const fs::path& src, const std::vector<std::string>& argv, const Containment& containment,
                   std::size_t n)
{
    BuildRun run;
    try {
        const fs::path bench = src.parent_path();
        const fs::path script = bench / "build";
        write_file(script, build_script(argv, archive_of(src)), true, bench_of(bench, containment, n));
        // Where namespaces are refused, the run has no home of its own: a folder beside the script.
        const fs::path work = bench / "work";
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all);
        const uid_t uid = uid_for_build(n);
        if (containment.root) {
            hand_to(work, uid);
        }
        const std::string home = containment.namespaces ? harness::kHome : work.string();
        harness::Launch launch;
        launch.program = script.string();
        // How the script may end what the build left running.
        const char* ending = "shared";
        if (containment.namespaces) {
            ending = "namespace";
        } else if (containment.root) {
            ending = "own-user";
        }
        launch.args = {home, ending};
        launch.bound = kBuildBound;
        launch.output_limit = kProductLimit;

        // The compiler's messages in plain ASCII, whatever the caller's language.
        launch.env =
            std::vector<std::string>{"PATH=" + std::string(kToolPath), "LC_ALL=C", "HOME=" + home, "TMPDIR=" + home};
        harness::Limits limits{.processes = containment.shared_count() ? rlim_t{512} : rlim_t{64},
                               .cpu = std::chrono::seconds(kBuildCpuSeconds),
                               .file_size = 64L * 1024 * 1024,
                               .bound = kBuildBound,
                               .resident = 0,
                               .cpu_total = std::chrono::seconds(kBuildCpuSeconds),
                               .above_users_count = containment.shared_count()};
        // Bounded as a run is: a memory group of its own, or else each
        // process's address space and what they hold together.
        std::unique_ptr<harness::RunGroup> group;
        if (containment.run_groups) {
            if (auto made = harness::RunGroup::make(std::string(kGroupPrefix) + "." + std::to_string(::getpid()) +
                                                        ".build" + std::to_string(n),
                                                    kBuildMemory)) {
                group = std::make_unique<harness::RunGroup>(std::move(*made));
            }
        }
        if (!group) {
            launch.address_space = kBuildAddressSpace;
            limits.resident = kBuildMemory;
        }
        const harness::Confinement confinement{.namespaces = containment.namespaces,
                                               .root = containment.root,
                                               .uid = uid,
                                               .first_adopts = false,
                                               .limits = limits,
                                               .joins = group ? group->joins() : std::vector<std::string>{}};
        auto [from, to] = harness::make_pipe(O_CLOEXEC);
        std::string bytes;
        int status = 0;
        {
            const Aside aside;
            pid_t worker = 0;
            {
                const std::scoped_lock alone(working_or_splitting());
                worker = harness::start_contained(launch, confinement, to.get());
            }
            to.reset();
            std::array<char, 4096> chunk{};
            for (;;) {
                const ssize_t got = ::read(from.get(), chunk.data(), chunk.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                const std::shared_lock appending(working_or_splitting());
                bytes.append(chunk.data(), static_cast<std::size_t>(got));
            }
            status = harness::wait_for(worker, harness::Clock::now()).status;
        }
        const auto result = harness::result_of_run(bytes, status, limits);
        if (result.status != harness::RunResult::Status::Done) {
            run.log = result.why;
            return run;
        }
        run.ran = true;
        run.status = result.outcome.started.status;
        if (group && group->memory_killed()) {
            run.ended = "it used more than " + std::to_string(kBuildMemory / (std::size_t{1024} * 1024)) +
                        " MiB of memory, a build's limit, and the kernel killed a process of it";
        } else if (result.ended_early) {
            run.ended = in_build_words(*result.ended_early);
        } else if (result.outcome.output_cut) {
            run.ended = "it wrote more than " + std::to_string(kProductLimit / (std::size_t{1024} * 1024)) +
                        " MiB of output, a build's limit";
        }
        run.log = result.outcome.err;
        run.made = products_in(result.outcome.out);
    } catch (const std::exception& broke) {
        run.log = broke.what();
    }
    return run;
}

// Where the build failed, why; otherwise nothing. A build is the
// learner's code at work (the compiler on their source, their Makefile),
// so a build that failed or reached a bound does not build; only what
// kept the checker from making the build is its own error.
std::optional<Prepared> failed_build(const BuildRun& run, const std::string& command)
{
    if (!run.ran) {
        return Prepared{.standing = Standing::Error, .program = {}, .note = "the build could not be made: " + run.log};
    }
    const std::string log = first_of_log(run.log);
    if (run.ended) {
        return Prepared{.standing = Standing::DoesNotBuild,
                        .program = {},
                        .note = command + " was ended: " + *run.ended + (log.empty() ? "" : ":\n" + log)};
    }
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        return Prepared{.standing = Standing::DoesNotBuild,
                        .program = {},
                        .note =
                            command + " " + harness::describe_status(run.status) + (log.empty() ? "" : ":\n" + log)};
    }
    return std::nullopt;
}

// The executable the build made as `name`, as the program on the bench.
Prepared take(const BuildRun& run, const std::string& name, const Bench& bench, std::string note)
{
    const auto made = run.made.find(name);
    if (made == run.made.end()) {
        return {.standing = Standing::DoesNotBuild, .program = {}, .note = "the build made no " + name};
    }
    write_file(bench.dir / kProgramName, made->second, true, bench);
    return {.standing = Standing::Checked, .program = (bench.dir / kProgramName).string(), .note = std::move(note)};
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// The sources the linker says define main, where it says more than one
// does: a line "NAME:(SECTION): multiple definition of `main'; OBJECT:NAME:(SECTION): first defined here".
std::vector<std::string> defining_main(const std::string& log, const std::vector<std::string>& sources)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("multiple definition of `main'") == std::string::npos) {
            continue;
        }
        for (const auto& source : sources) {
            const std::string named = source + ":(";
            const bool first = line.starts_with(named);
            const bool other = line.find(":" + named) != std::string::npos;
            if ((first || other) && std::ranges::find(found, source) == found.end()) {
                found.push_back(source);
            }
        }
    }
    std::ranges::sort(found);
    return found;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

Prepared compile(const std::vector<fs::path>& sources, bool cxx, const fs::path& src, const fs::path& bench,
                 const Containment& containment, std::size_t n)
{
    const char* compiler = cxx ? "c++" : "cc";
    const auto found = on_path(compiler);
    if (!found) {
        return {.standing = Standing::Error, .program = {}, .note = std::string(compiler) + " is not installed here"};
    }
    std::vector<std::string> argv = {*found};
    argv.insert(argv.end(), c_flags().begin(), c_flags().end());
    argv.insert(argv.end(), {"-o", kProgramName});
    std::vector<std::string> names;
    names.reserve(sources.size());
    std::ranges::transform(sources, std::back_inserter(names),
                           [&](const fs::path& s) { return s.lexically_relative(src).string(); });
    std::ranges::sort(names);
    argv.insert(argv.end(), names.begin(), names.end());
    const std::string shown =
        std::string(compiler) + " " + joined(c_flags()) + " -o " + kProgramName + " " + joined(names);
    const auto run = run_build(src, argv, containment, n);
    if (auto failed = failed_build(run, shown)) {
        if (const auto mains = defining_main(run.log, names); mains.size() > 1) {
            failed->note = "more than one main: " + listed(mains) + "; hand in one program: " + failed->note;
        }
        return *failed;
    }
    Prepared built = take(run, kProgramName, bench_of(bench, containment, n), "built with " + shown);
    built.built_from = cxx ? Language::Cxx : Language::C;
    return built;
}

// Where the script's own #! line names an interpreter that is here (through
// env, a program on the tools' path), that interpreter's name, and the line
// where it has flags: the learner ran it so, whatever its extension.
std::optional<std::string> own_interpreter(const std::string& text)
{
    const auto line_end = text.find('\n');
    const auto words = interpreter_words(text.substr(0, line_end));
    // A line saved with CR LF, or longer than the kernel reads, names no
    // interpreter the kernel finds: the extension's runs it.
    if (words.empty() || std::min(line_end, text.size()) > 255 ||
        text.substr(0, line_end).find('\r') != std::string::npos || ::access(words[0].c_str(), X_OK) != 0 ||
        !fs::is_regular_file(words[0])) {
        return std::nullopt;
    }
    std::string name = interpreter_name(words);
    const bool through_env = fs::path(words[0]).filename() == "env";
    if (through_env && (name.empty() || !on_path(name))) {
        return std::nullopt;
    }
    // Its flags, where it has any, are part of how it runs: the note shows them.
    if (words.size() > (through_env ? 2U : 1U)) {
        return name + " (its #! line: " + text.substr(0, line_end) + ")";
    }
    return name;
}

// A copy of the script that its interpreter runs: as it is, where its own
// #! line names one that is here; else the extension's interpreter, its
// #! line, if it has one, replaced by that one's, or put first.
Prepared wrap_script(const fs::path& script, const Bench& bench)
{
    std::ifstream in(script, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (const auto own = own_interpreter(text)) {
        write_file(bench.dir / kProgramName, text, true, bench);
        return {
            .standing = Standing::Checked, .program = (bench.dir / kProgramName).string(), .note = "run by " + *own};
    }
    const char* interpreter = interpreter_for(script);
    const auto found = on_path(interpreter);
    if (!found) {
        return {.standing = Standing::Error,
                .program = {},
                .note = std::string(interpreter) + ", which runs " + script.extension().string() +
                        " scripts, is not installed here"};
    }
    const bool had_line = text.starts_with("#!");
    if (had_line) {
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    }
    write_file(bench.dir / kProgramName, "#!" + *found + "\n" + text, true, bench);
    return {.standing = Standing::Checked,
            .program = (bench.dir / kProgramName).string(),
            .note = std::string("run by ") + interpreter + (had_line ? "" : " (it has no #! line)")};
}

bool is_executable_file(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    return !error && fs::is_regular_file(status) &&
           (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
               fs::perms::none;
}

// Which of a folder's programs was taken to run, and why: "NAME, WHY".
// Of several `noun`s found `where`, the one named as the program is, or
// else the first by name.
std::pair<fs::path, std::string> one_of(std::vector<fs::path> found, const fs::path& src, const std::string& noun,
                                        const std::string& where)
{
    std::ranges::sort(found);
    const auto named = std::ranges::find_if(found, [](const fs::path& p) { return p.stem() == kProgramName; });
    std::string all;
    for (const auto& p : found) {
        all += (all.empty() ? "" : ", ") + p.lexically_relative(src).string();
    }
    const auto chosen = named != found.end() ? *named : found.front();
    const std::string name = chosen.lexically_relative(src).string();
    if (found.size() == 1) {
        return {chosen, name + ", the one " + noun + " " + where};
    }
    const std::string of = ", of the " + noun + "s " + where + ": " + all;
    if (named != found.end()) {
        return {chosen, name + ", as it is named " + kProgramName + of};
    }
    return {chosen, name + ", the first by name, as none is named " + std::string(kProgramName) + of};
}

// The note of a program taken from a folder: how it was made or run, then
// "took" what was taken and why, then what else was chosen. Where it could
// not be made or run, what was chosen comes first, and why after it.
// Two parts of a note, "; " between them where both are there.
std::string then(const std::string& first, const std::string& second)
{
    return first.empty() ? second : second.empty() ? first : first + "; " + second;
}

Prepared told(Prepared prepared, const std::string& took, const std::string& also = {})
{
    const std::string chosen = then(took.empty() ? "" : "took " + took, also);
    if (!chosen.empty()) {
        prepared.note =
            prepared.standing == Standing::Checked ? prepared.note + ": " + chosen : then(chosen, prepared.note);
    }
    return prepared;
}

Prepared from_makefile(const fs::path& src, const fs::path& bench, const Containment& containment, std::size_t n)
{
    const auto make = on_path("make");
    if (!make) {
        return {.standing = Standing::Error, .program = {}, .note = "make is not installed here"};
    }
    const auto run = run_build(src, {*make}, containment, n);
    if (auto failed = failed_build(run, "make")) {
        return *failed;
    }
    if (run.made.empty()) {
        return {.standing = Standing::DoesNotBuild, .program = {}, .note = "make made no executable file"};
    }
    std::vector<fs::path> made;
    made.reserve(run.made.size());
    for (const auto& [name, bytes] : run.made) {
        made.push_back(src / name);
    }
    const auto [program, took] = one_of(made, src, "executable", "it made");
    return told(take(run, program.lexically_relative(src).string(), bench_of(bench, containment, n), "built with make"),
                took);
}

Prepared from_folder(const fs::path& src, const fs::path& bench, const Containment& containment, std::size_t n)
{
    const std::array<const char*, 3> makefiles = {"GNUmakefile", "makefile", "Makefile"};
    if (std::ranges::any_of(makefiles, [&](const char* name) { return fs::is_regular_file(src / name); })) {
        return from_makefile(src, bench, containment, n);
    }
    std::vector<fs::path> c;
    std::vector<fs::path> cxx;
    std::vector<fs::path> scripts;
    std::vector<fs::path> executables;
    std::string held;
    for (const auto& entry : fs::directory_iterator(src)) {
        const fs::path& p = entry.path();
        // macOS's ._orphan.c beside orphan.c is no source, whatever its name ends with.
        if (is_litter(p.filename().string())) {
            continue;
        }
        held += (held.empty() ? "" : ", ") + p.filename().string();
        if (!entry.is_regular_file()) {
            continue;
        }
        switch (kind_of(p)) {
        case Kind::C:
            c.push_back(p);
            break;
        case Kind::Cxx:
            cxx.push_back(p);
            break;
        case Kind::Script:
            scripts.push_back(p);
            break;
        default:
            if (is_executable_file(p)) {
                executables.push_back(p);
            }
        }
    }
    // The sources are what the learner wrote; a program beside them may be stale.
    if (!cxx.empty() || !c.empty()) {
        const Prepared built = compile(cxx.empty() ? c : cxx, !cxx.empty(), src, bench, containment, n);
        return told(built,
                    built.standing == Standing::Checked ? std::string(kProgramName) + ", the one executable it made"
                                                        : "",
                    cxx.empty() || c.empty() ? "" : "C++ and C sources both: built the C++ ones");
    }
    if (!scripts.empty()) {
        const auto [script, took] = one_of(scripts, src, "script", "in the folder");
        return told(wrap_script(script, bench_of(bench, containment, n)), took);
    }
    if (!executables.empty()) {
        const auto [program, took] = one_of(executables, src, "executable", "in the folder");
        return told({.standing = Standing::Checked, .program = program.string(), .note = "run as handed in"}, took);
    }
    return {.standing = Standing::NothingToRun,
            .program = {},
            .note = held.empty() ? "the folder is empty"
                                 : "no Makefile, C or C++ source, script or executable in it (it holds " + held + ")"};
}

// The start of a line longer than `room`, cut where a character starts,
// and how much was left of it.
std::string start_of_line(std::string_view line, std::size_t room)
{
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return std::string(line.substr(0, cut)) + " ... (" + std::to_string(line.size() - cut) + " more bytes)\n";
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An editor's UTF-8 byte-order mark, read past in the copy of each source
// and script: before a #! line the kernel sees no #! line, and the learner
// never saw the mark.
void read_past_byte_order_marks(const fs::path& copy)
{
    std::vector<fs::path> files;
    if (fs::is_directory(fs::symlink_status(copy))) {
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                files.push_back(entry.path());
            }
        }
    } else if (fs::is_regular_file(fs::symlink_status(copy))) {
        files.push_back(copy);
    }
    for (const auto& file : files) {
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (!text.starts_with(kByteOrderMark)) {
            continue;
        }
        const Kind kind = kind_of(file);
        if (kind == Kind::Executable && !text.substr(kByteOrderMark.size()).starts_with("#!")) {
            continue;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(kByteOrderMark.size());
    }
}

}  // namespace

std::string first_of_log(const std::string& log)
{
    std::string shown;
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < log.size() && lines < kBuildLogLines) {
        const auto end = log.find('\n', at);
        const std::size_t length = (end == std::string::npos ? log.size() : end) - at;
        const std::size_t room = kBuildLogBytes - std::min(kBuildLogBytes, shown.size());
        if (length + 1 > room) {
            if (room > 1) {
                shown += start_of_line(log.substr(at, length), room - 1);
                at = end == std::string::npos ? log.size() : end + 1;
            }
            break;
        }
        shown.append(log, at, length).append("\n");
        ++lines;
        at = end == std::string::npos ? log.size() : end + 1;
    }
    // Each line end left, and a last line without one.
    auto more = static_cast<std::size_t>(std::count(log.begin() + static_cast<std::ptrdiff_t>(at), log.end(), '\n'));
    if (at < log.size() && log.back() != '\n') {
        ++more;
    }
    if (more > 0) {
        shown += "... " + std::to_string(more) + " more line" + (more == 1 ? "" : "s") + "\n";
    }
    if (!shown.empty()) {
        shown.pop_back();
    }
    return shown;
}

// $TMPDIR as every command takes it: one that cannot be used is the setup's
// fault, said as such, not passed over for another.
// Run as root, the runs and builds pass through it to their own benches,
// but may not list it; otherwise it is the user's alone.
Workshop::Workshop() : dir_(harness::make_temporary_folder("orphan_demo_check"))
{
    fs::permissions(dir_, ::geteuid() == 0 ? fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec
                                           : fs::perms::owner_all);
}

Workshop::~Workshop()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string Workshop::bench_for(std::size_t n) const
{
    const fs::path bench = fs::path(dir_) / std::to_string(n);
    fs::create_directory(bench);
    fs::permissions(bench, fs::perms::owner_all);
    return bench.string();
}

bool needs_preparing(const std::string& operand)
{
    return kind_of(operand) != Kind::Executable;
}

Prepared prepare(const std::string& operand, const std::string& bench_dir, const Containment& containment,
                 std::size_t n)
{
    const fs::path original = fs::absolute(operand).lexically_normal();
    const fs::path bench = bench_dir;
    const fs::path src = bench / "src";
    const Kind kind = kind_of(original);
    const fs::path copy = kind == Kind::Folder ? src : src / original.filename();
    Unwrapped opened{.folder = copy, .note = {}, .refused = std::nullopt};
    try {
        if (kind != Kind::Folder) {
            fs::create_directory(src);
        }
        const auto taken = take_in(operand, copy.string());
        if (taken.kind == Intake::Kind::Absent) {
            // Nothing to take: the run says why it cannot start, as for any program.
            return {.standing = Standing::Checked, .program = original.string(), .note = {}};
        }
        if (taken.kind == Intake::Kind::Refused) {
            return {.standing = Standing::NothingToRun, .program = {}, .note = taken.why};
        }
        // An archive named alone is opened as a folder that holds it is.
        if (kind == Kind::Folder || kind == Kind::Archive) {
            opened = unwrap(
                src, bench,
                {.split = split_alone, .as = containment.root ? std::optional<uid_t>(uid_for_build(n)) : std::nullopt});
        }
        if (opened.refused) {
            return {.standing = Standing::NothingToRun, .program = {}, .note = *opened.refused};
        }
        read_past_byte_order_marks(opened.folder);
        close_all_to(bench, bench_of(bench, containment, n));
    } catch (const std::exception& failed) {
        return {.standing = Standing::Error, .program = {}, .note = std::string("the copy failed: ") + failed.what()};
    }
    switch (kind) {
    case Kind::Folder:
    case Kind::Archive: {
        auto prepared = from_folder(opened.folder, bench, containment, n);
        // What was opened to reach the hand-in comes first.
        prepared.note = then(opened.note, prepared.note);
        return prepared;
    }
    case Kind::C:
    case Kind::Cxx:
        return compile({copy}, kind == Kind::Cxx, src, bench, containment, n);
    case Kind::Script:
        return wrap_script(copy, bench_of(bench, containment, n));
    case Kind::Executable:
        break;
    }
    return {.standing = Standing::Checked, .program = copy.string(), .note = {}};
}

std::vector<Prepared> prepare_all(const std::vector<std::string>& operands, const Workshop& workshop,
                                  const Containment& containment, std::size_t jobs)
{
    std::vector<Prepared> prepared(operands.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const Working working;
        for (std::size_t i = next++; i < operands.size(); i = next++) {
            prepared[i] = prepare(operands[i], workshop.bench_for(i), containment, i);
            if (containment.root) {
                prepared[i].group = uid_for_build(i);
            }
        }
    };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < std::min(jobs, operands.size()); ++w) {
        workers.emplace_back(work);
    }
    work();
    return prepared;
}

std::vector<HandIn> unbuilt(const std::vector<Submission>& submissions,
                            const std::function<std::string(const std::string&)>& found)
{
    std::vector<HandIn> all;
    all.reserve(submissions.size());
    for (const auto& s : submissions) {
        HandIn in;
        in.entry.student = s.student;
        in.entry.on_roster = s.on_roster;
        in.shown = s.operand.value_or(s.student);
        if (!s.operand) {
            in.entry.standing = Standing::Missing;
        } else if (!needs_preparing(*s.operand)) {
            in.program = found(*s.operand);
        }
        all.push_back(std::move(in));
    }
    return all;
}

std::vector<HandIn> hand_ins(const std::vector<Submission>& submissions, const Workshop& workshop,
                             const Containment& containment, std::size_t jobs,
                             const std::function<std::string(const std::string&)>& found)
{
    // As they are, and then those to build or wrap filled in as they were made.
    auto all = unbuilt(submissions, found);
    std::vector<std::size_t> at;
    std::vector<std::string> to_prepare;
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        if (const auto& operand = submissions[i].operand) {
            at.push_back(i);
            to_prepare.push_back(needs_preparing(*operand) ? *operand : found(*operand));
        }
    }
    auto prepared = prepare_all(to_prepare, workshop, containment, jobs);
    for (std::size_t k = 0; k < at.size(); ++k) {
        HandIn& in = all[at[k]];
        in.entry.standing = prepared[k].standing;
        in.entry.note = std::move(prepared[k].note);
        in.program = std::move(prepared[k].program);
        in.group = prepared[k].group;
        in.built_from = prepared[k].built_from;
    }
    return all;
}

}  // namespace check
