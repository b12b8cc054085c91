// SPDX-License-Identifier: MIT
// Measures what orphan_demo costs, side by side in one run, against floors
// built with the same flags and two peers a user could write instead (see
// lineup.hpp), and what many copies started at once cost as a class grows;
// then judges every figure against its target, and exits 1 naming each
// target missed, or each figure it could not take.
//
// The benchmark is the child subreaper of everything it starts and ends each
// orphan as soon as its figure is taken, so it leaves no process behind.
//
//   orphan_demo_bench [--program PATH] [LAUNCHES]
//     LAUNCHES of each program (default 300); PATH: a copy of orphan_demo
//     to measure in place of the build's own.
#include "lineup.hpp"
#include "measurements.hpp"
#include "report.hpp"

#include "harness.hpp"
#include "process.hpp"

#include <pwd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultLaunches = 300;
constexpr int kPauseRuns = 5;
// The first uid from here on with no account and no process, so that only
// the class counts against that user's limit on processes.
constexpr uid_t kFirstClassUser = 64190;
constexpr uid_t kLastClassUser = 65533;  // 65534 is nobody, whom others share

uid_t unused_user()
{
    std::set<uid_t> running;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:")) {
                running.insert(static_cast<uid_t>(std::stoul(line.substr(4))));
                break;
            }
        }
    }
    for (uid_t uid = kFirstClassUser; uid <= kLastClassUser; ++uid) {
        passwd entry{};
        passwd* account = nullptr;
        std::array<char, 4096> strings{};
        if (::getpwuid_r(uid, &entry, strings.data(), strings.size(), &account) == 0 && account == nullptr &&
            !running.contains(uid)) {
            return uid;
        }
    }
    throw std::runtime_error("every uid from " + std::to_string(kFirstClassUser) + " to " +
                             std::to_string(kLastClassUser) + " has an account or a process");
}
constexpr std::array<std::size_t, 4> kClassSizes = {1, 10, 100, 1000};

int usage()
{
    (void)std::fprintf(stderr,
                       "usage: orphan_demo_bench [--program PATH] [LAUNCHES], LAUNCHES a whole number from 1\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string demo = ORPHAN_DEMO_PATH;
    int launches = kDefaultLaunches;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--program" && i + 1 < args.size()) {
            demo = args[++i];
        } else {
            char* end = nullptr;
            const long number = std::strtol(args[i].c_str(), &end, 10);
            if (number < 1 || *end != '\0' || number > 1'000'000) {
                return usage();
            }
            launches = static_cast<int>(number);
        }
    }
    try {
        const harness::Subreaper adopting;
        std::vector<std::string> faults;
        bench::Lineup lineup(demo);
        const auto programs = lineup.all();
        bench::measure_launches(programs, launches, faults);
        bench::measure_orphans(programs, faults);
        const auto pause = bench::measure_pause(demo, kPauseRuns, faults);
        // The class's user may not reach the build tree.
        const harness::ReachableCopy class_demo(demo);
        const uid_t class_user = unused_user();
        std::vector<bench::Class> classes(kClassSizes.size());
        std::ranges::transform(kClassSizes, classes.begin(), [&](std::size_t copies) {
            return bench::measure_class(class_demo.path(), copies, class_user, faults);
        });

        bench::print_table(programs, launches);
        bench::print_pause(pause);
        bench::print_classes(classes);
        auto missed = bench::judge(lineup, pause, classes);
        std::ranges::transform(faults, std::back_inserter(missed),
                               [](const std::string& fault) { return "a figure not taken: " + fault; });
        if (missed.empty()) {
            std::printf("\nevery target met\n");
            return 0;
        }
        (void)std::fprintf(stderr, "\norphan_demo_bench: %zu missed:\n", missed.size());
        for (const auto& m : missed) {
            (void)std::fprintf(stderr, "  %s\n", m.c_str());
        }
        return 1;
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "orphan_demo_bench: %s\n", e.what());
        return 1;
    }
}
