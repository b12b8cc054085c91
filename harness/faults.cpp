// SPDX-License-Identifier: MIT
#include "faults.hpp"

#include "harness.hpp"
#include "system_calls.hpp"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

namespace harness {
namespace {

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

}  // namespace

// Calls under another architecture's numbering pass: this injects a fault,
// it is no jail.
std::vector<sock_filter> split_failing_filter()
{
    // cppcheck-suppress knownConditionTrueFalse ; true only where no architecture is known
    if (kAuditArch == 0) {
        throw PlatformForbids("no seccomp architecture is known for this build");
    }
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::vector<long> splits = {
        SYS_clone,
#ifdef SYS_clone3
        SYS_clone3,
#endif
#ifdef SYS_fork
        SYS_fork,
#endif
#ifdef SYS_vfork
        SYS_vfork,
#endif
    };
    for (const long nr : splits) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

void SplitHold::on_stop(pid_t pid, int status)
{
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (pid != started_) {
        // The new child's first stop under auto-attach: let it go.
        check(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), "ptrace(PTRACE_DETACH)");
        return;
    }
    if (!options_set_ && sig == SIGTRAP) {  // the stop after execve
        const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
        if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) {
            const int err = errno;
            if (err == EPERM) {
                throw PlatformForbids("ptrace(PTRACE_SETOPTIONS): " + errno_text(err));
            }
            throw SystemCallFailed("ptrace(PTRACE_SETOPTIONS)", err);
        }
        options_set_ = true;
        resume(0);
        return;
    }
    if (sig == SIGTRAP && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE)) {
        holding_ = true;
        return;
    }
    resume(sig == SIGTRAP ? 0 : sig);  // pass any other signal on
}

void SplitHold::release()
{
    holding_ = false;
    resume(0);
}

void SplitHold::resume(int sig) const
{
    check(::ptrace(PTRACE_CONT, started_, nullptr, static_cast<long>(sig)), "ptrace(PTRACE_CONT)");
}

void without_leak_check(std::vector<std::string>& env)
{
    auto asan = std::ranges::find_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
    if (asan == env.end()) {
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    } else {
        *asan += ":detect_leaks=0";
    }
}

}  // namespace harness
