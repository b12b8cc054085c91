# SPDX-License-Identifier: MIT
# The program's texts for the shell scripts (the packaging test, .ci/run,
# .ci/debian-releases), read from texts/messages.hpp, which spells them
# once for the tests and the benchmark. Sourced from bash; sets
# current_pid_opening, splitting, sleeping, report_opening, report_words and
# parent_done, and defines is_a_run. Turns on extglob, which it needs.
shopt -s extglob

messages_hpp="$(dirname "${BASH_SOURCE[0]}")/../texts/messages.hpp"

# Sets VARIABLE to the text of the C++ string literal NAME, its \n a line end.
text_of() {
    local literal
    literal=$(sed -n "s/^constexpr const char\\* $1 = \"\\(.*\\)\";\$/\\1/p" "$messages_hpp")
    [[ -n $literal ]] || { echo "texts.sh: no $1 in $messages_hpp" >&2; return 1; }
    printf -v "$2" '%b' "$literal"
}
text_of kCurrentPidOpening current_pid_opening
text_of kSplitting splitting
text_of kSleeping sleeping
text_of kReportOpening report_opening
text_of kParentDone parent_done
report_words=${report_opening#$'\n'}

# Whether OUT is the output of a whole run whose report names ADOPTER (a
# number, or "any"): message 1 may show any PID, and the child's
# announcement and the parent's message race, so either order.
is_a_run() {
    local shown=${1//"$current_pid_opening"+([0-9])/"${current_pid_opening}PID"} adopter=$2
    if [[ $adopter == any ]]; then
        shown=${shown//"$report_opening"+([0-9])/"${report_opening}PID"}
        adopter=PID
    fi
    local opening=${current_pid_opening}PID$'\n'$splitting report=$report_opening$adopter
    [[ $shown == "$opening$sleeping$parent_done$report" || $shown == "$opening$parent_done$sleeping$report" ]]
}
