// SPDX-License-Identifier: MIT
#include "faults.hpp"

#include "harness.hpp"
#include "system_calls.hpp"

#include <linux/audit.h>
#include <linux/sched.h>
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

std::vector<sock_filter> socket_refusing_filter()
{
    // cppcheck-suppress knownConditionTrueFalse ; true only where no architecture is known
    if (kAuditArch == 0) {
        throw PlatformForbids("no seccomp architecture is known for this build");
    }
    constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    constexpr std::uint32_t kUnknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    constexpr std::uint32_t kNoNamespace = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    constexpr std::uint32_t kNewUser = CLONE_NEWUSER;
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch))};
#if defined(__x86_64__) && !defined(__ILP32__)
    // A 64-bit process may call in the i386 numbering too (int 0x80), where
    // sockets come through socketcall as well, and in the x32 one.
    constexpr std::uint32_t kI386MqOpen = 277;
    constexpr std::uint32_t kI386Socketcall = 102;
    constexpr std::uint32_t kI386Socket = 359;
    constexpr std::uint32_t kI386IoUringSetup = 425;
    constexpr std::uint32_t kI386Clone = 120;
    constexpr std::uint32_t kI386Unshare = 310;
    constexpr std::uint32_t kI386Clone3 = 435;
    constexpr std::uint32_t kX32Bit = 0x40000000;
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 14),
                                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386MqOpen, 11, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Socketcall, 10, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Socket, 9, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386IoUringSetup, 8, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Clone3, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, kUnknown),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Unshare, 1, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Clone, 0, 3),
                                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                                    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNewUser, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, kNoNamespace),
                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                    BPF_STMT(BPF_RET | BPF_K, kRefuse),
                                });
#endif
    // Any other numbering is not known to be safe: refused whole.
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
                                    BPF_STMT(BPF_RET | BPF_K, kUnknown),
                                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                                });
#if defined(__x86_64__) && !defined(__ILP32__)
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, kUnknown),
                                });
#endif
    // Nor a POSIX message queue, which outlives the run where no IPC
    // namespace of its own holds it, and no mounted mqueue lists it.
    const std::vector<long> refused = {
        SYS_socket,
        SYS_mq_open,
#ifdef SYS_socketcall
        SYS_socketcall,
#endif
#ifdef SYS_io_uring_setup
        SYS_io_uring_setup,
#endif
    };
    for (const long nr : refused) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
    }
    // No user namespace of its own, in which the program would be root
    // enough to mount over its bounded folders: clone3's flags are out of
    // a filter's reach, and C libraries fall back to clone where it is
    // unknown.
#ifdef SYS_clone3
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_clone3), 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, kUnknown),
                                });
#endif
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_unshare), 1, 0),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_clone), 0, 3),
                                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                                    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNewUser, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, kNoNamespace),
                                });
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
    // A parent killed while held (its output cut, say) has nothing to let go.
    if (::ptrace(PTRACE_CONT, started_, nullptr, 0L) != 0 && errno != ESRCH) {
        throw SystemCallFailed("ptrace(PTRACE_CONT)", errno);
    }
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
