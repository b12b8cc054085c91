// SPDX-License-Identifier: MIT
// Where the program runs, once: a row for each place, with the first cell of
// its row in the table of docs/where-it-runs.md, how it is started, whether
// the report comes and whom it names, and the real parts that prove it. Each
// test of a way of starting takes its rows from here; the places test holds
// the list and the table to each other, both ways. A new place is one row;
// a new way of starting, one kind below and the test that runs it.
#pragma once

#include "engine.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace places {

using harness::Engine;

// Whether the report comes, and the adopter it names.
enum class Report {
    Never,
    WithOne,                  // process 1 of the PID namespace the child is in
    WithTheAdopters,          // the nearest child subreaper, or 1: here the test process
    WithTheUserManager,       // systemd --user, the subreaper of a user's units
    WithTheAdopterAboveSshd,  // whatever adopts above sshd: here the test process
};

// What message 1 shows in a container.
enum class FirstPid { One, Another };

// What the child leaves in a container once its pause is over.
enum class Leftover { Nothing, Zombie };

// How the child of a terminal's own command ends.
enum class Orphan { LivesOut, KilledBySighup };

// Where the report is written.
enum class Output { Terminal, NohupOut };

// Typed into bash, dash, zsh or fish on a terminal, as a learner first runs it.
struct TypedIntoShell {};

// ENGINE run RUN_OPTIONS OPTIONS IMAGE COMMAND; the caller reads the output.
struct EngineRun {
    Engine engine;
    std::vector<std::string> options{};
    std::vector<std::string> command{};
    FirstPid first;
};

// ENGINE exec CONTAINER orphan_demo, into a container run with OPTIONS whose
// process 1 is busybox `sleep`, which reaps nothing.
struct EngineExec {
    Engine engine;
    std::vector<std::string> options{};
    Leftover left;
};

// A shell on a terminal in a container, the program typed into it: the
// shell the entry point (ENGINE run -it --entrypoint sh), or exec'd into a
// container run with OPTIONS whose process 1 sleeps (ENGINE exec -it).
enum class Into { Run, Exec };
struct TypedIntoContainer {
    Engine engine;
    Into into;
    std::vector<std::string> options{};
    Leftover left;
};

// systemd-run OPTIONS orphan_demo, in systemd booted in a container; the
// output goes to the journal.
struct SystemdUnit {
    std::vector<std::string> options{};
};

// systemd-run --scope orphan_demo, from a shell that stays for six seconds;
// the caller reads the output.
struct SystemdScope {};

// A terminal's own command, with no shell between (tmux new-session ARGV).
struct TerminalCommand {
    std::vector<std::string> argv;
    Orphan orphan;
    Output output;
};

// sudo PROGRAM, then `after`, typed into bash on a terminal.
struct UnderSudo {
    const char* after;
};

// In systemd booted in a container, as a user whose manager runs (lingers).
enum class AsUser {
    UserService,  // systemd-run --user COMMAND, as a desktop's terminal runs its shells
    Ssh,          // ssh localhost COMMAND, to the sshd that systemd runs
};
struct OnSystemdMachine {
    AsUser as;
    std::vector<std::string> command;
};

// To a private sshd on this machine, below the test process.
enum class Ssh {
    Command,            // ssh HOST PROGRAM, its output on pipes, as a script runs it
    CommandOnTerminal,  // ssh -t HOST PROGRAM, typed on a terminal
    TypedOnTerminal,    // ssh HOST on a terminal, then the program typed into the login shell
};
struct OverSsh {
    Ssh how;
    Orphan orphan;
};

using Start = std::variant<TypedIntoShell, EngineRun, EngineExec, TypedIntoContainer, SystemdUnit, SystemdScope,
                           TerminalCommand, UnderSudo, OnSystemdMachine, OverSsh>;

struct Place {
    const char* name;  // the test's
    const char* cell;  // the first cell of the table's row
    Start start;
    Report report;
    const char* proved_with;  // the table's last cell
};

inline void PrintTo(const Place& p, std::ostream* os)
{
    *os << p.cell;
}

// The docs' cells say the same of the report: "never comes", or "comes"
// and, somewhere after, whom it names.
inline bool says(const std::string& cell, Report report)
{
    switch (report) {
    case Report::Never:
        return cell.starts_with("never comes");
    case Report::WithOne:
        return cell.starts_with("comes") && cell.find("with `1`") != std::string::npos;
    case Report::WithTheAdopters:
        return cell.starts_with("comes") && cell.find("with the adopter's PID") != std::string::npos;
    case Report::WithTheUserManager:
        return cell.starts_with("comes") && cell.find("with the PID of `systemd --user`") != std::string::npos;
    case Report::WithTheAdopterAboveSshd:
        return cell.starts_with("comes") && cell.find("with the PID of what adopts above sshd") != std::string::npos;
    }
    return false;
}

inline const std::vector<Place>& all();

// The rows started so, for a test's INSTANTIATE_TEST_SUITE_P.
template <typename Kind>
std::vector<Place> started_as()
{
    std::vector<Place> rows;
    std::copy_if(all().begin(), all().end(), std::back_inserter(rows),
                 [](const Place& p) { return std::holds_alternative<Kind>(p.start); });
    return rows;
}

template <typename Kind>
const Kind& start_of(const Place& p)
{
    return std::get<Kind>(p.start);
}

inline const std::vector<Place>& all()
{
    static const std::vector<Place> rows = {
        {.name = "ShellOnTerminal",
         .cell = "`orphan_demo`, typed into a shell on a terminal",
         .start = TypedIntoShell{},
         .report = Report::WithTheAdopters,
         .proved_with = "bash, dash, zsh and fish on tmux"},

        {.name = "PodmanEntryPoint",
         .cell = "`podman run IMAGE`",
         .start = EngineRun{.engine = Engine::Podman, .first = FirstPid::One},
         .report = Report::Never,
         .proved_with = "podman, runc"},
        {.name = "PodmanEntryPointUnderItsInit",
         .cell = "`podman run --init IMAGE`",
         .start = EngineRun{.engine = Engine::Podman, .options = {"--init"}, .first = FirstPid::Another},
         .report = Report::Never,
         .proved_with = "podman, catatonit"},
        {.name = "PodmanEntryPointUnderTini",
         .cell = "`podman run --init --init-path /usr/bin/tini-static IMAGE`",
         .start = EngineRun{.engine = Engine::Podman,
                            .options = {"--init", "--init-path", "/usr/bin/tini-static"},
                            .first = FirstPid::Another},
         .report = Report::Never,
         .proved_with = "podman, tini"},
        {.name = "PodmanHostsPidNamespace",
         .cell = "`podman run --pid=host IMAGE`",
         .start = EngineRun{.engine = Engine::Podman, .options = {"--pid=host"}, .first = FirstPid::Another},
         .report = Report::Never,
         .proved_with = "podman, runc"},
        {.name = "PodmanShellThatStays",
         .cell = "`podman run --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
         .start = EngineRun{.engine = Engine::Podman,
                            .options = {"--entrypoint", "/bin/sh"},
                            .command = {"-c", "orphan_demo; sleep 6"},
                            .first = FirstPid::Another},
         .report = Report::WithOne,
         .proved_with = "podman, busybox sh"},
        {.name = "PodmanShellThatStaysUnderItsInit",
         .cell = "`podman run --init --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
         .start = EngineRun{.engine = Engine::Podman,
                            .options = {"--init", "--entrypoint", "/bin/sh"},
                            .command = {"-c", "orphan_demo; sleep 6"},
                            .first = FirstPid::Another},
         .report = Report::WithOne,
         .proved_with = "podman, catatonit"},
        {.name = "PodmanShellTypedIn",
         .cell = "`podman run -it --entrypoint sh IMAGE`, then `orphan_demo` typed",
         .start = TypedIntoContainer{.engine = Engine::Podman, .into = Into::Run, .left = Leftover::Zombie},
         .report = Report::WithOne,
         .proved_with = "podman, busybox sh on tmux"},
        {.name = "PodmanExec",
         .cell = "`podman exec CONTAINER orphan_demo`",
         .start = EngineExec{.engine = Engine::Podman, .left = Leftover::Zombie},
         .report = Report::Never,
         .proved_with = "podman (process 1: busybox `sleep`)"},
        {.name = "PodmanExecUnderItsInit",
         .cell = "`podman exec CONTAINER orphan_demo`, the container run with `--init`",
         .start = EngineExec{.engine = Engine::Podman, .options = {"--init"}, .left = Leftover::Nothing},
         .report = Report::Never,
         .proved_with = "podman, catatonit"},
        {.name = "PodmanExecShellTypedIn",
         .cell = "`podman exec -it CONTAINER sh`, then `orphan_demo` typed",
         .start = TypedIntoContainer{.engine = Engine::Podman, .into = Into::Exec, .left = Leftover::Zombie},
         .report = Report::WithOne,
         .proved_with = "podman, busybox sh on tmux (process 1: busybox `sleep`)"},
        {.name = "PodmanExecShellTypedInUnderItsInit",
         .cell = "`podman exec -it CONTAINER sh`, then `orphan_demo` typed, the container run with `--init`",
         .start =
             TypedIntoContainer{
                 .engine = Engine::Podman, .into = Into::Exec, .options = {"--init"}, .left = Leftover::Nothing},
         .report = Report::WithOne,
         .proved_with = "podman, catatonit, busybox sh on tmux"},

        {.name = "DockerEntryPoint",
         .cell = "`docker run IMAGE`",
         .start = EngineRun{.engine = Engine::Docker, .first = FirstPid::One},
         .report = Report::Never,
         .proved_with = "Docker 20.10, runc"},
        {.name = "DockerEntryPointUnderItsInit",
         .cell = "`docker run --init IMAGE`",
         .start = EngineRun{.engine = Engine::Docker, .options = {"--init"}, .first = FirstPid::Another},
         .report = Report::Never,
         .proved_with = "Docker 20.10, docker-init (tini)"},
        {.name = "DockerHostsPidNamespace",
         .cell = "`docker run --pid=host IMAGE`",
         .start = EngineRun{.engine = Engine::Docker, .options = {"--pid=host"}, .first = FirstPid::Another},
         .report = Report::Never,
         .proved_with = "Docker 20.10, runc"},
        {.name = "DockerShellThatStays",
         .cell = "`docker run --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
         .start = EngineRun{.engine = Engine::Docker,
                            .options = {"--entrypoint", "/bin/sh"},
                            .command = {"-c", "orphan_demo; sleep 6"},
                            .first = FirstPid::Another},
         .report = Report::WithOne,
         .proved_with = "Docker 20.10, busybox sh"},
        {.name = "DockerShellThatStaysUnderItsInit",
         .cell = "`docker run --init --entrypoint sh IMAGE -c 'orphan_demo; sleep 6'`",
         .start = EngineRun{.engine = Engine::Docker,
                            .options = {"--init", "--entrypoint", "/bin/sh"},
                            .command = {"-c", "orphan_demo; sleep 6"},
                            .first = FirstPid::Another},
         .report = Report::WithOne,
         .proved_with = "Docker 20.10, docker-init (tini)"},
        {.name = "DockerShellTypedIn",
         .cell = "`docker run -it --entrypoint sh IMAGE`, then `orphan_demo` typed",
         .start = TypedIntoContainer{.engine = Engine::Docker, .into = Into::Run, .left = Leftover::Zombie},
         .report = Report::WithOne,
         .proved_with = "Docker 20.10, busybox sh on tmux"},
        {.name = "DockerExec",
         .cell = "`docker exec CONTAINER orphan_demo`",
         .start = EngineExec{.engine = Engine::Docker, .left = Leftover::Zombie},
         .report = Report::Never,
         .proved_with = "Docker 20.10 (process 1: busybox `sleep`)"},
        {.name = "DockerExecUnderItsInit",
         .cell = "`docker exec CONTAINER orphan_demo`, the container run with `--init`",
         .start = EngineExec{.engine = Engine::Docker, .options = {"--init"}, .left = Leftover::Nothing},
         .report = Report::Never,
         .proved_with = "Docker 20.10, docker-init (tini)"},
        {.name = "DockerExecShellTypedIn",
         .cell = "`docker exec -it CONTAINER sh`, then `orphan_demo` typed",
         .start = TypedIntoContainer{.engine = Engine::Docker, .into = Into::Exec, .left = Leftover::Zombie},
         .report = Report::WithOne,
         .proved_with = "Docker 20.10, busybox sh on tmux (process 1: busybox `sleep`)"},
        {.name = "DockerExecShellTypedInUnderItsInit",
         .cell = "`docker exec -it CONTAINER sh`, then `orphan_demo` typed, the container run with `--init`",
         .start =
             TypedIntoContainer{
                 .engine = Engine::Docker, .into = Into::Exec, .options = {"--init"}, .left = Leftover::Nothing},
         .report = Report::WithOne,
         .proved_with = "Docker 20.10, docker-init (tini), busybox sh on tmux"},

        {.name = "Service",
         .cell = "`systemd-run orphan_demo`",
         .start = SystemdUnit{},
         .report = Report::Never,
         .proved_with = "systemd 252, booted under podman"},
        {.name = "ServiceKillModeProcess",
         .cell = "`systemd-run -p KillMode=process orphan_demo`",
         .start = SystemdUnit{.options = {"-p", "KillMode=process"}},
         .report = Report::WithOne,
         .proved_with = "systemd 252"},
        {.name = "Scope",
         .cell = "`systemd-run --scope orphan_demo`",
         .start = SystemdScope{},
         .report = Report::WithOne,
         .proved_with = "systemd 252"},

        // The hangup's SIGHUP goes to the terminal's foreground group, which
        // holds the child.
        {.name = "TerminalsOwnCommand",
         .cell = "`tmux new-session orphan_demo`",
         .start =
             TerminalCommand{.argv = {"orphan_demo"}, .orphan = Orphan::KilledBySighup, .output = Output::Terminal},
         .report = Report::Never,
         .proved_with = "tmux"},
        // nohup ignores SIGHUP, which the child inherits, and sends the
        // output, a terminal's, to nohup.out.
        {.name = "TerminalsOwnCommandUnderNohup",
         .cell = "`tmux new-session nohup orphan_demo`",
         .start =
             TerminalCommand{.argv = {"nohup", "orphan_demo"}, .orphan = Orphan::LivesOut, .output = Output::NohupOut},
         .report = Report::WithTheAdopters,
         .proved_with = "tmux, nohup"},
        {.name = "TerminalsShellThatStays",
         .cell = "`tmux new-session 'orphan_demo; sleep 6'`",
         .start = TerminalCommand{.argv = {"/bin/sh", "-c", "orphan_demo; sleep 6"},
                                  .orphan = Orphan::LivesOut,
                                  .output = Output::Terminal},
         .report = Report::WithTheAdopters,
         .proved_with = "tmux, dash"},
        // The shell waits for cat, and cat for the child's end of the pipe.
        {.name = "TerminalsPipe",
         .cell = "`tmux new-session 'orphan_demo \\| cat'`",
         .start = TerminalCommand{.argv = {"/bin/sh", "-c", "orphan_demo | cat"},
                                  .orphan = Orphan::LivesOut,
                                  .output = Output::Terminal},
         .report = Report::WithTheAdopters,
         .proved_with = "tmux, dash"},

        {.name = "Sudo",
         .cell = "`sudo orphan_demo`, typed into a shell on a terminal",
         .start = UnderSudo{.after = ""},
         .report = Report::Never,
         .proved_with = "sudo 1.9, bash on tmux"},
        {.name = "SudoThroughAPipe",
         .cell = "`sudo orphan_demo \\| cat`, the same",
         .start = UnderSudo{.after = " | cat"},
         .report = Report::WithTheAdopters,
         .proved_with = "sudo 1.9, bash on tmux"},

        {.name = "DesktopShellThatStays",
         .cell = "`orphan_demo`, typed into a shell of a desktop's terminal",
         .start = OnSystemdMachine{.as = AsUser::UserService, .command = {"sh", "-c", "orphan_demo; sleep 6"}},
         .report = Report::WithTheUserManager,
         .proved_with = "systemd 252's user manager, booted under podman; a shell in a user service"},
        {.name = "UserService",
         .cell = "`systemd-run --user orphan_demo`",
         .start = OnSystemdMachine{.as = AsUser::UserService, .command = {"orphan_demo"}},
         .report = Report::Never,
         .proved_with = "systemd 252's user manager, booted under podman"},
        {.name = "SshToASystemdMachine",
         .cell = "`ssh HOST orphan_demo`, HOST run by systemd",
         .start = OnSystemdMachine{.as = AsUser::Ssh, .command = {"orphan_demo"}},
         .report = Report::WithOne,
         .proved_with = "OpenSSH 9.2's sshd under systemd 252, booted under podman"},

        {.name = "SshCommand",
         .cell = "`ssh HOST orphan_demo`",
         .start = OverSsh{.how = Ssh::Command, .orphan = Orphan::LivesOut},
         .report = Report::WithTheAdopterAboveSshd,
         .proved_with = "OpenSSH 9.2's sshd and ssh"},
        {.name = "SshCommandOnTerminal",
         .cell = "`ssh -t HOST orphan_demo`",
         .start = OverSsh{.how = Ssh::CommandOnTerminal, .orphan = Orphan::KilledBySighup},
         .report = Report::Never,
         .proved_with = "OpenSSH 9.2, ssh on tmux"},
        {.name = "SshTypedIntoTheLoginShell",
         .cell = "`ssh HOST`, then `orphan_demo` typed",
         .start = OverSsh{.how = Ssh::TypedOnTerminal, .orphan = Orphan::LivesOut},
         .report = Report::WithTheAdopterAboveSshd,
         .proved_with = "OpenSSH 9.2, bash on tmux"},
    };
    return rows;
}

// The table of docs/where-it-runs.md, a row a map from its column's heading
// to its cell; "\|" in a cell is kept as it is written, as the list spells it.
using Row = std::map<std::string, std::string>;

inline std::vector<std::string> cells_of(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += "\\|";
            ++i;
        } else if (line[i] == '|') {
            const auto first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos ? ""
                                                       : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

inline std::vector<Row> table()
{
    std::ifstream in(ORPHAN_DEMO_SOURCE_DIR "/docs/where-it-runs.md");
    std::vector<std::string> headings;
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| Where it runs |")) {
            headings = cells_of(line);
        } else if (!line.starts_with('|')) {
            headings.clear();
        } else if (!headings.empty() && !line.starts_with("|---")) {
            const auto cells = cells_of(line);
            Row row;
            for (std::size_t i = 0; i < headings.size() && i < cells.size(); ++i) {
                row[headings[i]] = cells[i];
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// The table's row for `place`, or an empty one.
inline Row row_of(const Place& place)
{
    const auto rows = table();
    const auto found =
        std::ranges::find_if(rows, [&](const Row& row) { return row.at("Where it runs") == place.cell; });
    return found == rows.end() ? Row{} : *found;
}

}  // namespace places
