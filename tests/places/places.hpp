// SPDX-License-Identifier: MIT
// Where the program runs, once: a row for each place, with how it is
// started, what message 1 shows, whether the report comes and whom it
// names, why, the remedy, and the real parts that prove it. The table of
// docs/where-it-runs.md is made from this list (the where-it-runs target),
// and each test of a way of starting takes its rows from here. A new place
// is one row, in places.cpp; a new way of starting, one kind below and the
// test that runs it (CONTRIBUTING.md, "Adding a place").
#pragma once

#include "engine.hpp"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace places {

using harness::Engine;

// Whether the report comes, and the adopter it names.
enum class Report {
    Never,
    WithOne,                  // process 1 of the PID namespace the child is in
    WithTheNearestSubreaper,  // the nearest child subreaper, or 1: here the test process
    WithTheUserManager,       // systemd --user, the subreaper of a user's units
    WithTheAdopterAboveSshd,  // whatever adopts above sshd: here the test process
};

// What a run's report is, from the adopter it names (none where it never
// came): `subreaper` is the test process, the nearest subreaper of the run,
// which the row calls `nearest`. An adopter no row names is no Report.
constexpr std::optional<Report> report_seen(std::optional<pid_t> adopter, pid_t subreaper,
                                            Report nearest = Report::WithTheNearestSubreaper)
{
    if (!adopter) {
        return Report::Never;
    }
    if (*adopter == 1) {
        return Report::WithOne;
    }
    if (*adopter == subreaper) {
        return nearest;
    }
    return std::nullopt;
}

// What message 1 shows.
enum class FirstPid {
    Its,      // the PID of the program as started
    One,      // 1: the program is process 1 of a PID namespace
    Another,  // a PID of the container's namespace other than 1
    OfHost,   // a PID of the host's namespace, in a container that shares it
};

// Where a test ran the program, as it knows from what it started: message 1
// is read against the row's `.first` there.
enum class Ran {
    AsStarted,            // in no container's PID namespace: the host's, or a systemd machine's
    InItsOwnNamespace,    // a container's own PID namespace
    InTheHostsNamespace,  // a container that shares the host's
};

// What message 1 showing `shown` is, where the program ran so.
constexpr FirstPid first_seen(pid_t shown, Ran ran)
{
    if (shown == 1) {
        return FirstPid::One;
    }
    switch (ran) {
    case Ran::InItsOwnNamespace:
        return FirstPid::Another;
    case Ran::InTheHostsNamespace:
        return FirstPid::OfHost;
    case Ran::AsStarted:
        break;
    }
    return FirstPid::Its;
}

// What the child leaves in a container once its pause is over.
enum class Leftover { Nothing, Zombie };

// How the child ends.
enum class Orphan { LivesOut, KilledBySighup };

// Where the report is written.
enum class Output { Terminal, NohupOut };

// What a line typed into a shell needs beyond the shell on its terminal; a
// suite runs the lines whose needs it has.
enum class Needs { Terminal, Sudo, Sshd };
constexpr std::array<std::string_view, 3> kNeedsNames = {"Terminal", "Sudo", "Sshd"};

// Lines typed into bash on a terminal (tmux), one after the other, as a
// learner types them. In an ssh row HOST is the lab server, and the
// program the lines name is the one installed there.
struct TypedIntoShell {
    static constexpr std::string_view kKind = "TypedIntoShell";
    std::vector<std::string> lines;
    Needs needs;
    Orphan orphan;
    Output output = Output::Terminal;
};

// ENGINE run RUN_OPTIONS OPTIONS IMAGE COMMAND; the caller reads the output.
struct EngineRun {
    static constexpr std::string_view kKind = "EngineRun";
    std::vector<std::string> options{};
    std::vector<std::string> command{};
};

// ENGINE exec CONTAINER orphan_demo, into a container run with OPTIONS whose
// process 1 is busybox `sleep`, which reaps nothing.
struct EngineExec {
    static constexpr std::string_view kKind = "EngineExec";
    std::vector<std::string> options{};
    Leftover left;
};

// A shell on a terminal in a container, the program typed into it: the
// shell the entry point (ENGINE run -it --entrypoint sh), or exec'd into a
// container run with OPTIONS whose process 1 sleeps (ENGINE exec -it).
enum class Into { Run, Exec };
struct TypedIntoContainer {
    static constexpr std::string_view kKind = "TypedIntoContainer";
    Into into;
    std::vector<std::string> options{};
    Leftover left;
};

// systemd-run OPTIONS orphan_demo, in systemd booted in a container; the
// output goes to the journal.
struct SystemdUnit {
    static constexpr std::string_view kKind = "SystemdUnit";
    std::vector<std::string> options{};
};

// systemd-run --scope orphan_demo, from a shell that stays for six seconds;
// the caller reads the output.
struct SystemdScope {
    static constexpr std::string_view kKind = "SystemdScope";
};

// A terminal's own command, with no shell between (tmux new-session ARGV);
// a line of the shell's syntax is run by /bin/sh -c, as tmux runs it.
struct TerminalCommand {
    static constexpr std::string_view kKind = "TerminalCommand";
    std::vector<std::string> argv;
    Orphan orphan;
    Output output;
};

// In systemd booted in a container, as a user whose manager runs (lingers).
enum class AsUser {
    UserService,  // systemd-run --user COMMAND, as a desktop's terminal runs its shells
    Ssh,          // ssh localhost COMMAND, to the sshd that systemd runs
};
struct OnSystemdMachine {
    static constexpr std::string_view kKind = "OnSystemdMachine";
    AsUser as;
    std::vector<std::string> command;
};

// ssh HOST orphan_demo to a private sshd on this machine, below the test
// process, its output on pipes, as a script runs it.
struct OverSsh {
    static constexpr std::string_view kKind = "OverSsh";
    Orphan orphan;
};

using Start = std::variant<TypedIntoShell, EngineRun, EngineExec, TypedIntoContainer, SystemdUnit, SystemdScope,
                           TerminalCommand, OnSystemdMachine, OverSsh>;

struct Place {
    const char* name;  // the row's part of its tests' names
    Start start;
    FirstPid first;
    Report report;
    const char* why;
    const char* remedy;  // empty where the report comes
    const char* parts;   // the real parts that prove it, beyond the engines
    // The engines a container's row is run and proved with, each one.
    std::vector<Engine> engines{};
};

// A failure names the kinds, not their bytes.
inline void PrintTo(FirstPid first, std::ostream* os)
{
    constexpr std::array<std::string_view, 4> kNames = {"Its", "One", "Another", "OfHost"};
    *os << "FirstPid::" << kNames.at(static_cast<std::size_t>(first));
}
inline void PrintTo(Report report, std::ostream* os)
{
    constexpr std::array<std::string_view, 5> kNames = {"Never", "WithOne", "WithTheNearestSubreaper",
                                                        "WithTheUserManager", "WithTheAdopterAboveSshd"};
    *os << "Report::" << kNames.at(static_cast<std::size_t>(report));
}

inline void PrintTo(const Place& p, std::ostream* os)
{
    *os << p.name;
}

// What a suite registers by instantiating its rows: a kind of row, and for
// a typed line, what it needs.
template <typename Kind>
std::string key_of_kind(const Kind& /*start*/)
{
    return std::string(Kind::kKind);
}
inline std::string key_of_kind(const TypedIntoShell& typed)
{
    return std::string(TypedIntoShell::kKind) + "/" +
           std::string(kNeedsNames.at(static_cast<std::size_t>(typed.needs)));
}
inline std::string key_of(const Place& place)
{
    return std::visit([](const auto& start) { return key_of_kind(start); }, place.start);
}

// Every row, in places.cpp: a new row compiles that file alone.
const std::vector<Place>& all();

// The rows started so, for a test's INSTANTIATE_TEST_SUITE_P; of typed
// lines, those with the needs given.
template <typename Kind>
std::vector<Place> rows_of()
{
    std::vector<Place> rows;
    std::ranges::copy_if(all(), std::back_inserter(rows),
                         [](const Place& p) { return std::holds_alternative<Kind>(p.start); });
    return rows;
}
template <typename Kind>
std::vector<Place> rows_of(Needs needs)
{
    auto rows = rows_of<Kind>();
    std::erase_if(rows, [&](const Place& p) { return std::get<Kind>(p.start).needs != needs; });
    return rows;
}

template <typename Kind>
const Kind& start_of(const Place& p)
{
    return std::get<Kind>(p.start);
}

// Where the output goes: the kinds that a learner starts on a terminal say;
// every other kind's caller reads it.
inline Output output_of(const Place& p)
{
    if (const auto* typed = std::get_if<TypedIntoShell>(&p.start)) {
        return typed->output;
    }
    if (const auto* command = std::get_if<TerminalCommand>(&p.start)) {
        return command->output;
    }
    return Output::Terminal;
}

inline std::string engine_name(Engine engine)
{
    return engine == Engine::Podman ? "podman" : "docker";
}

// A row of a container engine with one of its engines: a row is run once
// for each.
struct InEngine {
    Place place;
    Engine engine;
    std::string name;
};

inline std::vector<InEngine> per_engine(const std::vector<Place>& rows)
{
    std::vector<InEngine> cases;
    for (const auto& row : rows) {
        if (row.engines.empty()) {
            throw std::logic_error(std::string("the row ") + row.name + " names no engine");
        }
        for (const auto engine : row.engines) {
            auto name = engine_name(engine);
            name.front() = static_cast<char>(name.front() - 'a' + 'A');
            cases.push_back({.place = row, .engine = engine, .name = name + row.name});
        }
    }
    return cases;
}

inline void PrintTo(const InEngine& c, std::ostream* os)
{
    *os << c.name;
}

}  // namespace places
