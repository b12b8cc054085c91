#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gradescope's autograder zip and PrairieLearn's external grader, each run as
# its platform runs it: a container with no network, laid out as the
# platform documents, on Debian 11 (a C library older than the build's) and
# Debian 13 (a newer one). A right source gets full marks, a faulty one
# less, an empty submission 0, always in results.json that a JSON parser
# reads.
#   autograders_test.sh SOURCE_DIR GRADESCOPE_ZIP PRAIRIELEARN_DIR
# PRAIRIELEARN_DIR is the folder the prairielearn-grader target makes. The
# Debian images are made once with debian_image.sh and kept by a name that
# carries a hash of their packages, as the CI's are.
# Exit 0: passed; 1: failed, with the reason; 77: skipped, with the reason.
set -euo pipefail

source_dir=$(realpath "$1") zip=$(realpath "$2") prairielearn=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in podman mmdebstrap python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian package $tool)"; exit 77; }
done
if ((EUID != 0)) && ! { command -v newuidmap >/dev/null && grep -qE "^($(id -un)|$(id -u)):" /etc/subuid 2>/dev/null; }; then
    echo "SKIP: podman as a user needs newuidmap (Debian package uidmap) and a range of the user's in /etc/subuid"
    exit 77
fi
[[ -f $zip && -x $prairielearn/serverFilesCourse/orphan_demo_check/grade ]] ||
    fail "build the gradescope-autograder and prairielearn-grader targets first"

work=$(mktemp -d)
prefix="orphan-demo-grader-test-$$-"
cleanup() {
    local left
    mapfile -t left < <(podman ps --all --filter name="^$prefix" --format '{{.Names}}')
    ((${#left[@]} == 0)) || podman rm --force --time 0 "${left[@]}" >/dev/null
    # What the containers' root left in the mounted folders.
    rm -rf "$work"
}
trap cleanup EXIT

mapfile -t run_options < <(grep -v '^#' "$source_dir/tests/peers/run_options")
# podman's default runtime, crun, cannot start containers on this kind of
# machine; the platforms' containers are not privileged.
podman_run=(podman --runtime runc run --rm "${run_options[@]}")

packages=gcc,g++,make,perl,python3
image_of() {
    local name
    name=localhost/orphan-demo-grader:$1-$(sha256sum <<<"$1 $packages" | cut -c1-12)
    "$source_dir/tests/peers/debian_image.sh" "$name" "$1" "$packages" >&2 || fail "no image of Debian $1"
    echo "$name"
}

# The teacher's page gives the question's options as the build writes them.
python3 - "$source_dir/docs/teaching.md" "$prairielearn/externalGradingOptions.json" <<'EOF' ||
import json, re, sys
page, options = open(sys.argv[1]).read(), json.load(open(sys.argv[2]))
blocks = re.findall(r"```json\n(.*?)```", page, re.S)
shown = [json.loads("{" + b + "}") for b in blocks if "externalGradingOptions" in b]
sys.exit(0 if shown == [options] else f"the page shows {shown}, the build writes {options}")
EOF
    fail "docs/teaching.md's externalGradingOptions are not the build's"

# The zip as Gradescope unpacks it into /autograder/source.
mkdir "$work/gradescope"
(cd "$work/gradescope" && cmake -E tar xf "$zip")
for file in setup.sh run_autograder orphan_demo_check; do
    [[ -f $work/gradescope/$file ]] || fail "the zip has no $file at its top"
done
[[ -x $work/gradescope/run_autograder ]] || fail "run_autograder is not executable in the zip"

# Each submission a folder of the student's files.
declare -A submission=(
    [right]=tests/check/independent/orphan_write.c
    [faulty]=tests/check/faulty/line_end_after_5.cpp
    [empty]=""
)
for case in "${!submission[@]}"; do
    mkdir -p "$work/submissions/$case"
    [[ -z ${submission[$case]} ]] || cp "$source_dir/${submission[$case]}" "$work/submissions/$case/"
done

# Gradescope: the image is made with setup.sh, run_autograder copied to
# /autograder; each submission is then a fresh container, run from
# /autograder.
gradescope() {
    local image=$1 case=$2 results=$3
    mkdir -p "$results"
    "${podman_run[@]}" --name "$prefix$RANDOM$RANDOM" \
        -v "$work/gradescope:/autograder/source" \
        -v "$work/submissions/$case:/autograder/submission:ro" \
        -v "$results:/autograder/results" \
        "$image" bash -ec 'cp /autograder/source/run_autograder /autograder/run_autograder
            bash /autograder/source/setup.sh
            cd /autograder && ./run_autograder' >"$results/stdout" 2>&1 || true
}

# PrairieLearn: the course's serverFilesCourse folder in /grade, the
# student's files in /grade/student, the entry point run as given in the
# question's externalGradingOptions.
prairielearn() {
    local image=$1 case=$2 results=$3 entrypoint
    mkdir -p "$results"
    entrypoint=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["externalGradingOptions"]["entrypoint"])' \
        "$prairielearn/externalGradingOptions.json")
    "${podman_run[@]}" --name "$prefix$RANDOM$RANDOM" \
        -v "$prairielearn/serverFilesCourse:/grade/serverFilesCourse:ro" \
        -v "$work/submissions/$case:/grade/student:ro" \
        -v "$results:/grade/results" \
        "$image" "$entrypoint" >"$results/stdout" 2>&1 || true
}

# Judges RESULTS (a results.json) of PLATFORM for CASE; prints why not.
judge() {
    python3 - "$@" <<'EOF'
import json, sys
platform, case, path = sys.argv[1:]
try:
    with open(path) as f:
        r = json.load(f)
except (OSError, ValueError) as e:
    sys.exit(f"no results.json that JSON reads: {e}")
if platform == "gradescope":
    tests = r["tests"]
    got, full = r["score"], sum(t["max_score"] for t in tests)
    for t in tests:
        assert {"name", "score", "max_score", "output"} <= t.keys(), t
else:
    if case == "empty":
        if r["gradable"] is not False or not r["message"]:
            sys.exit(f"an empty submission is not gradable, with the reason: {r}")
        got, full = r["score"], 1
    else:
        if r["gradable"] is not True:
            sys.exit(f"gradable is not true: {r.get('message')}")
        tests = r["tests"]
        for t in tests:
            assert {"name", "points", "max_points", "output"} <= t.keys(), t
        got, full = r["score"], 1
        if not 0 <= got <= 1:
            sys.exit(f"score {got} is not from 0 to 1")
verdict = {"right": got == full and full > 0, "faulty": 0 < got < full, "empty": got == 0}[case]
print(f"{platform} {case}: {got} of {full}")
sys.exit(0 if verdict else f"{case} submission scored {got} of {full}: {json.dumps(r)[:2000]}")
EOF
}

failed=0
for suite in bullseye trixie; do
    image=$(image_of "$suite")
    pids=()
    for case in right faulty empty; do
        gradescope "$image" "$case" "$work/results/$suite/gradescope/$case" &
        pids+=($!)
        prairielearn "$image" "$case" "$work/results/$suite/prairielearn/$case" &
        pids+=($!)
    done
    wait "${pids[@]}"
    for platform in gradescope prairielearn; do
        for case in right faulty empty; do
            results=$work/results/$suite/$platform/$case
            if out=$(judge "$platform" "$case" "$results/results.json" 2>&1); then
                echo "Debian $suite: $out"
            else
                echo "FAIL: Debian $suite, $platform, the $case submission: $out; the container's output:" >&2
                sed 's/^/    /' "$results/stdout" >&2
                failed=1
            fi
        done
    done
done
((failed == 0)) || exit 1
echo "Gradescope's zip and PrairieLearn's grader judged each submission as expected on Debian 11 and 13"

# Every faulty program's source, through each platform's own script, fails
# there the checks the checker fails it on this machine: none passes there
# what fails here. The race decides line_end_moved's texts on a file and a
# terminal, wherever it runs.
mapfile -t faulty < <(cd "$source_dir/tests/check/faulty" && ls -- *.cpp)
for source in "${faulty[@]}"; do
    mkdir -p "$work/faulty/${source%.cpp}"
    cp "$source_dir/tests/check/faulty/$source" "$work/faulty/${source%.cpp}/"
done
"$work/gradescope/orphan_demo_check" --format csv --jobs 16 "$work/faulty"/* >"$work/host.csv" 2>"$work/host.err" || true
image=$(image_of trixie)
running=0
for dir in "$work/faulty"/*; do
    name=$(basename "$dir")
    cp -r "$dir" "$work/submissions/$name"
    gradescope "$image" "$name" "$work/results/faulty/gradescope/$name" &
    prairielearn "$image" "$name" "$work/results/faulty/prairielearn/$name" &
    running=$((running + 2))
    if ((running >= 8)); then
        wait
        running=0
    fi
done
wait
python3 - "$work" <<'EOF' || fail "a faulty program got on a grading platform another verdict than on this machine"
import csv, json, os, sys
work = sys.argv[1]
raced = {"line_end_moved": {"texts-on-file", "texts-on-terminal"}}
# A parent that loops takes processor time, which a loaded machine can
# stretch past a run's bound: only its own check is held to the same.
busy = {"parent_spins": "caller-goes-on", "parent_busy_0_8s": "caller-goes-on"}
# A pause off by less than a second is excused by what its processes waited
# for a processor, which each place's load decides.
for name in ("pause_late", "pause_5_2s", "pause_4_8s"):
    raced[name] = {"pause"}
host = {}
with open(os.path.join(work, "host.csv"), newline="") as f:
    for row in csv.DictReader(f):
        if row.get("student") and row.get("failed_checks") is not None:
            host[os.path.basename(row["student"])] = set(row["failed_checks"].split())
wrong = []
for name, failed_here in sorted(host.items()):
    for platform in ("gradescope", "prairielearn"):
        path = os.path.join(work, "results", "faulty", platform, name, "results.json")
        try:
            with open(path) as f:
                r = json.load(f)
        except (OSError, ValueError) as e:
            wrong.append(f"{name} on {platform}: no results.json ({e})")
            continue
        if platform == "gradescope":
            failed_there = {t["name"] for t in r["tests"] if t["max_score"] > 0 and t["score"] < t["max_score"]}
        else:
            failed_there = {t["name"] for t in r.get("tests", []) if t["max_points"] > 0 and t["points"] < t["max_points"]}
        skip = raced.get(name, set())
        if name in busy:
            failed_here, failed_there = failed_here & {busy[name]}, failed_there & {busy[name]}
        if failed_here - skip != failed_there - skip:
            wrong.append(f"{name} on {platform}: fails {sorted(failed_there)}, here {sorted(failed_here)}")
print(f"{len(host)} faulty programs, each through Gradescope's and PrairieLearn's scripts on Debian 13")
if not host:
    wrong.append("no faulty program was checked on this machine")
for w in wrong:
    print(w, file=sys.stderr)
sys.exit(1 if wrong else 0)
EOF
echo "Every faulty program failed through both platforms' scripts the checks it fails on this machine"
