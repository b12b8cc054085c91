// SPDX-License-Identifier: MIT
// Checked system calls for the harness: a call that fails throws
// SystemCallFailed with the call's name and errno, so that no test goes on
// from a broken premise; and a descriptor that closes itself.
#pragma once

#include "harness.hpp"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

// "EPERM (Operation not permitted)".
std::string errno_text(int err);

template <typename T>
T check(T result, const char* call)
{
    if (result == T(-1)) {
        throw SystemCallFailed(call, errno);
    }
    return result;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The descriptor held until now is closed at once, not when `other` goes.
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Both ends, with `flags` as pipe2 takes them.
std::pair<Fd, Fd> make_pipe(int flags);

void set_nonblocking(int fd);

// Writes all of `bytes` to `fd`, again where a signal cut a write short;
// stops, silently, where the other end is gone.
void write_all(int fd, const std::string& bytes);

// Closes (or, with CLOSE_RANGE_CLOEXEC in `flags`, marks close-on-exec)
// every descriptor from `first` to `last`, as close_range does; where the
// kernel lacks close_range (before 5.9), one at a time up to the limit.
void close_descriptors(unsigned first, unsigned last, unsigned flags = 0);

// Where temporary files go: $TMPDIR, or /tmp.
std::string temporary_dir();

// A new folder `PARENT/NAME.XXXXXX` of this process's own (mode 0700), by
// default in temporary_dir(); its path. The caller removes it.
std::string make_temporary_folder(const std::string& name, const std::string& parent = temporary_dir());

// This process's environment, as strings to edit.
std::vector<std::string> environment();

// argv or envp as execve takes them, pointing into `strings`.
std::vector<char*> pointers_to(std::vector<std::string>& strings);

// The name of the user this process runs as.
std::string user_name();

}  // namespace harness
