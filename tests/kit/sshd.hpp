// SPDX-License-Identifier: MIT
// A private OpenSSH server, as a lab server runs one: sshd on 127.0.0.1 on a
// free port, with host and user keys, configuration, pid file and log of its
// own in a folder of the build tree, and a client configuration that reaches
// it as the host "lab". The server is a child of the test process, so what
// its sessions leave behind is adopted by the test process where that is the
// child subreaper; it is stopped with the object, and with the test process
// should that end first.
#pragma once

#include "harness.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

class PrivateSshd {
public:
    // Makes the keys and configuration in a new folder under `parent` and
    // starts sshd, returning once it listens. Throws PlatformForbids where
    // sshd or ssh-keygen is not installed or the kernel refuses the mount
    // namespace it runs in as root.
    explicit PrivateSshd(const std::string& parent);
    PrivateSshd(const PrivateSshd&) = delete;
    PrivateSshd& operator=(const PrivateSshd&) = delete;
    PrivateSshd(PrivateSshd&&) = delete;
    PrivateSshd& operator=(PrivateSshd&&) = delete;
    ~PrivateSshd();

    // The name the client configuration gives the server.
    static constexpr const char* kHost = "lab";

    // ssh OPTIONS lab COMMAND, with the client configuration of its own.
    [[nodiscard]] std::vector<std::string> ssh(const std::vector<std::string>& options,
                                               const std::vector<std::string>& command) const;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // What sshd has logged so far.
    [[nodiscard]] std::string log() const;

private:
    bool start_on_free_port();
    void stop();

    std::string dir_;
    pid_t pid_ = 0;
};

}  // namespace harness
