// SPDX-License-Identifier: MIT
// The forms a course's own tools import, each a pure function of a class's
// entries: a gradebook's CSV, JUnit XML (as GitLab, Jenkins, CodeGrade and
// CI test-report actions read it), PrairieLearn's external grader results,
// and the class's summary. Every student named has an entry, judged or not.
#pragma once

#include "clean.hpp"
#include "report.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace check {

// The forms here, beside the report's own.
enum class Form { Csv, Junit, PrairieLearn };

// What became of a student's hand-in before any check could judge it.
enum class Standing {
    Checked,       // run, after a build where it needed one
    Missing,       // a roster's name with nothing handed in
    DoesNotBuild,  // its build failed; the note holds the first errors
    NothingToRun,  // a folder with no program, source or script to run
    Error          // the checker could not get as far as judging it
};

struct Entry {
    std::string student;     // a submission folder's name, or the operand as given
    ProgramVerdict checked;  // its checks, where it was checked
    Standing standing = Standing::Checked;
    std::string note;       // why it was not judged, or what its build chose
    bool on_roster = true;  // false: a roster was given and does not name it
};

// PASS, FAIL, ERROR, missing, does not build or nothing to run.
std::string verdict_of(const Entry& entry);

// `student,score,max_score,verdict,failed_checks,note`, a row a student.
std::string csv_of(const std::vector<Entry>& entries);

// A testsuite a student, a testcase a check.
std::string junit_of(const std::vector<Entry>& entries);

// One student's results.json; for a class, a JSON array of them, each with
// its "student".
std::string prairielearn_of(const std::vector<Entry>& entries, bool in_class);

// The class in `form`.
std::string written_in(Form form, const std::vector<Entry>& entries, bool in_class);

// Each check and how many failed it, and who could not be judged.
std::string summary_of(const std::vector<Entry>& entries);

// `text`, clean, as a JSON string in double quotes: UTF-8 kept as it is.
std::string json_text(std::string_view text);

}  // namespace check
