// SPDX-License-Identifier: MIT
// The verdict as people and graders read it. The model is plain data: a
// report a program (each check's result with its reasons), read by one
// function a format: a readable report, TAP version 13 (what prove reads),
// and Gradescope's results.json. A new format is one more function that
// reads the same structs.
#pragma once

#include "checks.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace check {

enum class Format { Text, Tap, Gradescope, Html };

// One operand's report. Every operand has one, in every format: one that
// is missing or cannot be started too, each check failed with the reason.
struct ProgramVerdict {
    std::string program;            // as the operand named it
    std::vector<Verdict> verdicts;  // one a check, in check_table()'s order
    std::chrono::duration<double> took{};
    // Its pipe run drawn as a timeline (an SVG), where that run was made and
    // a picture was asked for.
    std::optional<std::string> picture{};
};

// What a program's report comes to, as LTP sums up a test: PASS (every
// check passed, at least one ran), FAIL (the program's fault), NOT RUN
// HERE (the system forbade every check), ERROR (the checker's or its
// setup's fault: no grade at all).
enum class Overall { Pass, Fail, NotRunHere, Error };

Overall overall(const ProgramVerdict& program);
const char* name_of(Overall overall);

std::size_t count(const ProgramVerdict& program, Result result);

// What became of a student's hand-in before any check could judge it.
enum class Standing {
    Checked,       // run, after a build where it needed one
    Missing,       // a roster's name with nothing handed in, or a program not there
    DoesNotBuild,  // its build failed; the note holds the first errors
    NothingToRun,  // a folder with no program, source or script to run
    Error          // the checker could not get as far as judging it
};

// A student of a class, as every form names and judges them: the
// gradebook's row, and the report's.
struct Entry {
    std::string student;     // a submission folder's name, or the operand as given
    ProgramVerdict checked;  // its checks, where it was checked
    Standing standing = Standing::Checked;
    std::string note;       // why it was not judged, or what was built or run and which program was taken
    bool on_roster = true;  // false: a roster was given and does not name it
    // false: its program could not be started (a #! naming nothing to run),
    // so its checks failed with no run to judge; the note says why.
    bool started = true;
};

// One program's report, or a class's (`in_class`: each student named as
// the gradebook names them, and a summary table in the text form). A
// student with nothing to judge (missing, not built) is told once, not a
// check at a time.
std::string text_report(const std::vector<Entry>& entries, bool in_class);
std::string tap_report(const std::vector<Entry>& entries, bool in_class);
std::string gradescope_report(const std::vector<Entry>& entries, bool in_class);
// One page with everything in it, each program's picture too (html.cpp).
std::string html_report(const std::vector<Entry>& entries);

std::string report(const std::vector<Entry>& entries, Format format, bool in_class);

// "N of M programs passed": M the programs handed in, those missing named apart.
std::string passed_headline(const std::vector<Entry>& entries);

// The table of checks, as --list-checks prints it: a check a paragraph, its
// name, the runs it needs, the aspect it owns, where the docs explain it,
// what it measures and what each measure needs of the system, and what it
// holds.
std::string check_list();

// `text` as a JSON string, in double quotes.
std::string json_string(std::string_view text);

bool passed(const ProgramVerdict& program);

// A stream's lines made printable (clean.hpp) before they reach its own
// buffer, for as long as this lives: what the checker says on standard
// error names folders and quotes compilers, and the teacher's terminal
// must obey none of it. A line is written whole, from any thread.
class PrintableLines : public std::streambuf {
public:
    explicit PrintableLines(std::ostream& stream);
    PrintableLines(const PrintableLines&) = delete;
    PrintableLines& operator=(const PrintableLines&) = delete;
    PrintableLines(PrintableLines&&) = delete;
    PrintableLines& operator=(PrintableLines&&) = delete;
    ~PrintableLines() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;

private:
    void write_line();

    std::ostream& stream_;
    std::streambuf* to_;
    std::string line_;
    std::mutex writing_;
};

}  // namespace check
