// SPDX-License-Identifier: MIT
// The programs the benchmark sets side by side: orphan_demo, the floors it
// is measured against (built with the same flags), their static builds, and
// two peers a user could write instead, a shell and a Python script.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Which of a program's processes the benchmark takes figures of.
enum class Measured {
    Parent,           // a peer: its child is another interpreter, no like for like
    ParentAndOrphan,  // also the orphan's memory in its sleep and its CPU time
};

struct Program {
    std::string label;
    std::vector<std::string> argv;  // empty: not available here
    std::string missing;            // why, when not available
    Measured measured = Measured::Parent;
    const Program* floor = this;            // what its figures are set against
    const Program* writes_floor = nullptr;  // the same output in plain writes, where it compares

    // The figures, one for each launch or run; empty where none was taken.
    std::vector<double> parent_ms;
    std::vector<double> dirty_kb;
    std::vector<double> child_cpu_ms;
};

class Lineup {
public:
    // `demo`: the orphan_demo to measure, the build's own unless a copy is named.
    explicit Lineup(const std::string& demo_path);
    Lineup(const Lineup&) = delete;
    Lineup& operator=(const Lineup&) = delete;
    Lineup(Lineup&&) = delete;
    Lineup& operator=(Lineup&&) = delete;
    ~Lineup() = default;

    [[nodiscard]] std::vector<Program*> all();
    [[nodiscard]] std::vector<Program*> with_orphans();

    Program demo, floor, floor_writes, demo_static, floor_static, shell, python;
};

std::string find_on_path(const std::string& name);

}  // namespace bench
