// SPDX-License-Identifier: MIT
// The sessions of orphan_demo_check that the README, the teacher's page and
// the lab sheet show, typed into bash as shown, in a folder laid out as the
// docs describe it: the build in build/, a learner's own version beside it,
// a class's submissions in submissions/NAME/, and a learning system's download
// in export/NAME/ with its roster. Proved here: each block
// is what that command writes (numbers aside: process IDs, seconds), and
// each document shows the sessions it must.

#include "checker.hpp"
#include "command.hpp"
#include "docs/terminal_sessions.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "runs.hpp"
#include "system_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder as the docs lay it out, that every user can reach (the checker,
// run as root, runs what it checks as a user of its own). Removed when it
// goes.
class DocsFolder {
public:
    DocsFolder() : dir_(harness::make_temporary_folder("orphan_demo_docs"))
    {
        place(ORPHAN_DEMO_PATH, "build/orphan_demo");
        place(ORPHAN_DEMO_CHECK_PATH, "build/orphan_demo_check");
        place(ORPHAN_DEMO_CHECK_PYTHON_VERSION, "orphan.py");
        place(ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT, "mine");
        place(ORPHAN_DEMO_PATH, "submissions/ada/orphan_demo");
        place(ORPHAN_DEMO_CHECK_C_VERSION, "submissions/ben/orphan_demo");
        place(ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT, "submissions/cy/orphan_demo");
        // A learning system's download: a folder a student, as each handed it in.
        const std::string learners = ORPHAN_DEMO_SOURCE_DIR "/tests/check/";
        place(learners + "independent/orphan_write.c", "export/ada/orphan.c");
        place(learners + "independent/orphan.py", "export/ben/orphan.py");
        place(learners + "faulty/line_end_after_5.cpp", "export/cy/orphan_demo.cpp");
        place(learners + "independent/orphan_write.c", "export/dan/main.c");
        place(learners + "handed_in/Makefile.learner", "export/dan/Makefile");
        place(learners + "handed_in/does_not_build.c", "export/eve/orphan.c");
        std::ofstream(dir_ / "roster.txt") << "# Operating systems, group 2\nada\nben\ncy\ndan\neve\ngus\n";
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (entry.is_directory()) {
                fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
            }
        }
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    DocsFolder(const DocsFolder&) = delete;
    DocsFolder& operator=(const DocsFolder&) = delete;
    DocsFolder(DocsFolder&&) = delete;
    DocsFolder& operator=(DocsFolder&&) = delete;
    ~DocsFolder()
    {
        checker::end_left_from(dir_.string());
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // What bash writes, standard error with standard output as a terminal
    // shows both, for `command` typed here with the build on the PATH.
    [[nodiscard]] std::string typed(const std::string& command) const
    {
        auto env = harness::environment();
        for (auto& variable : env) {
            if (variable.starts_with("PATH=")) {
                variable = "PATH=" + (dir_ / "build").string() + ":" + variable.substr(5);
            }
        }
        const auto finished = harness::run_command({"bash", "-c", "cd " + dir_.string() + " && " + command + " 2>&1"},
                                                   env, checker::kBound);
        return finished.out;
    }

private:
    void place(const std::string& from, const std::string& to)
    {
        fs::create_directories((dir_ / to).parent_path());
        fs::copy_file(from, dir_ / to);
    }

    fs::path dir_;
};

// The note a class's run writes first where its runs have no CPU control
// group of their own (a user without root under cgroup v1, say): the machine's,
// not the session's, and named in the teacher's page's prose.
std::string without_machine_note(const std::string& text)
{
    static const std::regex note("^orphan_demo_check: no CPU control group a run here \\([^\n]*\\n");
    return std::regex_replace(text, note, "", std::regex_constants::format_first_only);
}

// The note of a pause checked again alone, which comes only where the
// machine was loaded as the program ran: the docs show an idle one's.
std::string without_load_notes(const std::string& text)
{
    static const std::regex note("\n +checked again alone: [^\n]*");
    return std::regex_replace(text, note, "");
}

// Numbers as "N": process IDs and seconds differ from run to run. The
// child's message and the parent's race, so a "seen" of the output may show
// either first: the parent's is put first.
std::string without_numbers(const std::string& text)
{
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    static const std::regex race("(" + messages::as_pattern(messages::kSleeping) + ")(" +
                                 messages::as_pattern(messages::kParentDone) + R"((\\+n)?))");
    // prove pads its times to their width, which a loaded machine changes.
    static const std::regex padded_times(R"re(\(( *N (usr|sys|cusr|csys) +\+?)+ *= *N CPU\))re");
    auto numbered = std::regex_replace(sessions::without_trailing_blanks(text), number, "N");
    numbered = std::regex_replace(numbered, padded_times, "(N CPU)");
    return std::regex_replace(numbered, race, "$2$1");
}

struct Document {
    const char* name;
    const char* path;
    // The commands it must show, each the opening line of a block.
    std::vector<std::string> must_show;
};

void PrintTo(const Document& document, std::ostream* os)
{
    *os << document.path;
}

class CheckerInTheDocs : public ::testing::TestWithParam<Document> {};

TEST_P(CheckerInTheDocs, EachSessionIsWhatTheCommandWrites)
{
    std::vector<sessions::Shown> shown;
    for (auto& s : sessions::sessions_in_markdown(GetParam().path)) {
        if (sessions::shows_the_checker(s)) {
            shown.push_back(std::move(s));
        }
    }
    for (const auto& command : GetParam().must_show) {
        EXPECT_TRUE(std::ranges::any_of(
            shown, [&](const sessions::Shown& s) { return s.block.substr(0, s.block.find('\n')) == "$ " + command; }))
            << "no session opening with \"$ " << command << "\"";
    }
    const DocsFolder folder;
    for (const auto& s : shown) {
        const auto end_of_line = s.block.find('\n');
        const auto command = s.block.substr(2, end_of_line - 2);
        // The prompt that comes back closes the block.
        auto expected = sessions::without_trailing_blanks(
            end_of_line == std::string::npos ? std::string() : s.block.substr(end_of_line + 1));
        if (expected.ends_with("$")) {
            expected.pop_back();
        }
        auto written = without_load_notes(without_machine_note(folder.typed(command)));
        while (expected.ends_with('\n')) {
            expected.pop_back();
        }
        while (written.ends_with('\n')) {
            written.pop_back();
        }
        EXPECT_EQ(without_numbers(expected), without_numbers(written))
            << "the block of \"" << command << "\" should be what it writes:\n"
            << written;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CheckerInTheDocs,
    ::testing::Values(Document{.name = "Readme",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/README.md",
                               .must_show = {"orphan_demo_check build/orphan_demo"}},
                      Document{.name = "TeachersPage",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/teaching.md",
                               .must_show = {"orphan_demo_check --jobs 8 submissions/*/orphan_demo",
                                             "orphan_demo_check --jobs 8 --roster roster.txt --format csv export/*",
                                             "orphan_demo_check --format junit export/cy",
                                             "orphan_demo_check --format prairielearn export/eve",
                                             "prove --exec 'orphan_demo_check --format tap' submissions/*/orphan_demo",
                                             "orphan_demo_check --format gradescope submissions/cy/orphan_demo"}},
                      Document{.name = "LabSheet",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab.md",
                               .must_show = {"orphan_demo_check ./mine"}},
                      Document{.name = "StudentsSheet",
                               .path = ORPHAN_DEMO_SOURCE_DIR "/docs/lab-student.md",
                               .must_show = {"orphan_demo_check ./mine"}}),
    runs::name_of_row<Document>);

}  // namespace
