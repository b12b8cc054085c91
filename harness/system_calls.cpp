// SPDX-License-Identifier: MIT
#include "system_calls.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace harness {

std::string errno_text(int err)
{
    // glibc names errors from 2.32; Debian 11 has 2.31.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    const char* name = strerrorname_np(err);
#else
    const char* name = nullptr;
#endif
    // cppcheck-suppress knownConditionTrueFalse ; always false only where glibc names no errors
    return std::string(name != nullptr ? name : "errno " + std::to_string(err)) + " (" + std::strerror(err) + ")";
}

SystemCallFailed::SystemCallFailed(const std::string& call, int err)
    : std::runtime_error("harness: " + call + " failed: " + errno_text(err)), error(err)
{
}

std::pair<Fd, Fd> make_pipe(int flags)
{
    std::array<int, 2> ends{};
    check(::pipe2(ends.data(), flags), "pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

void write_all(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void close_descriptors(unsigned first, unsigned last, unsigned flags)
{
#ifdef SYS_close_range
    constexpr long kCloseRange = SYS_close_range;
#else
    constexpr long kCloseRange = 436;  // Linux 5.9, one number on every architecture; older headers lack it
#endif
    // The system call itself: glibc wraps it from 2.34 only.
    if (::syscall(kCloseRange, first, last, flags) == 0) {
        return;
    }
    const long most = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = std::min(last, static_cast<unsigned>(most > 0 ? most - 1 : 1023));
    for (unsigned fd = first; fd <= end; ++fd) {
        if (flags != 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        } else {
            ::close(static_cast<int>(fd));
        }
    }
}

std::string temporary_dir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string make_temporary_folder(const std::string& name, const std::string& parent)
{
    std::string path = parent + "/" + name + ".XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        throw SystemCallFailed("mkdtemp(" + path + ")", errno);
    }
    return path;
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    // cppcheck-suppress constParameterReference ; a const string's data() is const, and execve takes char*
    std::ranges::transform(strings, pointers.begin(), [](std::string& s) { return s.data(); });
    return pointers;
}

std::string user_name()
{
    passwd entry{};
    passwd* user = nullptr;
    std::vector<char> strings(4096);
    const int err = ::getpwuid_r(::getuid(), &entry, strings.data(), strings.size(), &user);
    if (user == nullptr) {
        throw SystemCallFailed("getpwuid_r", err != 0 ? err : ENOENT);
    }
    return user->pw_name;
}

void set_nonblocking(int fd)
{
    check(::fcntl(fd, F_SETFL, O_NONBLOCK), "fcntl(F_SETFL)");
}

}  // namespace harness
