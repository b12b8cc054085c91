// SPDX-License-Identifier: MIT
// orphan_demo_check reading a learner's hand-in as the learner made it,
// from outside, as root and as nobody: a script's own #! line runs it,
// flags and all, whatever its extension says; a UTF-8 byte-order mark
// before a script's #! line or a source's first line is read past; a
// source's extension is read as the compilers read it; and a folder with
// two programs in it is told as such, with the linker's own words. Each
// row is a small hand-in the test writes into a class folder of its own,
// with the score, the verdict and the pieces of the note it must get.

#include "checker.hpp"
#include "harness.hpp"
#include "process.hpp"
#include "system_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Right in bash, and only there: sh has no $BASHPID, so its child reads
// no parent and the report has no ID.
constexpr const char* kBashBody = R"(printf 'Current Process ID is : %s\n' "$$"
printf '[ Forking Child Process ... ] \n'
{
    printf 'Child Process is Sleeping ...'
    sleep 5
    read -r _ _ _ parent _ < "/proc/$BASHPID/stat"
    printf "\nOrphan Child's Parent ID : %s" "$parent"
} &
printf 'Parent Process Completed ...'
)";

// Right where Python's output is not buffered (-u); buffered, the child
// writes again what was buffered before the split.
constexpr const char* kUnflushedPython = R"(import os
import sys
import time

print("Current Process ID is :", os.getpid())
print("[ Forking Child Process ... ] ")
try:
    child = os.fork()
except OSError:
    sys.exit(255)
if child == 0:
    print("Child Process is Sleeping ...", end="")
    time.sleep(5)
    print("\nOrphan Child's Parent ID :", os.getppid(), end="")
else:
    print("Parent Process Completed ...", end="")
)";

// A right version in C, its output written at once.
constexpr const char* kRightC = R"(#include <stdio.h>
#include <unistd.h>

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("Current Process ID is : %d\n", (int)getpid());
    printf("[ Forking Child Process ... ] \n");
    pid_t child = fork();
    if (child < 0) {
        return 255;
    }
    if (child == 0) {
        printf("Child Process is Sleeping ...");
        sleep(5);
        printf("\nOrphan Child's Parent ID : %d", (int)getppid());
        return 0;
    }
    printf("Parent Process Completed ...");
    return 0;
}
)";

// A right version in C++, which only a C++ build links.
constexpr const char* kRightCxx = R"(#include <iostream>
#include <unistd.h>

int main()
{
    std::cout << std::unitbuf << "Current Process ID is : " << getpid() << "\n"
              << "[ Forking Child Process ... ] \n";
    const pid_t child = fork();
    if (child < 0) {
        return 255;
    }
    if (child == 0) {
        std::cout << "Child Process is Sleeping ...";
        sleep(5);
        std::cout << "\nOrphan Child's Parent ID : " << getppid();
        return 0;
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
)";

constexpr const char* kBom = "\xEF\xBB\xBF";

struct File {
    const char* path;  // in the learner's folder
    std::string text;
    bool executable = false;
};

struct Row {
    const char* name;
    std::vector<File> files;
    const char* hand_in;  // the file handed in, or "" for the learner's folder
    int score;
    const char* verdict;             // as the CSV writes it
    std::vector<std::string> notes;  // pieces the row's note holds
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> all = {
        // A shell cannot end with 255 where its fork fails, and says so itself.
        {.name = "bash_line_in_a_sh_file",
         .files = {{.path = "orphan.sh", .text = std::string("#!/bin/bash\n") + kBashBody, .executable = true}},
         .hand_in = "orphan.sh",
         .score = 12,
         .verdict = "FAIL",
         .notes = {"run by bash"}},
        {.name = "bash_line_in_a_sh_file_in_a_folder",
         .files = {{.path = "orphan.sh", .text = std::string("#!/bin/bash\n") + kBashBody}},
         .hand_in = "",
         .score = 12,
         .verdict = "FAIL",
         .notes = {"run by bash"}},
        {.name = "python_with_u_flag",
         .files = {{.path = "orphan.py", .text = std::string("#!/usr/bin/python3 -u\n") + kUnflushedPython}},
         .hand_in = "orphan.py",
         .score = 14,
         .verdict = "PASS",
         .notes = {"run by python3 (its #! line: #!/usr/bin/python3 -u)"}},
        // Unflushed Python passes here either way: one that ends at once where
        // the line's flag did not reach it shows the flag does.
        {.name = "python_flag_reaches_the_interpreter",
         .files = {{.path = "orphan.py",
                    .text = std::string("#!/usr/bin/python3 -u\nimport sys\nif not sys.stdout.write_through:\n    "
                                        "sys.exit(3)\n") +
                            kUnflushedPython}},
         .hand_in = "orphan.py",
         .score = 14,
         .verdict = "PASS",
         .notes = {"run by python3 (its #! line: #!/usr/bin/python3 -u)"}},
        {.name = "python_through_env_split_with_u_flag",
         .files = {{.path = "orphan.py", .text = std::string("#!/usr/bin/env -S python3 -u\n") + kUnflushedPython}},
         .hand_in = "orphan.py",
         .score = 14,
         .verdict = "PASS",
         .notes = {"run by python3 (its #! line: #!/usr/bin/env -S python3 -u)"}},
        // The interpreter the line names is not here: the extension's runs it,
        // and sh fails the report too.
        {.name = "missing_interpreter_falls_back_to_the_extension",
         .files = {{.path = "orphan.sh", .text = std::string("#!/no/such/bash\n") + kBashBody}},
         .hand_in = "orphan.sh",
         .score = 11,
         .verdict = "FAIL",
         .notes = {"run by sh"}},
        {.name = "byte_order_mark_before_a_bash_line",
         .files = {{.path = "orphan.sh", .text = std::string(kBom) + "#!/bin/bash\n" + kBashBody}},
         .hand_in = "orphan.sh",
         .score = 12,
         .verdict = "FAIL",
         .notes = {"run by bash"}},
        {.name = "byte_order_mark_before_an_executable_script",
         .files = {{.path = "orphan_demo",
                    .text = std::string(kBom) + "#!/bin/bash\n" + kBashBody,
                    .executable = true}},
         .hand_in = "orphan_demo",
         .score = 12,
         .verdict = "FAIL",
         .notes = {}},
        {.name = "byte_order_mark_in_a_c_source",
         .files = {{.path = "orphan.c", .text = std::string(kBom) + kRightC}},
         .hand_in = "",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with cc -O2 -Wall -o orphan_demo orphan.c"}},
        {.name = "upper_case_C_is_cxx",
         .files = {{.path = "ORPHAN.C", .text = kRightCxx}},
         .hand_in = "ORPHAN.C",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with c++ -O2 -Wall -o orphan_demo ORPHAN.C"}},
        {.name = "upper_case_C_in_a_folder_is_cxx",
         .files = {{.path = "ORPHAN.C", .text = kRightCxx}},
         .hand_in = "",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with c++ -O2 -Wall -o orphan_demo ORPHAN.C"}},
        {.name = "c_plus_plus_is_cxx",
         .files = {{.path = "orphan.c++", .text = kRightCxx}},
         .hand_in = "",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with c++ -O2 -Wall -o orphan_demo orphan.c++"}},
        {.name = "lower_case_c_is_c",
         .files = {{.path = "orphan.c", .text = kRightC}},
         .hand_in = "orphan.c",
         .score = 14,
         .verdict = "PASS",
         .notes = {"built with cc -O2 -Wall -o orphan_demo orphan.c"}},
        {.name = "two_mains_in_c",
         .files = {{.path = "orphan.c", .text = kRightC}, {.path = "orphan_old.c", .text = kRightC}},
         .hand_in = "",
         .score = 0,
         .verdict = "does not build",
         .notes = {"more than one main: orphan.c and orphan_old.c; hand in one program: cc -O2 -Wall -o orphan_demo "
                   "orphan.c orphan_old.c exited 1:",
                   "multiple definition of `main'"}},
        {.name = "three_mains_in_cxx",
         .files = {{.path = "orphan.cpp", .text = kRightCxx},
                   {.path = "orphan_v2.cpp", .text = kRightCxx},
                   {.path = "orphan_old.cpp", .text = kRightCxx}},
         .hand_in = "",
         .score = 0,
         .verdict = "does not build",
         .notes = {"more than one main: orphan.cpp, orphan_old.cpp and orphan_v2.cpp; hand in one program",
                   "multiple definition of `main'"}},
    };
    return all;
}

class AsMade : public ::testing::TestWithParam<std::tuple<Row, checker::User>> {};

TEST_P(AsMade, HandInIsReadAsTheLearnerMadeIt)
{
    const auto& row = std::get<0>(GetParam());
    const checker::User user = std::get<1>(GetParam());
    if (!needs::met([&] { checker::can_run_as(user); })) {
        return;
    }
    const checker::OwnFolder class_folder("orphan_demo_as_made");
    const fs::path learner = class_folder.dir() / "learner";
    fs::create_directory(learner);
    for (const auto& file : row.files) {
        const fs::path at = learner / file.path;
        fs::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary) << file.text;
        fs::permissions(at, file.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    if (user == checker::User::Nobody) {
        fs::permissions(class_folder.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        checker::give_to_nobody(learner);
    }
    const harness::ReachableCopy checker_copy(ORPHAN_DEMO_CHECK_PATH);
    const fs::path hand_in = *row.hand_in == '\0' ? learner : learner / row.hand_in;
    // The runs take the caller's environment: a Python left unbuffered by it would hide a flag not honoured.
    auto env = harness::environment();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("PYTHONUNBUFFERED="); });
    const auto finished = harness::run_command(
        checker::as_user(user, {checker_copy.path(), "--jobs", "1", "--format", "csv", hand_in.string()}), env,
        checker::kClassBound);
    SCOPED_TRACE(finished.out + finished.err);
    const auto [line, fields] = checker::first_row_of(finished.out);
    ASSERT_EQ(fields.size(), 5U) << line;
    EXPECT_EQ(fields[1], std::to_string(row.score)) << line;
    EXPECT_EQ(fields[3], row.verdict) << line;
    for (const auto& note : row.notes) {
        EXPECT_THAT(line, HasSubstr(note));
    }
    EXPECT_EQ(checker::exit_status_of(finished), row.score == 14 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(HandInsAsMade, AsMade,
                         ::testing::Combine(::testing::ValuesIn(rows()),
                                            ::testing::Values(checker::User::Root, checker::User::Nobody)),
                         checker::name_as_user<Row>);

}  // namespace
