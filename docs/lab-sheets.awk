# SPDX-License-Identifier: MIT
# The forms of the lab sheet, made from docs/lab.md, the teacher's sheet:
#   awk -v form=student -f docs/lab-sheets.awk docs/lab.md    the same without
#       the part for the teacher and without the answers;
#   awk -v form=worksheet -f docs/lab-sheets.awk docs/lab.md  each exercise's
#       question with room for the student's answer, to hand in.
# An exercise is a heading "## N. Title" with its "**Question.**" paragraph;
# its answer runs from "**Answer.**" to the next heading.

function emit(line) {
    # One empty line where parts were left out between two kept ones.
    if (line == "") {
        if (!blank && printed) blank = 1
        return
    }
    if (blank) print ""
    blank = 0
    print line
    printed = 1
}

BEGIN {
    if (form != "student" && form != "worksheet") {
        print "lab-sheets.awk: form must be student or worksheet" > "/dev/stderr"
        exit 2
    }
    note = "<!-- Made from lab.md by lab-sheets.awk (cmake --build BUILD --target lab-sheets); edit lab.md. -->"
}

/^```/ { fenced = !fenced }

!fenced && /^## / {
    section = ($0 ~ /^## For the teacher/) ? "teacher" : ($0 ~ /^## [0-9]+\. /) ? "exercise" : "other"
    part = ""
}

!fenced && /^\*\*Answer\.\*\*/ { part = "answer" }
!fenced && /^\*\*Question\.\*\*/ { part = "question" }
!fenced && /^\*\*Run\*\*/ { part = "run" }

form == "student" {
    if (NR == 1) {
        emit($0); emit(""); emit(note); next
    }
    if (section == "teacher" || part == "answer") next
    emit($0)
    next
}

form == "worksheet" {
    if (NR == 1) {
        title = $0
        sub(/^# Lab sheet:/, "# Worksheet:", title)
        emit(title); emit(""); emit(note); emit("")
        emit("Name: ______________________________ Date: ______________")
        emit("")
        emit("For each exercise of the lab sheet, write in a few lines what you saw")
        emit("and why it happens.")
        next
    }
    if (section != "exercise") next
    # Each exercise in a block of its own, which a page does not split.
    if (/^## /) { emit(""); emit("<div class=\"exercise\">"); emit(""); emit($0); emit(""); next }
    if (part != "question") next
    if ($0 == "") {
        room()
        part = "done"
        next
    }
    emit($0)
}

function room() {
    emit(""); emit("<div class=\"answer\"></div>"); emit(""); emit("</div>")
}

END {
    # A question that is the exercise's last paragraph still gets its room.
    if (form == "worksheet" && part == "question") room()
}
