// SPDX-License-Identifier: MIT
// The checker's advice in the learner's own language: each row a small
// program in one language with one fault (tests/check/languages), the check
// it fails (or passes with a note), what that check's reason advises in that
// language, and the advice of another language it must not give. Every hint
// of every language is some row's, and a shell program that reads its
// parent's ID as its hint says passes the adopter check. A row whose
// interpreter is not installed is skipped, with the reason.

#include "command.hpp"
#include "harness.hpp"
#include "needs.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kBound = std::chrono::seconds(60);

// Where the advice is shown: a failed check's reason, or a note of a check
// that passed.
enum class Shown { Failing, InANote };

struct Hint {
    const char* program;      // in tests/check/languages
    const char* needs;        // the interpreter or compiler it is run or built with
    const char* check;        // the check it fails, or passes with a note
    const char* advises;      // in that check's reason
    const char* not_advised;  // another language's advice, or a question that does not fit
    std::vector<std::string> options = {};
    Shown shown = Shown::Failing;
};

void PrintTo(const Hint& hint, std::ostream* out)
{
    *out << hint.program << " " << hint.check;
}

// The indented lines under `header` ("FAIL check", "ok   check") in the
// text report, if it is there.
std::string lines_under(const std::string& report, const std::string& header)
{
    std::istringstream lines(report);
    std::string reason;
    bool under = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(" ")) {
            under = line == header;
        } else if (under) {
            reason += line + "\n";
        }
    }
    return reason;
}

std::string header_of(Shown shown, const std::string& check)
{
    return (shown == Shown::Failing ? "FAIL " : "ok   ") + check;
}

void need_installed(const std::string& name)
{
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        if (::access((dir + name).c_str(), X_OK) == 0) {
            return;
        }
    }
    throw harness::PlatformForbids(name + " is not installed here");
}

harness::Finished check_program(const char* program, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {ORPHAN_DEMO_CHECK_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(std::string(ORPHAN_DEMO_SOURCE_DIR) + "/tests/check/languages/" + program);
    return harness::run_command(argv, harness::environment(), kBound);
}

class AdviceInItsLanguage : public ::testing::TestWithParam<Hint> {};

TEST_P(AdviceInItsLanguage, ReasonAdvisesInTheProgramsLanguage)
{
    const Hint& hint = GetParam();
    if (!needs::met([&] { need_installed(hint.needs); })) {
        return;
    }
    const auto done = check_program(hint.program, hint.options);
    const std::string header = header_of(hint.shown, hint.check);
    const std::string reason = lines_under(done.out, header);
    ASSERT_FALSE(reason.empty()) << "no \"" << header << "\" with a reason under it:\n" << done.out << done.err;
    EXPECT_THAT(reason, HasSubstr(hint.advises));
    EXPECT_THAT(reason, Not(HasSubstr(hint.not_advised)));
}

// A program right but for what its language forbids, written as a hint
// advises: the check that gives the hint passes it.
struct Followed {
    const char* program;  // in tests/check/languages
    const char* needs;
    const char* check;  // the check whose hint it follows
};

void PrintTo(const Followed& followed, std::ostream* out)
{
    *out << followed.program << " " << followed.check;
}

class AdviceFollowed : public ::testing::TestWithParam<Followed> {};

TEST_P(AdviceFollowed, PassesTheCheckThatGaveIt)
{
    const Followed& followed = GetParam();
    if (!needs::met([&] { need_installed(followed.needs); })) {
        return;
    }
    const auto done = check_program(followed.program, {});
    EXPECT_THAT(done.out, HasSubstr("\nok   " + std::string(followed.check) + "\n")) << done.err;
}

INSTANTIATE_TEST_SUITE_P(Languages, AdviceFollowed,
                         ::testing::Values(Followed{.program = "orphan.bash", .needs = "bash", .check = "adopter"},
                                           Followed{.program = "orphan.zsh", .needs = "zsh", .check = "adopter"},
                                           Followed{.program = "orphan.sh", .needs = "sh", .check = "adopter"}));

INSTANTIATE_TEST_SUITE_P(
    Languages, AdviceInItsLanguage,
    ::testing::Values(
        Hint{.program = "child_exit.c",
             .needs = "cc",
             .check = "pause",
             .advises = "_exit(), which throws away what stdout holds unflushed? fflush(stdout) before it",
             .not_advised = "std::cout"},
        Hint{.program = "child_exit.cpp",
             .needs = "c++",
             .check = "pause",
             .advises = "std::cout << std::flush before it",
             .not_advised = "fflush(stdout) (C)"},
        Hint{.program = "parent_waits.py",
             .needs = "python3",
             .check = "caller-goes-on",
             .advises = "(os.wait(), os.waitpid()), sleep (time.sleep) or read a pipe the child holds open? A "
                        "multiprocessing.Process is joined by its parent as the parent exits: split with os.fork()",
             .not_advised = "(wait, waitpid"},
        Hint{.program = "line_end_at_the_end.py",
             .needs = "python3",
             .check = "no-final-line-end",
             .advises = "write the last text with print(..., end=\"\")",
             .not_advised = "printf"},
        Hint{.program = "unflushed_before_split.py",
             .needs = "python3",
             .check = "nothing-twice",
             .advises = "asks for the flush before the split: sys.stdout.flush()",
             .not_advised = "fflush",
             .options = {"--require-flush"}},
        Hint{.program = "child_os_exit.py",
             .needs = "python3",
             .check = "pause",
             .advises = "os._exit(), which throws away what sys.stdout holds unflushed? sys.stdout.flush() before it",
             .not_advised = "fflush"},
        Hint{.program = "ppid_early.rb",
             .needs = "ruby",
             .check = "adopter",
             .advises = "was Process.ppid read before the pause?",
             .not_advised = "getppid()"},
        Hint{.program = "ppid_early.rb",
             .needs = "ruby",
             .check = "failed-split",
             .advises = "Ruby's fork retries a split that fails with EAGAIN itself, for ever, and never returns to "
                        "the program; write it in C, C++, Python or Perl",
             .not_advised = "does it retry the split?"},
        Hint{.program = "orphan.sh",
             .needs = "sh",
             .check = "failed-split",
             .advises = "write it in C, C++, Python or Perl, which can",
             .not_advised = "retries"},
        Hint{.program = "orphan.bash",
             .needs = "bash",
             .check = "failed-split",
             .advises = "bash retries a failed fork itself (fork: retry: ...), then ends the script with its own "
                        "error, and gives its script no way to end with 255 at the split; write it in C, C++, "
                        "Python or Perl",
             .not_advised = "does it retry the split?"},
        Hint{.program = "orphan.zsh",
             .needs = "zsh",
             .check = "failed-split",
             .advises = "zsh writes its own error (fork failed: ...) and ends the script with status 1",
             .not_advised = "retries"},
        // flush: message 3 held until the report is allowed, with a note.
        Hint{.program = "held_message_3.c",
             .needs = "cc",
             .check = "pause",
             .advises = "at once: fflush(stdout)\n",
             .not_advised = "std::cout",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.cpp",
             .needs = "c++",
             .check = "pause",
             .advises = "at once: std::cout << std::flush (fflush(stdout) where it writes with printf)",
             .not_advised = "fflush(stdout) in C",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.py",
             .needs = "python3",
             .check = "pause",
             .advises = "at once: sys.stdout.flush(), or print(..., flush=True)",
             .not_advised = "STDOUT->flush()",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.pl",
             .needs = "perl",
             .check = "pause",
             .advises = "at once: STDOUT->flush(), or $| = 1 at the start",
             .not_advised = "$stdout.flush",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.rb",
             .needs = "ruby",
             .check = "pause",
             .advises = "at once: $stdout.flush, or $stdout.sync = true at the start",
             .not_advised = "STDOUT->flush()",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.sh",
             .needs = "sh",
             .check = "pause",
             .advises = "a shell writes each echo and printf at once: write message 3 before the pause",
             .not_advised = "fflush",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.bash",
             .needs = "bash",
             .check = "pause",
             .advises = "a shell writes each echo and printf at once: write message 3 before the pause",
             .not_advised = "fflush",
             .shown = Shown::InANote},
        Hint{.program = "held_message_3.zsh",
             .needs = "zsh",
             .check = "pause",
             .advises = "a shell writes each echo and printf at once: write message 3 before the pause",
             .not_advised = "fflush",
             .shown = Shown::InANote},
        // flush, where a course asks for it before the split.
        Hint{.program = "unflushed_before_split.c",
             .needs = "cc",
             .check = "nothing-twice",
             .advises = "asks for the flush before the split: fflush(stdout)\n",
             .not_advised = "std::cout",
             .options = {"--require-flush"}},
        Hint{.program = "unflushed_before_split.cpp",
             .needs = "c++",
             .check = "nothing-twice",
             .advises = "asks for the flush before the split: std::cout << std::flush",
             .not_advised = "fflush(stdout) in C",
             .options = {"--require-flush"}},
        // twice: where the split flushes itself, texts twice are written twice.
        Hint{.program = "written_twice.pl",
             .needs = "perl",
             .check = "nothing-twice",
             .advises = "perl flushes STDOUT itself at each fork, so the child inherits nothing unflushed: is the text "
                        "written twice?",
             .not_advised = "asks for the flush before the split",
             .options = {"--require-flush"}},
        Hint{.program = "written_twice.rb",
             .needs = "ruby",
             .check = "nothing-twice",
             .advises = "Ruby's fork flushes $stdout itself, so the child inherits nothing unflushed: is the text "
                        "written twice?",
             .not_advised = "asks for the flush before the split",
             .options = {"--require-flush"}},
        Hint{.program = "written_twice.sh",
             .needs = "sh",
             .check = "nothing-twice",
             .advises = "a shell writes each echo and printf at once: is the text written twice?",
             .not_advised = "asks for the flush before the split",
             .options = {"--require-flush"}},
        Hint{.program = "written_twice.bash",
             .needs = "bash",
             .check = "nothing-twice",
             .advises = "a shell writes each echo and printf at once: is the text written twice?",
             .not_advised = "asks for the flush before the split",
             .options = {"--require-flush"}},
        Hint{.program = "written_twice.zsh",
             .needs = "zsh",
             .check = "nothing-twice",
             .advises = "a shell writes each echo and printf at once: is the text written twice?",
             .not_advised = "asks for the flush before the split",
             .options = {"--require-flush"}},
        // sleep.
        Hint{.program = "child_spins.c",
             .needs = "cc",
             .check = "pause",
             .advises = "off the processor: sleep(5), from <unistd.h>\n",
             .not_advised = "std::this_thread"},
        Hint{
            .program = "child_spins.cpp",
            .needs = "c++",
            .check = "pause",
            .advises =
                "off the processor: sleep(5), from <unistd.h>, or std::this_thread::sleep_for(std::chrono::seconds(5))",
            .not_advised = "time.sleep"},
        Hint{.program = "child_spins.py",
             .needs = "python3",
             .check = "pause",
             .advises = "off the processor: time.sleep(5)\n",
             .not_advised = "<unistd.h>"},
        Hint{.program = "child_spins.pl",
             .needs = "perl",
             .check = "pause",
             .advises = "off the processor: sleep 5\n",
             .not_advised = "time.sleep"},
        Hint{.program = "child_spins.rb",
             .needs = "ruby",
             .check = "pause",
             .advises = "off the processor: sleep 5\n",
             .not_advised = "time.sleep"},
        Hint{.program = "child_spins.sh",
             .needs = "sh",
             .check = "pause",
             .advises = "off the processor: sleep 5\n",
             .not_advised = "time.sleep"},
        Hint{.program = "child_spins.bash",
             .needs = "bash",
             .check = "pause",
             .advises = "off the processor: sleep 5\n",
             .not_advised = "time.sleep"},
        Hint{.program = "child_spins.zsh",
             .needs = "zsh",
             .check = "pause",
             .advises = "off the processor: sleep 5\n",
             .not_advised = "time.sleep"},
        // waits (Python's above).
        Hint{.program = "parent_waits.c",
             .needs = "cc",
             .check = "caller-goes-on",
             .advises = "does the parent wait for its child (wait, waitpid, vfork)",
             .not_advised = "os.waitpid"},
        Hint{.program = "parent_waits.cpp",
             .needs = "c++",
             .check = "caller-goes-on",
             .advises = "does the parent wait for its child (wait, waitpid, vfork)",
             .not_advised = "os.waitpid"},
        Hint{
            .program = "parent_waits.pl",
            .needs = "perl",
            .check = "caller-goes-on",
            .advises = "does the parent wait for its child (wait, waitpid), sleep or read a pipe the child holds open?",
            .not_advised = "vfork"},
        Hint{.program = "parent_waits.rb",
             .needs = "ruby",
             .check = "caller-goes-on",
             .advises = "does the parent wait for its child (Process.wait, Process.waitpid, Process.waitall)",
             .not_advised = "os.wait"},
        Hint{.program = "parent_waits.sh",
             .needs = "sh",
             .check = "caller-goes-on",
             .advises = "does the script wait for its child (wait, or the child not put in the background with &), "
                        "sleep or read?",
             .not_advised = "vfork"},
        Hint{.program = "parent_waits.bash",
             .needs = "bash",
             .check = "caller-goes-on",
             .advises = "does the script wait for its child (wait, or the child not put in the background with &), "
                        "sleep or read?",
             .not_advised = "vfork"},
        Hint{.program = "parent_waits.zsh",
             .needs = "zsh",
             .check = "caller-goes-on",
             .advises = "does the script wait for its child (wait, or the child not put in the background with &), "
                        "sleep or read?",
             .not_advised = "vfork"},
        // exit_255 (Ruby's and the shells' above).
        Hint{.program = "exit_1_at_failed_split.c",
             .needs = "cc",
             .check = "failed-split",
             .advises =
                 "exited 1: a fork() that returns -1 ends the program with exit(-1), which the caller sees as 255",
             .not_advised = "sys.exit(255)"},
        Hint{.program = "exit_1_at_failed_split.cpp",
             .needs = "c++",
             .check = "failed-split",
             .advises =
                 "exited 1: a fork() that returns -1 ends the program with exit(-1), which the caller sees as 255",
             .not_advised = "sys.exit(255)"},
        Hint{.program = "exit_1_at_failed_split.py",
             .needs = "python3",
             .check = "failed-split",
             .advises = "exited 1: os.fork() raises OSError when the split fails: catch it and end with sys.exit(255) "
                        "(or os._exit(255) after sys.stdout.flush())",
             .not_advised = "fork() that returns -1"},
        Hint{.program = "exit_1_at_failed_split.pl",
             .needs = "perl",
             .check = "failed-split",
             .advises = "exited 1: fork returns undef when the split fails: exit(255) then",
             .not_advised = "OSError"},
        // still_there: Ruby, sh, bash and zsh cannot retry, and are not asked.
        Hint{.program = "retries_split.c",
             .needs = "cc",
             .check = "failed-split",
             .advises = "does it retry the split? a fork() that returns -1",
             .not_advised = "a Ruby program cannot"},
        Hint{.program = "retries_split.cpp",
             .needs = "c++",
             .check = "failed-split",
             .advises = "does it retry the split? a fork() that returns -1",
             .not_advised = "a Ruby program cannot"},
        Hint{.program = "retries_split.py",
             .needs = "python3",
             .check = "failed-split",
             .advises = "does it retry the split? os.fork() raises OSError",
             .not_advised = "fork() that returns -1"},
        Hint{.program = "retries_split.pl",
             .needs = "perl",
             .check = "failed-split",
             .advises = "does it retry the split? fork returns undef",
             .not_advised = "OSError"},
        // no_line_end (Python's above; C and C++ have none).
        Hint{.program = "line_end_at_the_end.pl",
             .needs = "perl",
             .check = "no-final-line-end",
             .advises = "write the last text with print with no \"\\n\" after the text",
             .not_advised = "not puts"},
        Hint{.program = "line_end_at_the_end.rb",
             .needs = "ruby",
             .check = "no-final-line-end",
             .advises = "write the last text with print or $stdout.write, not puts",
             .not_advised = "print(..., end=\"\""},
        Hint{.program = "line_end_at_the_end.sh",
             .needs = "sh",
             .check = "no-final-line-end",
             .advises = "write the last text with printf '%s' with no \\n, not echo",
             .not_advised = "echo -n"},
        Hint{.program = "line_end_at_the_end.bash",
             .needs = "bash",
             .check = "no-final-line-end",
             .advises = "write the last text with printf '%s', or echo -n, with no \\n",
             .not_advised = "print -n"},
        Hint{.program = "line_end_at_the_end.zsh",
             .needs = "zsh",
             .check = "no-final-line-end",
             .advises = "write the last text with print -n or printf '%s', with no \\n",
             .not_advised = "echo -n"},
        // parent_id (Ruby's above).
        Hint{.program = "ppid_early.c",
             .needs = "cc",
             .check = "adopter",
             .advises = "before the report: was getppid() read before the pause?",
             .not_advised = "os.getppid()"},
        Hint{.program = "ppid_early.cpp",
             .needs = "c++",
             .check = "adopter",
             .advises = "before the report: was getppid() read before the pause?",
             .not_advised = "os.getppid()"},
        Hint{.program = "ppid_early.py",
             .needs = "python3",
             .check = "adopter",
             .advises = "before the report: was os.getppid() read before the pause?",
             .not_advised = "was getppid() read"},
        Hint{.program = "ppid_early.pl",
             .needs = "perl",
             .check = "adopter",
             .advises = "before the report: was getppid read before the pause?",
             .not_advised = "Process.ppid"},
        Hint{.program = "ppid_early.sh",
             .needs = "sh",
             .check = "adopter",
             .advises = "read it after the pause, as sh -c 'ps -o ppid= -p $PPID' does",
             .not_advised = "$BASHPID"},
        Hint{.program = "ppid_early.bash",
             .needs = "bash",
             .check = "adopter",
             .advises = "read it after the pause with ps -o ppid= -p $me, me=$BASHPID taken in the child first",
             .not_advised = "sysparams"},
        Hint{.program = "ppid_early.zsh",
             .needs = "zsh",
             .check = "adopter",
             .advises = "read it after the pause with ps -o ppid= -p $me, me=$sysparams[pid] taken in the child first "
                        "(zmodload zsh/system",
             .not_advised = "$BASHPID"},
        // thrown_away (C's, C++'s and Python's above; the shells have none).
        Hint{.program = "child_posix_exit.pl",
             .needs = "perl",
             .check = "pause",
             .advises = "does it end with POSIX::_exit, which throws away what STDOUT holds unflushed? STDOUT->flush() "
                        "before it, or exit 0",
             .not_advised = "os._exit()"},
        Hint{.program = "child_exit_bang.rb",
             .needs = "ruby",
             .check = "pause",
             .advises = "does it end with exit!, which throws away what $stdout holds unflushed? $stdout.flush before "
                        "it, or exit",
             .not_advised = "POSIX::_exit"}));

}  // namespace
