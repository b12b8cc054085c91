// SPDX-License-Identifier: MIT
#include "lineup.hpp"

#include "command.hpp"
#include "system_calls.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>

namespace bench {
namespace {

// A freshly built binary's pages are dirty in the page cache until written
// back, and would count as the process's own dirty memory.
void write_back(const std::string& path)
{
    // Read access is enough, because fsync flushes the file's dirty pages no matter which process
    // wrote them.
    const harness::Fd file(harness::check(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open"));
    harness::check(::fsync(file.get()), "fsync");
}

// A Program's floor starts as its own address, and returning p may move it to another object, so
// the constructor sets every floor again once the rows are in place.
Program program(std::string label, std::vector<std::string> argv, Measured measured, std::string missing = {})
{
    Program p;
    p.label = std::move(label);
    p.argv = std::move(argv);
    p.measured = measured;
    p.missing = std::move(missing);
    return p;
}

}  // namespace

// The first directory of PATH with an executable of this name wins; an empty string means that
// none has one. With PATH unset, /usr/bin and then /bin are tried.
std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir;
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

Lineup::Lineup(const std::string& demo_path)
    : demo(program("orphan_demo", {demo_path}, Measured::ParentAndOrphan)),
      floor(program("floor", {ORPHAN_DEMO_FLOOR}, Measured::ParentAndOrphan)),
      floor_writes(program("floor, writes", {ORPHAN_DEMO_FLOOR_WRITES}, Measured::ParentAndOrphan)),
      demo_static(program("orphan_demo, static", {ORPHAN_DEMO_STATIC_PATH}, Measured::ParentAndOrphan)),
      floor_static(program("floor, static", {ORPHAN_DEMO_FLOOR_STATIC}, Measured::ParentAndOrphan)),
      shell(program("sh script", {}, Measured::Parent, "/bin/sh is missing")),
      python(program("Python script", {}, Measured::Parent, "no python3 on PATH"))
{
    // Assigned after the rows, whose own `floor` points at themselves.
    for (Program* p : all()) {
        p->floor = p;
    }
    demo.floor = shell.floor = python.floor = floor_writes.floor = &floor;
    demo.writes_floor = shell.writes_floor = python.writes_floor = floor_writes.writes_floor = &floor_writes;
    // The static build is compared with the static floor alone, and its writes_floor stays null.
    // The two plain floors keep pointing at themselves.
    demo_static.floor = &floor_static;
    for (const Program* p : with_orphans()) {
        write_back(p->argv[0]);
    }
    if (::access("/bin/sh", X_OK) == 0) {
        shell.argv = {"/bin/sh", ORPHAN_DEMO_PEER_SH};
    }
    if (const std::string py = find_on_path("python3"); !py.empty()) {
        // A version manager's shim is a script itself: time the interpreter.
        const auto found = harness::run_command({py, "-c", "import sys; print(sys.executable)"}, harness::environment(),
                                                std::chrono::seconds(30));
        // The path ends at the first newline; where there is none, find gives npos and substr
        // keeps the whole output. Empty output falls back to the path found on PATH.
        const std::string real = found.out.substr(0, found.out.find('\n'));
        python.argv = {real.empty() ? py : real, ORPHAN_DEMO_PEER_PY};
    }
}

// The pointers lead to this object's own members, so they hold only while the Lineup lives, and
// figures added through them land in its rows.
std::vector<Program*> Lineup::all()
{
    return {&demo, &floor_writes, &floor, &demo_static, &floor_static, &shell, &python};
}

std::vector<Program*> Lineup::with_orphans()
{
    const auto every = all();
    std::vector<Program*> measured;
    std::ranges::copy_if(every, std::back_inserter(measured),
                         [](const Program* p) { return p->measured == Measured::ParentAndOrphan; });
    return measured;
}

}  // namespace bench
