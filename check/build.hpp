// SPDX-License-Identifier: MIT
// A program handed in as it was written: an executable, a script run by
// the interpreter its extension names, a C or C++ source built with the
// system's cc or c++, or a submission folder built with its Makefile (or
// holding one of those). Every build is the learner's code at work (a
// Makefile runs anything), so it runs contained and bounded in time, in a
// copy of the hand-in in a folder of the checker's own.
#pragma once

#include "formats.hpp"
#include "program.hpp"
#include "roster.hpp"
#include "sandbox.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace check {

// The fixed flags, as the manual page gives them.
inline const std::vector<std::string>& c_flags()
{
    static const std::vector<std::string> flags = {"-O2", "-Wall"};
    return flags;
}

// A build ends within this of its start, whatever the Makefile does.
constexpr auto kBuildBound = std::chrono::seconds(60);
// The CPU time of all the build's processes together, and of each.
constexpr int kBuildCpuSeconds = 30;
// The memory of all the build's processes together: its control group's,
// or else what the worker sees them hold; and, with no group, the address
// space of each, above that, for one that grows faster than it is watched.
constexpr std::size_t kBuildMemory = std::size_t{1024} * 1024 * 1024;
constexpr std::size_t kBuildAddressSpace = std::size_t{2048} * 1024 * 1024;
// What the report shows of a build's output: its first lines, cut at a line's end.
constexpr std::size_t kBuildLogLines = 40;
constexpr std::size_t kBuildLogBytes = std::size_t{8} * 1024;

// Where a hand-in stands once it is ready to run, or why it is not.
struct Prepared {
    Standing standing = Standing::Checked;
    std::string program;  // Checked: the absolute path to run
    std::string note;     // what was built and how, which program was taken, or why none
    // Run as root, the group the program's runs have, which alone may read its bench.
    std::optional<gid_t> group{};
    // The language of the source it was built from, where one compiler built it.
    std::optional<Language> built_from = std::nullopt;
};

// The checker's own folder for the copies and their builds, a bench each,
// which only that hand-in's build and runs may reach (as root they are
// other users'); it goes with everything in it when this goes.
class Workshop {
public:
    Workshop();
    Workshop(const Workshop&) = delete;
    Workshop& operator=(const Workshop&) = delete;
    ~Workshop();

    // A new empty folder in it, for hand-in `n`.
    [[nodiscard]] std::string bench_for(std::size_t n) const;

private:
    std::string dir_;
};

// The start of a build's output, as the report shows it: at most
// kBuildLogLines lines and kBuildLogBytes bytes, with how much was left out.
std::string first_of_log(const std::string& log);

// Whether `operand` needs anything done before it runs: a source, a script
// without its interpreter, a folder. An executable file as it is needs
// nothing but its copy.
bool needs_preparing(const std::string& operand);

// Makes a program of hand-in `operand` (a path) on `bench`: takes it in
// (intake.hpp), and builds it where it is a source or a folder to build.
Prepared prepare(const std::string& operand, const std::string& bench, const Containment& containment, std::size_t n);

// Prepares each of `operands` (paths), up to `jobs` at once.
std::vector<Prepared> prepare_all(const std::vector<std::string>& operands, const Workshop& workshop,
                                  const Containment& containment, std::size_t jobs);

// A class's hand-ins made ready: each its entry (a standing and a note),
// the name the report gives it, and, where it is ready, the program to run.
struct HandIn {
    Entry entry;
    std::string shown;             // the operand as given, or the student's name where nothing came
    std::string program;           // an absolute path, where the entry's standing is Checked
    std::optional<gid_t> group{};  // as Prepared's
    std::optional<Language> built_from = std::nullopt;
};

// The hand-ins as they are, where nothing may be run (nor built): those to
// build or wrap have no program.
std::vector<HandIn> unbuilt(const std::vector<Submission>& submissions,
                            const std::function<std::string(const std::string&)>& found);

// `found` gives the path of an operand that is a program as it is; that
// is taken in too, and run as its copy.
std::vector<HandIn> hand_ins(const std::vector<Submission>& submissions, const Workshop& workshop,
                             const Containment& containment, std::size_t jobs,
                             const std::function<std::string(const std::string&)>& found);

}  // namespace check
