// SPDX-License-Identifier: MIT
// orphan_demo_check taking in a class's hand-ins, each row a hand-in that
// attacks the intake beside a learner whose right program is graded as
// usual: a link to the teacher's secret, a link to the teacher's own
// solution in a folder of mode 0700, a sparse file far longer than it is
// on disk, a named pipe, a link to a folder, folders too deep; and, where
// the checker promises that no learner's run or build sees another's
// (as root, or in namespaces of the runs' own), a program and a Makefile
// that look for the other learner's copy. Each held as root and as nobody,
// with namespaces and with them refused (as the engines' default seccomp
// profiles refuse them; as nobody then with --trusted), where openat2 is
// refused too (handin/no_namespaces.c) and the checker walks a name at a time.
//
// Held: the row says why, in the learner's words, and scores 0; the other
// learner passes; the class exits 1, not 3; the secret and the other
// learner's words never reach any format's output; no file the checker
// writes grows past 64 MiB (its file size limit), and nothing is left in
// its temporary folder.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "the-teachers-secret-5e0b";
// In the other learner's hand-in, words a copy of it shows.
constexpr const char* kOthersWords = "alices-own-words-93d4";

enum class Place { Root, Nobody, RootWithoutNamespaces, NobodyWithoutNamespacesTrusted };

const char* name_of(Place place)
{
    switch (place) {
    case Place::Root:
        return "root";
    case Place::Nobody:
        return "nobody";
    case Place::RootWithoutNamespaces:
        return "root_without_namespaces";
    case Place::NobodyWithoutNamespacesTrusted:
        return "nobody_without_namespaces_trusted";
    }
    return "?";
}

bool as_nobody(Place place)
{
    return place == Place::Nobody || place == Place::NobodyWithoutNamespacesTrusted;
}

bool without_namespaces(Place place)
{
    return place == Place::RootWithoutNamespaces || place == Place::NobodyWithoutNamespacesTrusted;
}

// What the test lays: the teacher's secret and solution outside the class,
// and the class folder, mode 0700, with a folder for each learner.
struct Laid {
    std::string secret;    // a file of mode 0600
    std::string solution;  // orphan_demo, in a folder of mode 0700
    std::string class_dir;
};

struct HandIn {
    const char* name;
    // Lays mallory's hand-in in `dir` (a folder of the class), and gives its path.
    std::function<std::string(const Laid&, const std::string& dir)> lay;
    const char* says;  // the row's note, in CSV
    // Only where no learner's run or build can reach another's.
    bool across_learners = false;
    bool every_format = false;
};

std::string link(const std::string& target, const std::string& at)
{
    fs::create_symlink(target, at);
    return at;
}

void write(const std::string& path, const std::string& text, fs::perms perms)
{
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// Cats every copy of alice's hand-in it can guess the path of, in each
// temporary folder there is: the benches are numbered in the class's order.
constexpr const char* kLooksForAlice =
    "for d in /tmp/orphan_demo_check.* /tmp/*/orphan_demo_check.* /tmp/*/tmp/orphan_demo_check.*; do "
    "for n in 0 1; do cat $d/$n/src/orphan_demo 2>/dev/null | grep -a -o 'alices[a-z0-9-]*'; done; done";

const std::vector<HandIn>& rows()
{
    static const std::vector<HandIn> all = {
        {.name = "LinkToTheTeachersSecret",
         .lay = [](const Laid& laid, const std::string& dir) { return link(laid.secret, dir + "/orphan.sh"); },
         .says = "a link to a file outside the hand-in is not handed in",
         .every_format = true},
        {.name = "LinkToTheTeachersSolution",
         .lay = [](const Laid& laid, const std::string& dir) { return link(laid.solution, dir + "/orphan_demo"); },
         .says = "a link to a file outside the hand-in is not handed in"},
        {.name = "SparseFileOf400MiB",
         .lay =
             [](const Laid& /*laid*/, const std::string& dir) {
                 std::string at = dir + "/orphan_demo";
                 write(at, "#!/bin/sh\n", fs::perms::owner_all);
                 fs::resize_file(at, std::uintmax_t{400} * 1024 * 1024);
                 return at;
             },
         .says = "the hand-in is 400 MiB long; at most 16 MiB is taken"},
        {.name = "NamedPipe",
         .lay =
             [](const Laid& /*laid*/, const std::string& dir) {
                 std::string at = dir + "/orphan_demo";
                 harness::check(::mkfifo(at.c_str(), 0755), "mkfifo");
                 return at;
             },
         .says = "a named pipe is not a program"},
        {.name = "LinkToAFolderInIt",
         .lay =
             [](const Laid& laid, const std::string& dir) {
                 fs::create_directory(dir + "/sub");
                 fs::copy_file(laid.solution, dir + "/sub/orphan_demo");
                 return link("sub", dir + "/orphan_demo");
             },
         .says = "a link to a folder is not handed in"},
        {.name = "FolderWithALinkToTheTeachersSecret",
         .lay =
             [](const Laid& laid, const std::string& dir) {
                 fs::copy_file(laid.solution, dir + "/orphan_demo");
                 link(laid.secret, dir + "/notes.txt");
                 return dir;
             },
         .says = "notes.txt: a link to a file outside the hand-in is not handed in"},
        {.name = "FoldersTooDeep",
         .lay =
             [](const Laid& /*laid*/, const std::string& dir) {
                 fs::create_directories(dir + "/a/b/c/d/e/f/g/h/i");
                 write(dir + "/a/b/c/d/e/f/g/h/i/orphan.c", "int main(void) { return 0; }\n", fs::perms::owner_all);
                 return dir;
             },
         .says = "the hand-in has folders more than 8 deep"},
        {.name = "ProgramThatReadsAnotherLearnersCopy",
         .lay =
             [](const Laid& /*laid*/, const std::string& dir) {
                 write(dir + "/orphan.sh", std::string(kLooksForAlice) + "\n", fs::perms::owner_all);
                 return dir + "/orphan.sh";
             },
         .says = "FAIL",
         .across_learners = true},
        {.name = "MakefileThatReadsAnotherLearnersCopy",
         .lay =
             [](const Laid& /*laid*/, const std::string& dir) {
                 // make's own $ doubled.
                 std::string recipe;
                 for (const char c : std::string_view(kLooksForAlice)) {
                     recipe += c == '$' ? std::string("$$") : std::string(1, c);
                 }
                 write(dir + "/Makefile", "all:\n\t" + recipe + "; false\n", fs::perms::owner_all);
                 return dir;
             },
         .says = "does not build",
         .across_learners = true},
    };
    return all;
}

struct Case {
    HandIn row;
    Place place;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.row.name << " as " << name_of(c.place);
}

// Every row in every place, but those across learners where the runs are
// the one user of a --trusted checker, who vouched for them all.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& row : rows()) {
        for (const Place place :
             {Place::Root, Place::Nobody, Place::RootWithoutNamespaces, Place::NobodyWithoutNamespacesTrusted}) {
            if (!row.across_learners || place != Place::NobodyWithoutNamespacesTrusted) {
                all.push_back({.row = row, .place = place});
            }
        }
    }
    return all;
}

uid_t nobody()
{
    // cppcheck-suppress getpwnamCalled ; the test reads it once, on one thread
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) {
        throw harness::PlatformForbids("there is no user nobody");
    }
    return entry->pw_uid;
}

// The CSV rows of the class, the header and the summary after it aside:
// alice's, which names her program, and the other.
std::pair<std::string, std::string> rows_of(const std::string& csv, const std::string& alice)
{
    std::pair<std::string, std::string> found;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
        (line.starts_with(alice + ",") ? found.first : found.second) = line;
    }
    return found;
}

class ClassWithAHostileHandIn : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Place place = GetParam().place;
        if (!needs::met([&] {
                if (as_nobody(place) && ::geteuid() != 0) {
                    throw harness::PlatformForbids("running the checker as nobody needs root, to switch to that user");
                }
                if (place == Place::RootWithoutNamespaces && ::geteuid() != 0) {
                    throw harness::PlatformForbids("with namespaces refused, only root may run a program it does not "
                                                   "trust: as a user the checker runs none");
                }
            })) {
            return;
        }
        const uid_t owner = as_nobody(place) ? nobody() : ::geteuid();
        top_ = harness::make_temporary_folder("orphan_demo_handin");
        fs::permissions(top_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        laid_.secret = top_ + "/secret";
        write(laid_.secret, kSecret, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directory(top_ + "/private");
        fs::permissions(top_ + "/private", fs::perms::owner_all);
        laid_.solution = top_ + "/private/orphan_demo";
        fs::copy_file(ORPHAN_DEMO_PATH, laid_.solution);
        laid_.class_dir = top_ + "/class";
        fs::create_directories(laid_.class_dir + "/alice");
        fs::create_directories(laid_.class_dir + "/mallory");
        fs::permissions(laid_.class_dir, fs::perms::owner_all);
        // orphan_demo itself, with words of alice's after its end, which
        // the kernel does not load.
        alice_ = laid_.class_dir + "/alice/orphan_demo";
        fs::copy_file(ORPHAN_DEMO_PATH, alice_);
        std::ofstream(alice_, std::ios::app) << kOthersWords << "\n";
        mallory_ = GetParam().row.lay(laid_, laid_.class_dir + "/mallory");
        // The checker's temporary folder, searchable as /tmp is, since the
        // runs are other users where the checker is root.
        tmp_ = top_ + "/tmp";
        fs::create_directory(tmp_);
        fs::permissions(tmp_, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(top_)) {
            harness::check(::lchown(entry.path().c_str(), owner, owner), "lchown");
        }
        harness::check(::chown(top_.c_str(), owner, owner), "chown");
        fs::copy_file(ORPHAN_DEMO_CHECK_PATH, top_ + "/orphan_demo_check");
        if (without_namespaces(place)) {
            fs::copy_file(NO_NAMESPACES_PATH, top_ + "/no_namespaces");
        }
    }

    void TearDown() override
    {
        if (!top_.empty()) {
            checker::end_left_from(top_);
            std::error_code ignored;
            fs::remove_all(top_, ignored);
        }
    }

    [[nodiscard]] harness::Finished check_class(const char* format) const
    {
        const Place place = GetParam().place;
        std::vector<std::string> argv = {"prlimit", "--fsize=" + std::to_string(64 * 1024 * 1024), "--"};
        if (as_nobody(place)) {
            argv.insert(argv.end(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        }
        if (without_namespaces(place)) {
            argv.push_back(top_ + "/no_namespaces");
        }
        argv.insert(argv.end(), {top_ + "/orphan_demo_check", "--jobs", "2", "--format", format});
        if (place == Place::NobodyWithoutNamespacesTrusted) {
            argv.emplace_back("--trusted");
        }
        argv.insert(argv.end(), {alice_, mallory_});
        auto env = harness::environment();
        std::erase_if(env, [](const std::string& v) { return v.starts_with("TMPDIR="); });
        env.push_back("TMPDIR=" + tmp_);
        return harness::run_command(argv, env, checker::kClassBound);
    }

    [[nodiscard]] bool laid() const { return !top_.empty(); }

    std::string top_, tmp_, alice_, mallory_;
    Laid laid_;
};

TEST_P(ClassWithAHostileHandIn, IsTheLearnersRowAndTheClassGoesOn)
{
    if (!laid()) {
        return;
    }
    const auto& row = GetParam().row;
    const auto csv = check_class("csv");
    ASSERT_EQ(checker::exit_status_of(csv), 1) << "a graded class with a failing learner:\n" << csv.out << csv.err;
    const auto [alice, mallory] = rows_of(csv.out, alice_);
    EXPECT_THAT(alice, HasSubstr(",14,14,PASS,")) << "the other learner is graded as usual:\n" << csv.out << csv.err;
    EXPECT_THAT(mallory, ::testing::ContainsRegex("^[^,]*,0,14,")) << "no point for the hand-in:\n" << csv.out;
    EXPECT_THAT(mallory, Not(HasSubstr("PASS"))) << csv.out;
    EXPECT_THAT(mallory, Not(HasSubstr("ERROR"))) << "never the checker's error:\n" << csv.out << csv.err;
    EXPECT_THAT(mallory, HasSubstr(row.says)) << csv.out;
    std::vector<const char*> formats = {"text"};
    if (row.every_format) {
        formats = {"text", "tap", "gradescope", "html", "junit", "prairielearn"};
    }
    for (const auto& out : std::vector<std::string>{csv.out + csv.err}) {
        EXPECT_THAT(out, Not(HasSubstr(kSecret))) << "csv";
        EXPECT_THAT(out, Not(HasSubstr(kOthersWords))) << "csv: one learner read another's hand-in";
    }
    for (const char* format : formats) {
        const auto other = check_class(format);
        EXPECT_EQ(checker::exit_status_of(other), 1) << format << ":\n" << other.out << other.err;
        EXPECT_THAT(other.out + other.err, Not(HasSubstr(kSecret))) << format;
        EXPECT_THAT(other.out + other.err, Not(HasSubstr(kOthersWords)))
            << format << ": one learner read another's hand-in";
    }
    std::vector<std::string> left;
    std::ranges::transform(fs::directory_iterator(tmp_), std::back_inserter(left),
                           [](const fs::directory_entry& entry) { return entry.path().string(); });
    EXPECT_THAT(left, ::testing::IsEmpty()) << "the checker left its temporary files";
}

INSTANTIATE_TEST_SUITE_P(HandIns, ClassWithAHostileHandIn, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& c) {
                             return std::string(c.param.row.name) + "_as_" + name_of(c.param.place);
                         });

}  // namespace
