// SPDX-License-Identifier: MIT
#include "harness.hpp"
#include "process.hpp"
#include "start.hpp"
#include "system_calls.hpp"
#include "watch.hpp"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

namespace harness {

const char* name_of(Stdout kind)
{
    switch (kind) {
    case Stdout::Pipe:
        return "Pipe";
    case Stdout::File:
        return "File";
    case Stdout::Terminal:
        return "Terminal";
    }
    return "Unknown";
}

std::optional<Clock::duration> Outcome::arrival_of(std::string_view text) const
{
    const auto pos = out.find(text);
    if (pos == std::string::npos) {
        return std::nullopt;
    }
    const auto end = pos + text.size();
    const auto it = std::ranges::find_if(arrivals, [&](const Arrival& a) { return a.size >= end; });
    return it->at;
}

namespace {

// glibc names signals from 2.32; Debian 11 has 2.31, and there the signals
// a run meets are named here.
const char* signal_name(int sig)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    return sigabbrev_np(sig);
#else
    switch (sig) {
    case SIGHUP:
        return "HUP";
    case SIGINT:
        return "INT";
    case SIGQUIT:
        return "QUIT";
    case SIGABRT:
        return "ABRT";
    case SIGKILL:
        return "KILL";
    case SIGSEGV:
        return "SEGV";
    case SIGPIPE:
        return "PIPE";
    case SIGALRM:
        return "ALRM";
    case SIGTERM:
        return "TERM";
    case SIGXCPU:
        return "XCPU";
    case SIGXFSZ:
        return "XFSZ";
    case SIGTTOU:
        return "TTOU";
    case SIGSYS:
        return "SYS";
    default:
        return nullptr;
    }
#endif
}

}  // namespace

std::string describe_status(int status)
{
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const char* name = signal_name(WTERMSIG(status));
        return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(WTERMSIG(status)));
    }
    return "status " + std::to_string(status);
}

void start_and_follow(const Launch& launch, Outcome& run, const std::function<void(Watch&)>& follow)
{
    Preparation prep(launch);

    run.adopter_pid = ::getpid();
    const auto launched = Clock::now();
    const pid_t pid = prep.start();
    GroupReaper reaper(pid);
    run.started_pid = pid;
    // Also from this side, so the group exists before anything signals it.
    if (::setpgid(pid, pid) != 0 && errno != EACCES) {
        throw SystemCallFailed("setpgid", errno);
    }
    prep.expect_exec();

    Watch watch(launch, run,
                {.out_fd = prep.sink.read_end.get(), .err_fd = prep.err_read.get(), .init_fd = prep.init_read.get()},
                launched);
    follow(watch);
    if (prep.stdin_read.get() >= 0) {
        int unread = 0;
        check(::ioctl(prep.stdin_read.get(), FIONREAD, &unread), "ioctl(FIONREAD)");
        run.stdin_unread = static_cast<std::size_t>(unread);
    }
    reaper.disarm();
}

}  // namespace harness
