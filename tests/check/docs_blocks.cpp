// SPDX-License-Identifier: MIT
#include "docs_blocks.hpp"

#include "checker.hpp"
#include "command.hpp"
#include "harness.hpp"
#include "messages.hpp"
#include "system_calls.hpp"

#include <array>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace docs_blocks {
namespace {

namespace fs = std::filesystem;

struct Placed {
    const char* from;
    const char* to;
};

#define LEARNERS ORPHAN_DEMO_SOURCE_DIR "/tests/check/"

// What the docs' folder holds, and where each piece comes from.
constexpr std::array kLayout = {
    Placed{.from = ORPHAN_DEMO_PATH, .to = "build/orphan_demo"},
    Placed{.from = ORPHAN_DEMO_CHECK_PATH, .to = "build/orphan_demo_check"},
    Placed{.from = ORPHAN_DEMO_CHECK_PYTHON_VERSION, .to = "orphan.py"},
    Placed{.from = ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT, .to = "mine"},
    Placed{.from = ORPHAN_DEMO_PATH, .to = "submissions/ada/orphan_demo"},
    Placed{.from = ORPHAN_DEMO_CHECK_C_VERSION, .to = "submissions/ben/orphan_demo"},
    Placed{.from = ORPHAN_DEMO_CHECK_LINE_END_AFTER_PARENT, .to = "submissions/cy/orphan_demo"},
    // A learning system's download: a folder a student, as each handed it in.
    Placed{.from = LEARNERS "independent/orphan_write.c", .to = "export/ada/orphan.c"},
    Placed{.from = LEARNERS "independent/orphan.py", .to = "export/ben/orphan.py"},
    Placed{.from = LEARNERS "faulty/line_end_after_5.cpp", .to = "export/cy/orphan_demo.cpp"},
    Placed{.from = LEARNERS "independent/orphan_write.c", .to = "export/dan/main.c"},
    Placed{.from = LEARNERS "handed_in/Makefile.learner", .to = "export/dan/Makefile"},
    Placed{.from = LEARNERS "handed_in/does_not_build.c", .to = "export/eve/orphan.c"},
};

constexpr const char* kRoster = "# Operating systems, group 2\nada\nben\ncy\ndan\neve\ngus\n";

constexpr auto kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

// The note a class's run writes first where its runs have no CPU control
// group of their own (a user without root under cgroup v1, say): the
// machine's, not the session's, and named in the teacher's page's prose.
std::string without_machine_note(const std::string& text)
{
    static const std::regex note("^orphan_demo_check: no CPU control group a run here \\([^\n]*\\n");
    return std::regex_replace(text, note, "", std::regex_constants::format_first_only);
}

// The note of a pause checked again alone, which comes only where the
// machine was loaded as the program ran.
std::string without_load_notes(const std::string& text)
{
    static const std::regex note("\n +checked again alone: [^\n]*");
    return std::regex_replace(text, note, "");
}

bool is_fence(const std::string& line)
{
    return line.starts_with("```");
}

}  // namespace

Folder::Folder() : dir_(harness::make_temporary_folder("orphan_demo_docs"))
{
    for (const auto& placed : kLayout) {
        fs::create_directories((dir_ / placed.to).parent_path());
        fs::copy_file(placed.from, dir_ / placed.to);
    }
    std::ofstream(dir_ / "roster.txt") << kRoster;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        if (entry.is_directory()) {
            fs::permissions(entry.path(), kReachable);
        }
    }
    fs::permissions(dir_, kReachable);
}

Folder::~Folder()
{
    checker::end_left_from(dir_.string());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string Folder::typed(const std::string& command) const
{
    auto env = harness::environment();
    for (auto& variable : env) {
        if (variable.starts_with("PATH=")) {
            variable = "PATH=" + (dir_ / "build").string() + ":" + variable.substr(5);
        }
    }
    const auto finished = harness::run_command({"bash", "-c", "cd " + dir_.string() + " && " + command + " 2>&1"}, env,
                                               checker::kClassBound);
    return without_load_notes(without_machine_note(finished.out));
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<Marked> marked_in(const std::vector<std::string>& lines)
{
    std::vector<Marked> marked;
    const std::string opening = kMarkerOpening;
    const std::string closing = kMarkerClosing;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& line = lines[i];
        if (!line.starts_with(opening) || !line.ends_with(closing) || !is_fence(lines[i + 1])) {
            continue;
        }
        Marked m{.command = line.substr(opening.size(), line.size() - opening.size() - closing.size()),
                 .block = "",
                 .first_line = i + 2,
                 .line_count = 0};
        for (i += 2; i < lines.size() && !is_fence(lines[i]); ++i) {
            m.block += (m.line_count++ == 0 ? "" : "\n") + lines[i];
        }
        marked.push_back(std::move(m));
    }
    return marked;
}

std::string block_of(const std::string& command, const std::string& written)
{
    auto output = written;
    while (output.ends_with('\n')) {
        output.pop_back();
    }
    return "$ " + command + "\n" + (output.empty() ? "" : output + "\n") + "$ ";
}

std::string masked(const std::string& block)
{
    // The report's words as the JUnit form escapes them too.
    static const std::regex pid(
        "(" + messages::as_pattern(messages::kCurrentPidOpening) + "|" +
        std::regex_replace(messages::as_pattern(messages::kReportWords), std::regex("'"), "(?:'|&apos;)") + ")[0-9]+");
    static const std::regex folder(messages::as_pattern(harness::temporary_dir()) +
                                   "/orphan_demo[a-z_]*\\.[A-Za-z0-9]{6}");
    // Every number with a decimal point that the checker or prove writes
    // is a time in seconds; prove also writes its wall-clock time whole,
    // and pads its times to their width, which a loaded machine changes.
    static const std::regex seconds("[0-9]+\\.[0-9]+");
    static const std::regex wallclock(" *[0-9]+ wallclock secs");
    static const std::regex padded_times(R"re(\(( *T (usr|sys|cusr|csys) +\+?)+ *= *T CPU\))re");
    // The child's message and the parent's race, so a "seen" of the output
    // may show either first: the parent's is put first.
    static const std::regex race("(" + messages::as_pattern(messages::kSleeping) + ")(" +
                                 messages::as_pattern(messages::kParentDone) + R"((\\+n)?))");
    static const std::regex trailing("[ \t]+(\n|$)");
    auto text = std::regex_replace(block, trailing, "$1");
    text = std::regex_replace(text, pid, "$1PID");
    text = std::regex_replace(text, folder, "TMP");
    text = std::regex_replace(text, seconds, "T");
    text = std::regex_replace(text, wallclock, " T wallclock secs");
    text = std::regex_replace(text, padded_times, "(T CPU)");
    return std::regex_replace(text, race, "$2$1");
}

}  // namespace docs_blocks
