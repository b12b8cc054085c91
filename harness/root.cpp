// SPDX-License-Identifier: MIT
#include "root.hpp"

#include "system_calls.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace harness {
namespace {

// Where the new root is made: the caller's /tmp, covered in this mount
// namespace only, which no other process sees.
constexpr const char* kNewRoot = "/tmp";

// The system's folders, read-only; a symbolic link (a merged /usr) is made
// as a link.
constexpr std::array kSystem = {"usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "etc", "opt"};
constexpr std::array kDevices = {"null", "zero", "full", "random", "urandom"};

std::string in_root(const std::string& path)
{
    return std::string(kNewRoot) + "/" + path;
}

void make_dir(const std::string& path, mode_t mode = 0755)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw SystemCallFailed("mkdir(" + path + ")", errno);
    }
}

void make_file(const std::string& path)
{
    const Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0 && errno != EEXIST) {
        throw SystemCallFailed("open(" + path + ", O_CREAT)", errno);
    }
}

void mount_tmpfs(const std::string& at, const std::string& options, unsigned long flags)
{
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        throw SystemCallFailed("mount(tmpfs, " + at + ")", errno);
    }
}

void bind(const std::string& from, const std::string& to)
{
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        throw SystemCallFailed("mount(" + from + ", MS_BIND)", errno);
    }
}

// mount_setattr (Linux 5.12) as <linux/mount.h> gives it: Debian 11's
// headers lack it, and before glibc 2.36 that header clashes with
// <sys/mount.h>.
struct MountAttr {
    std::uint64_t attr_set;
    std::uint64_t attr_clr;
    std::uint64_t propagation;
    std::uint64_t userns_fd;
};
constexpr std::uint64_t kMountAttrReadOnly = 0x1;
constexpr std::uint64_t kMountAttrNoSuid = 0x2;
constexpr int kAtRecursive = 0x8000;
#ifdef SYS_mount_setattr
constexpr long kSysMountSetattr = SYS_mount_setattr;
#else
constexpr long kSysMountSetattr = 442;  // one number on every architecture
#endif

// A bound tree made read-only, with no set-user-ID, all of its mounts.
void read_only(const std::string& path)
{
    MountAttr attr{};
    attr.attr_set = kMountAttrReadOnly | kMountAttrNoSuid;
    if (::syscall(kSysMountSetattr, AT_FDCWD, path.c_str(), kAtRecursive, &attr, sizeof attr) == 0) {
        return;
    }
    // Before Linux 5.12: the top mount only, keeping the flags a user
    // namespace may not clear.
    struct statvfs st = {};
    check(::statvfs(path.c_str(), &st), "statvfs");
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID;
    if ((st.f_flag & ST_NODEV) != 0) {
        flags |= MS_NODEV;
    }
    if ((st.f_flag & ST_NOEXEC) != 0) {
        flags |= MS_NOEXEC;
    }
    if (::mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0) {
        throw SystemCallFailed("mount(" + path + ", MS_REMOUNT|MS_RDONLY)", errno);
    }
}

std::string bounded(mode_t mode, uid_t owner)
{
    return "size=" + std::to_string(kFolderBytes) + ",nr_inodes=" + std::to_string(kFolderFiles) + ",mode=" +
           [&] {
               std::array<char, 8> octal{};
               (void)std::snprintf(octal.data(), octal.size(), "%o", static_cast<unsigned>(mode));
               return std::string(octal.data());
           }() +
           ",uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner);
}

void bind_system()
{
    namespace fs = std::filesystem;
    for (const char* name : kSystem) {
        const std::string host = std::string("/") + name;
        std::error_code missing;
        const auto status = fs::symlink_status(host, missing);
        if (missing || !fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            const auto target = fs::read_symlink(host);
            check(::symlink(target.c_str(), in_root(name).c_str()), "symlink");
            continue;
        }
        make_dir(in_root(name));
        bind(host, in_root(name));
        read_only(in_root(name));
    }
}

void make_dev(uid_t owner)
{
    const std::string dev = in_root("dev");
    make_dir(dev);
    mount_tmpfs(dev, "size=64k,nr_inodes=64,mode=0755", MS_NOSUID | MS_NOEXEC);
    for (const char* name : kDevices) {
        const std::string node = dev + "/" + name;
        make_file(node);
        bind(std::string("/dev/") + name, node);
    }
    for (const auto& [link, target] : std::array<std::pair<const char*, const char*>, 5>{{{"fd", "/proc/self/fd"},
                                                                                          {"stdin", "/proc/self/fd/0"},
                                                                                          {"stdout", "/proc/self/fd/1"},
                                                                                          {"stderr", "/proc/self/fd/2"},
                                                                                          {"ptmx", "pts/ptmx"}}}) {
        check(::symlink(target, (dev + "/" + link).c_str()), "symlink(/dev)");
    }
    // Terminals of the run's own: the checker's pseudo-terminal is made here.
    make_dir(dev + "/pts");
    if (::mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620") != 0) {
        throw SystemCallFailed("mount(devpts)", errno);
    }
    make_dir(dev + "/shm");
    mount_tmpfs(dev + "/shm", bounded(01777, owner), MS_NOSUID | MS_NODEV);
}

// The program's file at its own path, read-only, where the system's folders
// do not already show it.
void bind_program(const std::string& program, int file, const std::string& home)
{
    namespace fs = std::filesystem;
    const std::string at = in_root(program.substr(1));
    std::error_code none;
    if (fs::exists(at, none)) {
        return;
    }
    std::string dir;
    for (const auto& part : fs::path(program).parent_path().relative_path()) {
        dir += "/" + part.string();
        make_dir(std::string(kNewRoot) + dir);
    }
    // Its folder read-only too, where it lies below a writable one (/tmp),
    // unless it is that one itself.
    const std::string folder = std::string(kNewRoot) + dir;
    const bool own_folder = !dir.empty() && dir != "/tmp" && dir != "/var/tmp" && dir != "/dev/shm" && dir != home;
    if (own_folder) {
        mount_tmpfs(folder, "size=16k,nr_inodes=16,mode=0755", MS_NOSUID | MS_NODEV);
    }
    make_file(at);
    // By the descriptor opened before the new root covered the old /tmp.
    const std::string source = in_root("proc/self/fd/") + std::to_string(file);
    if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw SystemCallFailed("mount(" + program + ", MS_BIND)", errno);
    }
    read_only(at);
    if (own_folder) {
        check(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
              "mount(the program's folder, MS_REMOUNT|MS_RDONLY)");
    }
}

// Each hidden file, at the path it has in the run's root (its links
// resolved on the host, as the run's folders are the host's), covered.
void hide(const std::vector<std::string>& hidden)
{
    namespace fs = std::filesystem;
    for (const auto& path : hidden) {
        std::error_code unresolved;
        const auto real = fs::canonical(path, unresolved);
        if (unresolved || real.string() == "/") {
            continue;
        }
        const std::string at = in_root(real.relative_path().string());
        struct stat st = {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::mount("/dev/null", at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            throw SystemCallFailed("mount(/dev/null, " + real.string() + ", MS_BIND)", errno);
        }
        read_only(at);
    }
}

}  // namespace

void make_run_root(const std::string& program, uid_t owner, const char* home, const std::vector<std::string>& hidden)
{
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "mount(/, MS_PRIVATE)");
    const Fd file(program.empty() ? -1 : ::open(program.c_str(), O_PATH | O_CLOEXEC));
    if (!program.empty() && file.get() < 0) {
        throw SystemCallFailed("open(" + program + ", O_PATH)", errno);
    }
    mount_tmpfs(kNewRoot, "size=1m,nr_inodes=512,mode=0755", MS_NOSUID | MS_NODEV);
    bind_system();
    hide(hidden);
    make_dir(in_root("proc"));
    check(::mount("proc", in_root("proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), "mount(proc)");
    make_dev(owner);
    for (const char* folder : {"tmp", "var", "var/tmp"}) {
        make_dir(in_root(folder));
    }
    mount_tmpfs(in_root("tmp"), bounded(01777, owner), MS_NOSUID | MS_NODEV);
    mount_tmpfs(in_root("var/tmp"), bounded(01777, owner), MS_NOSUID | MS_NODEV);
    const std::string own_home = in_root(std::string(home).substr(1));
    make_dir(std::filesystem::path(own_home).parent_path().string());
    make_dir(own_home);
    mount_tmpfs(own_home, bounded(0700, owner), MS_NOSUID | MS_NODEV);
    if (!program.empty()) {
        bind_program(program, file.get(), home);
    }
    // Nothing more is made in the root itself.
    check(::mount(nullptr, kNewRoot, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
          "mount(/, MS_REMOUNT|MS_RDONLY)");
    check(::chdir(kNewRoot), "chdir(new root)");
    check(static_cast<int>(::syscall(SYS_pivot_root, ".", ".")), "pivot_root");
    check(::umount2(".", MNT_DETACH), "umount2(old root)");
    check(::chdir("/"), "chdir(/)");
}

}  // namespace harness
