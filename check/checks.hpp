// SPDX-License-Identifier: MIT
// The checks that hold a program to orphan_demo's behaviour: the runs they
// judge, what each run is launched with, and the verdict on each check.
// Each check owns one aspect, so that one fault fails one check: where a
// run shows a fault another check owns, the check leaves it to that one.
#pragma once

#include "contain.hpp"
#include "harness.hpp"
#include "program.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// The runs of the program that the checks judge, all made side by side.
enum class RunKind {
    Pipe,           // standard output a pipe, under a subreaper whose PID is not 1
    File,           // a regular file
    Terminal,       // a pseudo-terminal of the checker's own
    FailedSplit,    // every split failing with EAGAIN
    StoppedParent,  // the parent held at its split until the report has come
    WithArguments,  // with arguments it should ignore
    // The parent held at its split for a second, so that a child that reads
    // its parent's ID before the pause reads the parent's, whatever the race.
    BriefHold,
    // Started by a process that is not its adopter: in a PID namespace whose
    // first process adopts, or, with no namespace, under a subreaper above
    // the process that starts it.
    InitAdopts,
    StdinHeld,  // standard input a pipe with a line in it, held open
};
constexpr std::size_t kRunKinds = 9;

const char* name_of(RunKind kind);

// The arguments of the run that has them.
std::vector<std::string> ignored_arguments();

// How each run is launched: its output, its fault or hold, its bound.
harness::Launch launch_for(RunKind kind, const std::string& program, const std::vector<std::string>& args);

// What one run came to, as the sandbox reports it.
using RunResult = harness::RunResult;

using Runs = std::array<RunResult, kRunKinds>;

// LTP's results: TPASS, TFAIL, TCONF (the system forbids it) and TBROK (the
// checker or its setup broke, which is never the program's fault).
enum class Result { Ok, Fail, NotRunHere, Error };

struct Verdict {
    const char* name;
    Result result = Result::Ok;
    // For a FAIL: what was expected, what was seen, where the docs explain
    // it; for a check not run here: why; for an ok: what was left out of it,
    // if anything, and why.
    std::vector<std::string> reasons;
    // Failed on a time that a busy machine puts off (a pause off by less
    // than a second), so one more run may tell the program's fault from the load.
    bool late = false;
};

// A check, as the report, the manual page and the tests know it: one row.
struct CheckInfo {
    const char* name;            // never changes: graders key on it
    std::vector<RunKind> needs;  // the runs it judges
    const char* aspect;          // what it owns; no other check fails for it
    const char* see;             // where the docs explain it
    const char* manual;          // what it holds, as the manual page says it
    // What it measures, and what each measure needs of the system: where a
    // measure is refused, the check judges by the others or is not run here.
    const char* measures;
};

// Every check, in the order they are reported.
const std::vector<CheckInfo>& check_table();

// The checks' names, in the order they are reported.
const std::vector<const char*>& check_names();

// Which runs a check needs, so a run that is not made here marks the checks.
std::vector<RunKind> runs_needed_by(std::string_view check);

// What the checks are told beside the runs: the program's language, for
// hints that fit it, and what a course asks beyond the program's own rules.
struct Judging {
    Language language = Language::CorCxx;
    // Buffering is the implementer's choice; a course that teaches the
    // flush before the split can ask for it, and then the lines the child
    // inherited unflushed fail nothing-twice.
    bool require_flush = false;
};

std::vector<Verdict> judge(const Runs& runs, const Judging& judging = {});

// What is wrong with a run whose every split failed, as failed-split says
// it, or nothing: messages 1 and 2 only (as `kind` shows them), status 255,
// no child. The tests of orphan_demo hold it to the same.
// Its texts are read as the texts' checks read them: a garbled one is theirs.
std::optional<std::vector<std::string>> failed_split_fault(const harness::Outcome& run, harness::Stdout kind,
                                                           Language language = Language::CorCxx);

// How a program in `language` ends with status 255 where its split fails.
std::string exit_255_in(Language language);

// The output cut into orphan_demo's five texts, as far as it holds them.
// Each is recognised tolerantly (spaces, case, dots, a padded ID, CR LF, a
// line end moved), so that a text fault costs the texts' checks alone and
// the checks of the structure still find the message it garbles.
enum class Text { CurrentPid, Splitting, Sleeping, Report, ParentDone, Other };
struct Piece {
    Text text;
    std::string bytes;
    std::optional<long> number;  // the ID in message 1 or 4
    bool exact = true;           // the text byte for byte, as printf's format gives it
    std::size_t end = 0;         // where it ends in the output
};
std::vector<Piece> pieces_of(std::string_view out);

// The text as the program must write it, with `number` where it has one.
std::string exact_text(Text text, std::optional<long> number);

// `bytes` as a C string literal shows them, in double quotes.
std::string as_literal(std::string_view bytes);

}  // namespace check
