// SPDX-License-Identifier: MIT
// The checker's builds of hand-ins, and its roster, from outside: the built
// orphan_demo_check run on a class folder of its own, as a teacher runs it.
// Each build row says whose fault its end is: a build that fails, or that
// reaches one of a build's bounds (its memory, its CPU time summed over its
// processes, its time), is the learner's code at work and "does not build";
// what kept the checker from building (no compiler here, its own worker
// killed) is ERROR, never the learner's. Every report stays small, and a
// build's output is told once, not under each check. Each roster row says
// which folders its names take: a name takes only the folder of exactly its
// bytes, past a byte-order mark and a CR at the line's end.
#include "check/checker.hpp"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A class's folder, removed with everything it holds, and anything its
// builds left ended by PID, also when the test fails.
class ClassFolder : public checker::OwnFolder {
public:
    ClassFolder() : OwnFolder("orphan_demo_builds") {}

    // The fixture hand-in `name` (tests/check/builds/NAME) as submissions/NAME.
    [[nodiscard]] fs::path hand_in(const std::string& name) const
    {
        fs::path to = dir() / "submissions" / name;
        fs::create_directories(to.parent_path());
        fs::copy(fs::path(ORPHAN_DEMO_SOURCE_DIR "/tests/check/builds") / name, to, fs::copy_options::recursive);
        return to;
    }
};

std::size_t count_of(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// --- Builds: whose fault, which bound. ---

// How the checker is run for a row.
enum class Setting {
    AsItIs,
    // In a mount namespace of the test's own, cc and c++ covered by a file
    // no one may execute: a machine with no compiler.
    NoCompiler,
    // The checker's worker of the build killed while the build runs.
    WorkerKilled,
};

enum class Owner { Learner, Checker };

struct BuildRow {
    const char* name;
    const char* hand_in;  // tests/check/builds/NAME
    Setting setting;
    Owner owner;
    const char* told;  // what the report says of it, once
};

// The PID of the checker's worker of a build in `dir`, once the build has
// started below it: a process whose parent is the checker (both name the
// class folder on their command line) and which has processes below it.
pid_t worker_of_build_in(const std::string& dir)
{
    // The worker of the build is the checker's child above make: found from
    // make up, since the checker's other children (its probes at its
    // start) may have children of their own a moment too.
    pid_t worker = 0;
    const bool found = harness::wait_until(
        [&] {
            const auto from = checker::processes_from(dir);
            const auto main = std::ranges::find_if(from, [&](pid_t pid) {
                const auto stat = harness::stat_of(pid);
                return stat && std::ranges::find(from, stat->ppid) == from.end();
            });
            if (main == from.end()) {
                return false;
            }
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                if (!std::getline(comm, name) || name != "make") {
                    continue;
                }
                auto pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
                for (auto stat = harness::stat_of(pid); stat && stat->ppid > 1; stat = harness::stat_of(pid)) {
                    if (stat->ppid == *main) {
                        worker = pid;
                        return true;
                    }
                    pid = stat->ppid;
                }
            }
            return false;
        },
        30s, 50ms);
    return found ? worker : 0;
}

class Builds : public ::testing::TestWithParam<BuildRow> {};

TEST_P(Builds, AreBoundedAndTheirEndIsBlamedOnWhoseFaultItIs)
{
    const BuildRow& row = GetParam();
    ClassFolder class_folder;
    const fs::path hand_in = class_folder.hand_in(row.hand_in);
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH, "--jobs", "1", hand_in.string()};
    if (row.setting == Setting::NoCompiler) {
        ASSERT_TRUE(needs::met([] {
                        if (::geteuid() != 0) {
                            throw harness::PlatformForbids("covering the compiler in a mount namespace needs root");
                        }
                        const auto probe = checker::run({"unshare", "--mount", "true"});
                        if (checker::exit_status_of(probe) != 0) {
                            throw harness::PlatformForbids("unshare --mount: " + probe.err);
                        }
                    }) ||
                    IsSkipped());
        if (IsSkipped()) {
            return;
        }
        const fs::path cover = class_folder.dir() / "not-a-compiler";
        std::ofstream(cover).flush();
        fs::permissions(cover, fs::perms::owner_read | fs::perms::owner_write);
        const std::string cover_compilers =
            R"(for c in /usr/local/bin/cc /usr/local/bin/c++ /usr/bin/cc /usr/bin/c++; do )"
            R"([ ! -e "$c" ] || mount --bind "$0" "$c" || exit 99; done; exec "$@")";
        argv.insert(argv.begin(),
                    {"unshare", "--mount", "--propagation", "private", "sh", "-c", cover_compilers, cover.string()});
    }
    harness::Finished finished;
    if (row.setting == Setting::WorkerKilled) {
        std::jthread checking([&] { finished = checker::run(argv, checker::kClassBound); });
        const pid_t worker = worker_of_build_in(class_folder.dir().string());
        ASSERT_NE(worker, 0) << "no worker of the build was seen";
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
    } else {
        finished = checker::run(argv, checker::kClassBound);
    }
    const std::string& report = finished.out;
    SCOPED_TRACE(report.substr(0, 4096));
    EXPECT_EQ(checker::exit_status_of(finished),
              static_cast<int>(row.owner == Owner::Learner ? checker::Verdict::Failed : checker::Verdict::Broken))
        << finished.err;
    const std::string standing = row.owner == Owner::Learner ? "does not build" : "ERROR";
    // The standing headed by its line, and what is told below it once, as
    // the row's note; the class's table holds it in one line.
    const std::string checks = report.substr(0, report.find("\nclass: "));
    EXPECT_NE(checks.find("\n" + standing + ": "), std::string::npos) << checks;
    EXPECT_EQ(count_of(checks, row.told), 1U) << row.told;
    EXPECT_EQ(count_of(checks, "FAIL " + std::string(checker::check_names().front())), 0U) << "no check was run";
    EXPECT_LT(report.size(), std::size_t{64} * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, Builds,
    ::testing::Values(
        BuildRow{.name = "syntax_error",
                 .hand_in = "syntax_error",
                 .setting = Setting::AsItIs,
                 .owner = Owner::Learner,
                 .told = "error: expected declaration specifiers"},
        BuildRow{.name = "no_compiler",
                 .hand_in = "syntax_error",
                 .setting = Setting::NoCompiler,
                 .owner = Owner::Checker,
                 .told = "cc is not installed here"},
        BuildRow{.name = "worker_killed",
                 .hand_in = "builds_slowly",
                 .setting = Setting::WorkerKilled,
                 .owner = Owner::Checker,
                 .told = "the build could not be made: a worker of the checker's ended with no result"},
        // Its own bounds, reached by the learner's build: the learner's.
        BuildRow{.name = "memory_of_1536_MiB",
                 .hand_in = "hogs_memory",
                 .setting = Setting::AsItIs,
                 .owner = Owner::Learner,
                 .told = "make was ended: it used more than 1024 MiB of memory, a build's limit"},
        BuildRow{.name = "sixteen_processes_spinning",
                 .hand_in = "burns_cpu",
                 .setting = Setting::AsItIs,
                 .owner = Owner::Learner,
                 .told = "make was ended: its processes used more than 30 s of CPU time together, a build's limit"},
        BuildRow{.name = "outlives_its_time",
                 .hand_in = "builds_slowly",
                 .setting = Setting::AsItIs,
                 .owner = Owner::Learner,
                 // The starter's bound or the worker's, the same: either may say it first.
                 .told = "60 s after its start"},
        BuildRow{.name = "error_line_of_12_MB",
                 .hand_in = "long_error_line",
                 .setting = Setting::AsItIs,
                 .owner = Owner::Learner,
                 .told = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx ... (11991870 more bytes)\n     ... 1 more line"}),
    [](const ::testing::TestParamInfo<BuildRow>& row) { return std::string(row.param.name); });

// --- The roster: which folder each name takes. ---

struct RosterRow {
    const char* name;
    std::string roster;                // the file's bytes
    std::vector<std::string> folders;  // handed in, each empty: nothing to build
    // The class's rows as "student: verdict", "(not on the roster)" after
    // those it does not name, in the report's order.
    std::vector<std::string> rows;
};

class Roster : public ::testing::TestWithParam<RosterRow> {};

TEST_P(Roster, NameTakesOnlyTheFolderOfExactlyThatName)
{
    const RosterRow& row = GetParam();
    ClassFolder class_folder;
    const fs::path roster = class_folder.dir() / "roster.txt";
    std::ofstream(roster, std::ios::binary) << row.roster;
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH, "--format", "csv", "--roster", roster.string()};
    for (const auto& folder : row.folders) {
        fs::create_directories(class_folder.dir() / "submissions" / folder);
        argv.push_back((class_folder.dir() / "submissions" / folder).string());
    }
    const auto finished = checker::run(argv);
    std::vector<std::string> rows;
    std::istringstream csv(finished.out);
    std::string line;
    std::getline(csv, line);  // the header
    while (std::getline(csv, line)) {
        // student,score,max_score,verdict,failed_checks,note: no field here holds a comma
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 4U) << line;
        rows.push_back(fields[0] + ": " + fields[3] +
                       (line.find("not on the roster") != std::string::npos ? " (not on the roster)" : ""));
    }
    EXPECT_EQ(rows, row.rows) << finished.out << finished.err;
}

INSTANTIATE_TEST_SUITE_P(
    Checker, Roster,
    ::testing::Values(RosterRow{.name = "exact_name",
                                .roster = "alice\nbob\n",
                                .folders = {"bob", "alice"},
                                .rows = {"alice: nothing to run", "bob: nothing to run"}},
                      RosterRow{.name = "start_of_a_name_takes_nothing",
                                .roster = "al\n",
                                .folders = {"alice"},
                                .rows = {"al: missing", "alice: nothing to run (not on the roster)"}},
                      RosterRow{.name = "byte_order_mark_and_crlf",
                                .roster = "\xEF\xBB\xBF"
                                          "alice\r\nbob\r\n",
                                .folders = {"alice", "bob"},
                                .rows = {"alice: nothing to run", "bob: nothing to run"}},
                      RosterRow{.name = "blanks_and_comment",
                                .roster = "# the course\n\n  alice\t # late\n",
                                .folders = {"alice"},
                                .rows = {"alice: nothing to run"}},
                      RosterRow{.name = "case_is_not_folded",
                                .roster = "Alice\n",
                                .folders = {"alice"},
                                .rows = {"Alice: missing", "alice: nothing to run (not on the roster)"}},
                      // zoë with its ë one code point (NFC) on the roster, two in the folder's name (NFD).
                      RosterRow{.name = "unicode_forms_are_not_made_alike",
                                .roster = "zo\xC3\xAB\n",
                                .folders = {"zoe\xCC\x88"},
                                .rows = {"zo\xC3\xAB: missing", "zoe\xCC\x88: nothing to run (not on the roster)"}}),
    [](const ::testing::TestParamInfo<RosterRow>& row) { return std::string(row.param.name); });

}  // namespace
