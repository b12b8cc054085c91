// SPDX-License-Identifier: MIT
// The forms a course's own tools import, each a pure function of a class's
// entries: a gradebook's CSV, JUnit XML (as GitLab, Jenkins, CodeGrade and
// CI test-report actions read it), PrairieLearn's external grader results,
// and the class's summary. Every student named has an entry, judged or not.
#pragma once

#include "clean.hpp"
#include "report.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// The forms here, beside the report's own.
enum class Form { Csv, Junit, PrairieLearn };

// PASS, FAIL, ERROR, missing, does not build or nothing to run.
std::string verdict_of(const Entry& entry);

// Whether its checks were run on its program.
bool judged(const Entry& entry);

// Its score as the gradebook writes it (checks passed, checks judged),
// where it has one.
struct Score {
    std::size_t ok;
    std::size_t max;
};
std::optional<Score> score_of(const Entry& entry);

// The checks it failed, where they judged it.
std::vector<std::string> failed_checks(const Entry& entry);

// The gradebook's note, one line: whether the roster names it, why it was
// not judged or could not be started, what its build chose.
std::string note_of(const Entry& entry);

// What was built or run of a judged hand-in, and which program was taken
// and why, on one line, as every form tells it; nothing for one that was
// not judged, whose note says why it was not.
std::string how_taken(const Entry& entry);

// What an entry that was not judged lacked, as a test's name: handed-in,
// builds, has-a-program or judged.
const char* lacked_by(const Entry& entry);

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
