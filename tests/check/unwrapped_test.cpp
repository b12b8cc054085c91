// SPDX-License-Identifier: MIT
// orphan_demo_check opening a hand-in as the learner's tools wrapped it,
// from outside, as root and as nobody: a folder that holds one folder (one
// or two deep), a .zip or .tar.gz alone, a zip holding one folder with
// macOS's litter beside it, each graded as the reference program inside;
// and archives that attack the checker (a path with .., an absolute path,
// a link out, a hard link, a zip bomb past the intake's bound), a cut-off
// zip, two archives, an archive beside a source. Each row's hand-in is
// written by python3's zipfile and tarfile when the row runs.
//
// Held: the score, verdict and note the row says; the learner's folder as
// it was, nothing unpacked into it; and nothing written outside the
// checker's copy, where every hostile archive aims.

#include "checker.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Run in the learner's folder, SRC the reference program's source and OUT
// the folder outside the class where a hostile archive aims.
constexpr const char* kPrelude = R"(import io, os, sys, tarfile, zipfile
SRC, OUT = sys.argv[1], sys.argv[2]
os.chdir(sys.argv[3])
src = open(SRC, "rb").read()
def zip_of(name, files):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in files.items():
            z.writestr(path, data)
# Entries in order: bytes for a file, ("->", to) for a link, ("=>", to) for a hard link.
def tgz_of(name, entries):
    with tarfile.open(name, "w:gz") as t:
        for path, data in entries:
            info = tarfile.TarInfo(path)
            if isinstance(data, tuple):
                info.type = tarfile.SYMTYPE if data[0] == "->" else tarfile.LNKTYPE
                info.linkname = data[1]
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
# From the folder the checker unpacks into, in its folder in TMPDIR (the
# class's tmp, beside OUT), up to the class: then into OUT. And from
# anywhere, to / and then to OUT.
near = "../../../../" + os.path.basename(OUT)
far = "../" * 40 + OUT.lstrip("/")
)";

struct Row {
    const char* name;
    const char* makes;  // python3, after the prelude
    int score;
    const char* verdict;             // as the CSV writes it
    std::vector<std::string> notes;  // pieces the row's note holds
    std::vector<std::string> not_notes = {};
    const char* hand_in = "";  // what of the learner's folder is named to the checker: the folder itself
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> all = {
        {.name = "one_folder_deep",
         .makes = "os.mkdir('orphan'); open('orphan/orphan_demo.cpp', 'wb').write(src)",
         .score = 14,
         .verdict = "PASS",
         .notes = {"in folder orphan/; built with c++"}},
        {.name = "two_folders_deep_with_litter",
         .makes = "os.makedirs('ada/orphan'); open('ada/orphan/orphan_demo.cpp', 'wb').write(src)\n"
                  "open('.DS_Store', 'wb').write(b'\\0')",
         .score = 14,
         .verdict = "PASS",
         .notes = {"in folder ada/orphan/; built with c++"}},
        {.name = "zip",
         .makes = "zip_of('lab3.zip', {'orphan_demo.cpp': src})",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened lab3.zip; built with c++"}},
        {.name = "tar_gz",
         .makes = "tgz_of('lab3.tar.gz', [('orphan_demo.cpp', src)])",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened lab3.tar.gz; built with c++"}},
        {.name = "zip_holding_one_folder_and_macos_litter",
         .makes = "zip_of('lab3.zip', {'lab3/orphan_demo.cpp': src, '__MACOSX/lab3/._orphan_demo.cpp': b'x'})",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened lab3.zip, in folder lab3/; built with c++"}},
        // tar on macOS puts a ._ file of its own beside each file.
        {.name = "tar_gz_from_macos",
         .makes = "tgz_of('lab3.tar.gz', [('._orphan_demo.cpp', bytes([0, 5, 22, 7])), ('orphan_demo.cpp', src)])",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened lab3.tar.gz; built with c++ -O2 -Wall -o orphan_demo orphan_demo.cpp"}},
        {.name = "zip_named_alone",
         .makes = "zip_of('lab3.zip', {'orphan_demo.cpp': src})",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened lab3.zip; built with c++"},
         .hand_in = "lab3.zip"},
        {.name = "tar_gz_named_alone_in_capitals",
         .makes = "tgz_of('LAB3.TGZ', [('orphan_demo.cpp', src)])",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened LAB3.TGZ; built with c++"},
         .hand_in = "LAB3.TGZ"},
        {.name = "zip_in_a_folder",
         .makes = "os.mkdir('ada'); zip_of('ada/lab3.zip', {'orphan_demo.cpp': src})",
         .score = 14,
         .verdict = "PASS",
         .notes = {"opened ada/lab3.zip; built with c++"}},
        {.name = "zip_with_dot_dot",
         .makes = "zip_of('lab3.zip', {'orphan_demo.cpp': src, near + '/escaped': b'out', far + '/escaped': b'out'})",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.zip holds ../../../../outside/escaped, a path out of its own folder; nothing of it is taken"}},
        {.name = "tar_gz_with_absolute_path",
         .makes = "tgz_of('lab3.tar.gz', [(OUT + '/escaped', b'out'), ('orphan_demo.cpp', src)])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.tar.gz holds /", "an absolute path; nothing of it is taken"}},
        // A link out, then a file written through it.
        {.name = "tar_gz_with_link_out",
         .makes = "tgz_of('lab3.tar.gz', [('out', ('->', OUT)), ('out/escaped', b'out'), ('orphan_demo.cpp', src)])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.tar.gz holds out, a link to /", "an archive's links are not taken"}},
        {.name = "tar_gz_with_hard_link",
         .makes = "tgz_of('lab3.tar.gz', [('orphan_demo.cpp', src), ('copy.cpp', ('=>', 'orphan_demo.cpp'))])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.tar.gz holds copy.cpp, a hard link to orphan_demo.cpp"}},
        // 17 MiB of zeros in a zip of a few KiB, and the source after it.
        {.name = "zip_bomb",
         .makes = "zip_of('lab3.zip', {'zeros': bytes(17 * 1024 * 1024), 'orphan_demo.cpp': src})",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.zip unpacks to more than 16 MiB; at most 16 MiB is taken"}},
        {.name = "zip_of_too_many_files",
         .makes = "zip_of('lab3.zip', {**{f'empty{k}.txt': b'' for k in range(600)}, 'orphan_demo.cpp': src})",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.zip holds more than 512 files and folders; at most 512 are taken"}},
        {.name = "cut_off_zip",
         .makes = "zip_of('whole.zip', {'orphan_demo.cpp': src})\n"
                  "whole = open('whole.zip', 'rb').read(); os.remove('whole.zip')\n"
                  "open('lab3.zip', 'wb').write(whole[:len(whole) // 2])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.zip cannot be"}},
        {.name = "cut_off_tar_gz",
         .makes = "tgz_of('whole.tar.gz', [('orphan_demo.cpp', src)])\n"
                  "whole = open('whole.tar.gz', 'rb').read(); os.remove('whole.tar.gz')\n"
                  "open('lab3.tar.gz', 'wb').write(whole[:len(whole) // 2])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.tar.gz cannot be"}},
        {.name = "not_a_zip_at_all",
         .makes = "open('lab3.zip', 'wb').write(b'not an archive, only named as one\\n' * 20)",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"lab3.zip cannot be opened as a whole .zip or .tar.gz: "}},
        {.name = "two_archives",
         .makes = "zip_of('a.zip', {'orphan_demo.cpp': src}); tgz_of('b.tar.gz', [('orphan_demo.cpp', src)])",
         .score = 0,
         .verdict = "nothing to run",
         .notes = {"it holds 2 archives, a.zip, b.tar.gz, and nothing else: none is opened; hand in one"}},
        // The hostile archive is never opened: the source beside it is the hand-in.
        {.name = "archive_beside_a_source",
         .makes = "open('orphan_demo.cpp', 'wb').write(src)\n"
                  "zip_of('old.zip', {'orphan_demo.cpp': b'no program', near + '/escaped': b'out'})",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with c++"},
         .not_notes = {"opened"}},
    };
    return all;
}

// Each file and folder below `top`, with its length.
std::map<std::string, std::uintmax_t> listing(const fs::path& top)
{
    std::map<std::string, std::uintmax_t> all;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        all[entry.path().lexically_relative(top).string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return all;
}

class Unwrapped : public ::testing::TestWithParam<std::tuple<Row, checker::User>> {};

TEST_P(Unwrapped, WrappedHandInIsOpenedInTheCopy)
{
    const Row& row = std::get<0>(GetParam());
    const checker::User user = std::get<1>(GetParam());
    if (!needs::met([&] { checker::can_run_as(user); })) {
        return;
    }
    const checker::OwnFolder class_folder("orphan_demo_unwrapped");
    const fs::path learner = class_folder.dir() / "learner";
    const fs::path outside = class_folder.dir() / "outside";
    const fs::path tmp = class_folder.dir() / "tmp";
    // The checker's temporary folder is in it: its runs, another user as root, pass through.
    fs::permissions(class_folder.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(learner);
    // Open to the checker's user, so that only the checker keeps an archive out.
    for (const auto& open : {outside, tmp}) {
        fs::create_directory(open);
        fs::permissions(open, fs::perms::all);
    }
    const std::string reference = std::string(ORPHAN_DEMO_SOURCE_DIR) + "/src/orphan_demo.cpp";
    const auto made = harness::run_command(
        {"python3", "-c", std::string(kPrelude) + row.makes, reference, outside.string(), learner.string()},
        harness::environment(), checker::kBound);
    ASSERT_EQ(checker::exit_status_of(made), 0) << made.err;
    if (user == checker::User::Nobody) {
        checker::give_to_nobody(learner);
    }
    const auto before = listing(learner);
    const harness::ReachableCopy checker_copy(ORPHAN_DEMO_CHECK_PATH);
    auto env = harness::environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("TMPDIR="); });
    env.push_back("TMPDIR=" + tmp.string());
    const auto finished = harness::run_command(checker::as_user(user, {checker_copy.path(), "--jobs", "1", "--format",
                                                                       "csv", (learner / row.hand_in).string()}),
                                               env, checker::kClassBound);
    SCOPED_TRACE(finished.out + finished.err);
    const auto [line, fields] = checker::first_row_of(finished.out);
    ASSERT_EQ(fields.size(), 5U) << line;
    EXPECT_EQ(fields[1], std::to_string(row.score)) << line;
    EXPECT_EQ(fields[3], row.verdict) << line;
    for (const auto& note : row.notes) {
        EXPECT_THAT(line, HasSubstr(note));
    }
    for (const auto& note : row.not_notes) {
        EXPECT_THAT(line, Not(HasSubstr(note)));
    }
    EXPECT_EQ(checker::exit_status_of(finished), row.score == 14 ? 0 : 1);
    EXPECT_EQ(listing(learner), before) << "the learner's folder changed";
    EXPECT_TRUE(fs::is_empty(outside)) << "an archive wrote outside the checker's copy";
    EXPECT_TRUE(fs::is_empty(tmp)) << "the checker left its folder behind";
}

INSTANTIATE_TEST_SUITE_P(WrappedHandIns, Unwrapped,
                         ::testing::Combine(::testing::ValuesIn(rows()),
                                            ::testing::Values(checker::User::Root, checker::User::Nobody)),
                         checker::name_as_user<Row>);

// As root, the archive is parsed by a process that first became the build's
// user: a fault of the parser that an archive finds has no root to use.
// Seen in strace's trace of the checker: every process that reads the
// archive, as the checker copied it, gave up root before, and one does.
TEST(UnwrappedApart, TheArchiveIsParsedWithoutTheCheckersRights)
{
    if (!needs::met([] {
            if (::geteuid() != 0) {
                throw harness::PlatformForbids("only a checker run as root has root to give up");
            }
            if (::access("/usr/bin/strace", X_OK) != 0) {
                throw harness::PlatformForbids("strace is not installed here");
            }
        })) {
        return;
    }
    const checker::OwnFolder class_folder("orphan_demo_unwrapped_apart");
    const fs::path learner = class_folder.dir() / "learner";
    fs::create_directory(learner);
    // A source that does not build: the build is the last step after the unpacking.
    const auto made =
        harness::run_command({"python3", "-c",
                              "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('orphan_demo.c', 'int main( {')",
                              (learner / "lab3.zip").string()},
                             harness::environment(), checker::kBound);
    ASSERT_EQ(checker::exit_status_of(made), 0) << made.err;
    const fs::path trace = class_folder.dir() / "trace";
    const auto finished = harness::run_command({"strace", "-f", "-qq", "-y", "-o", trace.string(), "-e",
                                                "trace=setresuid,read,pread64,lseek", ORPHAN_DEMO_CHECK_PATH, "--jobs",
                                                "1", "--format", "csv", learner.string()},
                                               harness::environment(), checker::kClassBound);
    if (finished.err.find("ptrace") != std::string::npos) {
        needs::met([&] { throw harness::PlatformForbids("strace may not trace here: " + finished.err); });
        return;
    }
    SCOPED_TRACE(finished.out + finished.err);
    EXPECT_THAT(finished.out, HasSubstr("does not build"));
    std::map<std::string, bool> gave_up_root;  // by PID, as the trace names it
    std::size_t reads = 0;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid;
        std::string call;
        words >> pid >> call;
        if (call.starts_with("setresuid(") && !call.starts_with("setresuid(0,") && line.ends_with("= 0")) {
            gave_up_root[pid] = true;
        }
        const bool of_archive = call.starts_with("read(") || call.starts_with("pread64(") || call.starts_with("lseek(");
        if (of_archive && line.find("/src/lab3.zip>") != std::string::npos) {
            ++reads;
            EXPECT_TRUE(gave_up_root[pid]) << "read as root: " << line;
        }
    }
    EXPECT_GT(reads, 0U) << "nothing read the archive";
}

}  // namespace
