// SPDX-License-Identifier: MIT
#include "system_calls.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace harness {

std::string errno_text(int err)
{
    const char* name = strerrorname_np(err);
    return std::string(name != nullptr ? name : "errno " + std::to_string(err)) + " (" + std::strerror(err) + ")";
}

SystemCallFailed::SystemCallFailed(const std::string& call, int err)
    : std::runtime_error("harness: " + call + " failed: " + errno_text(err))
{
}

std::pair<Fd, Fd> make_pipe(int flags)
{
    std::array<int, 2> ends{};
    check(::pipe2(ends.data(), flags), "pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

void set_nonblocking(int fd)
{
    check(::fcntl(fd, F_SETFL, O_NONBLOCK), "fcntl(F_SETFL)");
}

}  // namespace harness
