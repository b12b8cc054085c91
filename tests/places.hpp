// SPDX-License-Identifier: MIT
// Where the program runs, once: a row for each place, with how it is
// started, what message 1 shows, whether the report comes and whom it
// names, why, the remedy, and the real parts that prove it. The table of
// docs/where-it-runs.md is made from this list (the where-it-runs target),
// and each test of a way of starting takes its rows from here. A new place
// is one row; a new way of starting, one kind below and the test that runs
// it (CONTRIBUTING.md, "Adding a place").
#pragma once

#include "engine.hpp"

#include <algorithm>
#include <array>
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

// What message 1 shows.
enum class FirstPid {
    Its,      // the PID of the program as started
    One,      // 1: the program is process 1 of a PID namespace
    Another,  // a PID of the container's namespace other than 1
    OfHost,   // a PID of the host's namespace, in a container that shares it
};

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

inline const std::vector<Place>& all();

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

inline const std::vector<Place>& all()
{
    using enum Engine;
    using enum Report;
    static const std::vector<Place> rows = {
        {.name = "TypedIntoAShell",
         .start = TypedIntoShell{.lines = {"orphan_demo"}, .needs = Needs::Terminal, .orphan = Orphan::LivesOut},
         .first = FirstPid::Its,
         .report = WithTheNearestSubreaper,
         .why = "the shell outlives the child",
         .remedy = "",
         .parts = "bash on tmux; dash, zsh and fish in the sessions held to a terminal"},

        {.name = "EntryPoint",
         .start = EngineRun{},
         .first = FirstPid::One,
         .report = Never,
         .why = "the program is process 1; its end ends the PID namespace, and the kernel kills the child",
         .remedy = "a shell that stays (below)",
         .parts = "runc",
         .engines = {Podman, Docker}},
        {.name = "EntryPointUnderItsInit",
         .start = EngineRun{.options = {"--init"}},
         .first = FirstPid::Another,
         .report = Never,
         .why = "the engine's init ends with its one child, and the namespace with it",
         .remedy = "a shell that stays",
         .parts = "podman's catatonit; Docker's docker-init, which is tini",
         .engines = {Podman, Docker}},
        {.name = "EntryPointUnderTini",
         .start = EngineRun{.options = {"--init", "--init-path", "/usr/bin/tini-static"}},
         .first = FirstPid::Another,
         .report = Never,
         .why = "the same with tini, the init that `docker run --init` adds",
         .remedy = "a shell that stays",
         .parts = "tini",
         .engines = {Podman}},
        {.name = "HostsPidNamespace",
         .start = EngineRun{.options = {"--pid=host"}},
         .first = FirstPid::OfHost,
         .report = Never,
         .why = "no namespace of its own, but the runtime ends the container's cgroup when the entry point ends",
         .remedy = "a shell that stays",
         .parts = "runc",
         .engines = {Podman, Docker}},
        {.name = "ShellThatStays",
         .start = EngineRun{.options = {"--entrypoint", "/bin/sh"}, .command = {"-c", "orphan_demo; sleep 6"}},
         .first = FirstPid::Another,
         .report = WithOne,
         .why = "the shell is process 1, adopts the child and outlives it",
         .remedy = "",
         .parts = "busybox sh",
         .engines = {Podman, Docker}},
        {.name = "ShellThatStaysUnderItsInit",
         .start =
             EngineRun{.options = {"--init", "--entrypoint", "/bin/sh"}, .command = {"-c", "orphan_demo; sleep 6"}},
         .first = FirstPid::Another,
         .report = WithOne,
         .why = "the init adopts the child, and reaps it",
         .remedy = "",
         .parts = "podman's catatonit; Docker's docker-init",
         .engines = {Podman, Docker}},
        {.name = "ShellTypedIn",
         .start = TypedIntoContainer{.into = Into::Run, .left = Leftover::Zombie},
         .first = FirstPid::Another,
         .report = WithOne,
         .why = "the interactive shell is process 1, adopts the child and outlives it, but reaps only its own "
                "jobs: a zombie is left",
         .remedy = "",
         .parts = "busybox sh on tmux",
         .engines = {Podman, Docker}},
        {.name = "Exec",
         .start = EngineExec{.left = Leftover::Zombie},
         .first = FirstPid::Another,
         .report = Never,
         .why = "the exec's output ends with the parent; process 1 of the container adopts the child and, if it "
                "is not an init, never reaps it: a zombie is left",
         .remedy = "`podman exec CONTAINER sh -c 'orphan_demo; sleep 6'`",
         .parts = "busybox `sleep` as process 1",
         .engines = {Podman, Docker}},
        {.name = "ExecUnderItsInit",
         .start = EngineExec{.options = {"--init"}, .left = Leftover::Nothing},
         .first = FirstPid::Another,
         .report = Never,
         .why = "the same, but the init reaps the child: no zombie",
         .remedy = "the same",
         .parts = "podman's catatonit; Docker's docker-init",
         .engines = {Podman, Docker}},
        {.name = "ExecShellTypedIn",
         .start = TypedIntoContainer{.into = Into::Exec, .left = Leftover::Zombie},
         .first = FirstPid::Another,
         .report = WithOne,
         .why = "the shell outlives the child, which process 1 adopts; if it is not an init, it never reaps it: a "
                "zombie is left",
         .remedy = "",
         .parts = "busybox sh on tmux; busybox `sleep` as process 1",
         .engines = {Podman, Docker}},
        {.name = "ExecShellTypedInUnderItsInit",
         .start = TypedIntoContainer{.into = Into::Exec, .options = {"--init"}, .left = Leftover::Nothing},
         .first = FirstPid::Another,
         .report = WithOne,
         .why = "the same, but the init reaps the child: no zombie",
         .remedy = "",
         .parts = "busybox sh on tmux; podman's catatonit; Docker's docker-init",
         .engines = {Podman, Docker}},

        {.name = "Service",
         .start = SystemdUnit{},
         .first = FirstPid::Its,
         .report = Never,
         .why = "the unit stops when its main process ends, and `KillMode=control-group` kills the rest of its "
                "control group",
         .remedy = "`-p KillMode=process`, or `--scope`",
         .parts = "systemd, booted under podman",
         .engines = {Podman}},
        {.name = "ServiceKillModeProcess",
         .start = SystemdUnit{.options = {"-p", "KillMode=process"}},
         .first = FirstPid::Its,
         .report = WithOne,
         .why = "only the main process is the unit's to end",
         .remedy = "",
         .parts = "systemd, booted under podman",
         .engines = {Podman}},
        {.name = "Scope",
         .start = SystemdScope{},
         .first = FirstPid::Its,
         .report = WithOne,
         .why = "a scope does not end its processes when the first one ends",
         .remedy = "",
         .parts = "systemd, booted under podman",
         .engines = {Podman}},

        // The hangup's SIGHUP goes to the terminal's foreground group, which
        // holds the child.
        {.name = "TerminalsOwnCommand",
         .start =
             TerminalCommand{.argv = {"orphan_demo"}, .orphan = Orphan::KilledBySighup, .output = Output::Terminal},
         .first = FirstPid::Its,
         .report = Never,
         .why = "the program is the terminal's own process, its session leader; its end hangs the terminal up, "
                "and SIGHUP kills the child. `xterm -e orphan_demo` starts it the same way",
         .remedy = "`nohup`, a shell that stays, or a pipe (the next three rows)",
         .parts = "tmux"},
        // nohup ignores SIGHUP, which the child inherits, and sends the
        // output, a terminal's, to nohup.out.
        {.name = "TerminalsOwnCommandUnderNohup",
         .start =
             TerminalCommand{.argv = {"nohup", "orphan_demo"}, .orphan = Orphan::LivesOut, .output = Output::NohupOut},
         .first = FirstPid::Its,
         .report = WithTheNearestSubreaper,
         .why = "the child ignores SIGHUP, and nohup sends the output to `nohup.out`",
         .remedy = "",
         .parts = "tmux, nohup"},
        {.name = "TerminalsShellThatStays",
         .start = TerminalCommand{.argv = {"/bin/sh", "-c", "orphan_demo; sleep 6"},
                                  .orphan = Orphan::LivesOut,
                                  .output = Output::Terminal},
         .first = FirstPid::Its,
         .report = WithTheNearestSubreaper,
         .why = "the shell is the session leader and outlives the child",
         .remedy = "",
         .parts = "tmux, dash"},
        // The shell waits for cat, and cat for the child's end of the pipe.
        {.name = "TerminalsPipe",
         .start = TerminalCommand{.argv = {"/bin/sh", "-c", "orphan_demo | cat"},
                                  .orphan = Orphan::LivesOut,
                                  .output = Output::Terminal},
         .first = FirstPid::Its,
         .report = WithTheNearestSubreaper,
         .why = "the shell waits for `cat`, and `cat` for the child",
         .remedy = "",
         .parts = "tmux, dash"},

        // sudo's secure_path leaves a build folder off PATH, so the shell
        // finds the program for it.
        {.name = "Sudo",
         .start = TypedIntoShell{.lines = {R"line(sudo "$(command -v orphan_demo)")line"},
                                 .needs = Needs::Sudo,
                                 .orphan = Orphan::LivesOut},
         .first = FirstPid::Its,
         .report = Never,
         .why = "Debian's sudoers sets `use_pty`: sudo relays a terminal of the command's own and stops when the "
                "command ends; the child still lives and exits 0",
         .remedy = "a pipe (the next row)",
         .parts = "sudo, bash on tmux"},
        {.name = "SudoThroughAPipe",
         .start = TypedIntoShell{.lines = {R"line(sudo "$(command -v orphan_demo)" | cat)line"},
                                 .needs = Needs::Sudo,
                                 .orphan = Orphan::LivesOut},
         .first = FirstPid::Its,
         .report = WithTheNearestSubreaper,
         .why = "the child writes to the pipe, and `cat` to the terminal",
         .remedy = "",
         .parts = "sudo, bash on tmux"},

        {.name = "DesktopShellThatStays",
         .start = OnSystemdMachine{.as = AsUser::UserService, .command = {"sh", "-c", "orphan_demo; sleep 6"}},
         .first = FirstPid::Its,
         .report = WithTheUserManager,
         .why = "the terminal runs its shells in units of the user's manager, `systemd --user`, the child "
                "subreaper of everything in them: it adopts the child, and the shell outlives it",
         .remedy = "",
         .parts = "systemd's user manager, booted under podman; a shell in a user service"},
        {.name = "UserService",
         .start = OnSystemdMachine{.as = AsUser::UserService, .command = {"orphan_demo"}},
         .first = FirstPid::Its,
         .report = Never,
         .why = "the user's service stops when its main process ends, and its control group is killed with it, "
                "as a system service's is",
         .remedy = "`-p KillMode=process`, or a shell that stays",
         .parts = "systemd's user manager, booted under podman"},
        {.name = "SshToASystemdMachine",
         .start = OnSystemdMachine{.as = AsUser::Ssh, .command = {"orphan_demo"}},
         .first = FirstPid::Its,
         .report = WithOne,
         .why = "sshd is a system service: its sessions sit under process 1, the system's manager, not under the "
                "user's `systemd --user`, which runs beside them",
         .remedy = "",
         .parts = "OpenSSH's sshd under systemd, booted under podman"},

        {.name = "SshCommand",
         .start = OverSsh{.orphan = Orphan::LivesOut},
         .first = FirstPid::Its,
         .report = WithTheAdopterAboveSshd,
         .why = "the session has no terminal, and sshd waits for the end of the output, which the child holds: "
                "ssh returns only after the report",
         .remedy = "",
         .parts = "OpenSSH's sshd and ssh"},
        {.name = "SshCommandOnTerminal",
         .start = TypedIntoShell{.lines = {"ssh -t HOST orphan_demo"},
                                 .needs = Needs::Sshd,
                                 .orphan = Orphan::KilledBySighup},
         .first = FirstPid::Its,
         .report = Never,
         .why = "the program is the session leader of sshd's terminal; its end hangs the terminal up, and SIGHUP "
                "kills the child",
         .remedy = "`ssh HOST orphan_demo`, or a shell that stays",
         .parts = "OpenSSH's sshd and ssh, bash on tmux"},
        {.name = "SshTypedIntoTheLoginShell",
         .start =
             TypedIntoShell{.lines = {"ssh HOST", "orphan_demo"}, .needs = Needs::Sshd, .orphan = Orphan::LivesOut},
         .first = FirstPid::Its,
         .report = WithTheAdopterAboveSshd,
         .why = "the login shell outlives the child",
         .remedy = "",
         .parts = "OpenSSH's sshd and ssh, bash on tmux"},
    };
    return rows;
}

}  // namespace places
