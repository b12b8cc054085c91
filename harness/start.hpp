// SPDX-License-Identifier: MIT
// Starting the program as a shell would: its standard output on a pipe, a
// file or a terminal, its standard error on a pipe of its own, in a process
// group of its own, and, where a launch asks for it, in a PID namespace of
// its own, as a container engine starts an entry point.
#pragma once

#include "harness.hpp"
#include "system_calls.hpp"

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Where the program's standard output goes, and where the harness reads it.
struct Sink {
    Fd read_end;
    Fd write_end;  // becomes the program's fd 1
};

Sink open_sink(Stdout kind);

// Everything the started process needs, made and owned here, so that between
// the split and exec the new process only makes system calls.
class Preparation {
public:
    explicit Preparation(const Launch& launch);

    // Splits; the new process is set up and executes the program (or, under
    // an init, starts it), and never returns here. Returns the new process's
    // PID as the harness sees it. Throws PlatformForbids where the kernel
    // refuses a PID namespace.
    pid_t start();

    // In the harness, once started: lets go of the new process's ends and
    // returns once the program runs, or throws what the process reported.
    void expect_exec();

    Sink sink;
    Fd err_read;
    Fd init_read;   // the init's records, where there is one
    Fd stdin_read;  // standard input, where the launch gives it bytes

private:
    Fd err_write, failure_read, failure_write, init_write, devnull, stdin_write;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv, envp;
    std::vector<sock_filter> filter;
    sock_fprog seccomp{};
    std::vector<sock_filter> socket_filter;
    sock_fprog no_sockets{};
    bool traced;
    PidNamespace pid_namespace;
    std::optional<uid_t> as_user;
    std::optional<gid_t> in_group;
    std::size_t address_space;
    bool own_session_keyring;
    std::string session_keyring;
};

}  // namespace harness
