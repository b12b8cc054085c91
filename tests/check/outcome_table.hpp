// SPDX-License-Identifier: MIT
// What a program or a student comes to, in every form that says it: the
// table the manual page's PROGRAM OUTCOMES states, which the report's forms
// and the built checker's exit statuses are held to.
#pragma once

#include <vector>

namespace outcomes {

struct ProgramForms {
    const char* outcome;
    const char* csv;           // its verdict, and whether it is scored
    const char* report;        // what a class's text, TAP and HTML reports say of it
    const char* prairielearn;  // "gradable" or "not gradable"
    const char* exit;          // the checker's exit status for it alone
};

inline const std::vector<ProgramForms>& program_forms()
{
    static const std::vector<ProgramForms> all = {
        {.outcome = "PASS",
         .csv = "PASS, scored",
         .report = "PASS, a line a check",
         .prairielearn = "gradable",
         .exit = "0"},
        {.outcome = "FAIL",
         .csv = "FAIL, scored",
         .report = "FAIL, a line a check",
         .prairielearn = "gradable",
         .exit = "1"},
        {.outcome = "NOT RUN HERE",
         .csv = "NOT RUN HERE, no score",
         .report = "NOT RUN HERE, a line a check",
         .prairielearn = "not gradable",
         .exit = "3"},
        {.outcome = "ERROR",
         .csv = "ERROR, no score",
         .report = "ERROR, a line a check, the reason in the note",
         .prairielearn = "not gradable",
         .exit = "3"},
        {.outcome = "missing",
         .csv = "missing, scored 0",
         .report = "missing, told once",
         .prairielearn = "not gradable",
         .exit = "1"},
        {.outcome = "does not build",
         .csv = "does not build, scored 0",
         .report = "does not build, its output told once",
         .prairielearn = "not gradable",
         .exit = "1"},
        {.outcome = "not on the roster",
         .csv = "as its checks, noted not on the roster",
         .report = "as its checks, marked not on the roster",
         .prairielearn = "as its checks",
         .exit = "as its checks"},
    };
    return all;
}

}  // namespace outcomes
