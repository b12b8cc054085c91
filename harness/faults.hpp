// SPDX-License-Identifier: MIT
// Faults and holds injected into the started process: a split that fails as
// it does at the limit on processes, and a parent held at its split while
// its child runs on.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// A seccomp filter that answers every call making a new process (clone,
// clone3, fork, vfork) with EAGAIN; throws PlatformForbids where no seccomp
// architecture is known for this build.
std::vector<sock_filter> split_failing_filter();

// A seccomp filter that answers every call making a socket (socket, and
// io_uring, which makes sockets of its own) with EACCES, under each
// numbering a process of this architecture can call with: an untrusted
// program then reaches no socket by path, abstract name or address, where
// no namespace hides them. Socket pairs, which reach nothing, stay. A new
// user namespace is refused too (clone and unshare with CLONE_NEWUSER
// fail with EPERM, clone3 with ENOSYS): in one the program could mount
// over the run's bounded folders. Throws PlatformForbids as
// split_failing_filter does.
std::vector<sock_filter> socket_refusing_filter();

// Holds the traced started process at its split: the new child is detached
// at its first stop and runs free, while the parent waits at its fork event
// until release() lets it go on.
class SplitHold {
public:
    explicit SplitHold(pid_t started) : started_(started) {}

    // Every stop that waitpid reports while the hold is in place.
    void on_stop(pid_t pid, int status);

    [[nodiscard]] bool holding() const { return holding_; }
    void release();

private:
    void resume(int sig) const;

    pid_t started_;
    bool options_set_ = false;
    bool holding_ = false;
};

// LeakSanitizer checks at exit from a thread it clones, which then attaches
// with ptrace: it cannot work where clone is blocked or the process is
// traced already, and would change the exit status. Turns it off in `env`.
void without_leak_check(std::vector<std::string>& env);

}  // namespace harness
