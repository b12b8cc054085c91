// SPDX-License-Identifier: MIT
#include "intake.hpp"

#include "system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// glibc before 2.32 (Debian 11) names no openat2; the kernel's headers do.
#ifndef SYS_openat2
#define SYS_openat2 __NR_openat2
#endif

namespace check {
namespace {

namespace fs = std::filesystem;

// Thrown while a hand-in is looked at: why it is not taken.
struct Refusal {
    std::string why;
};

constexpr int kMostHops = 8;

// What a file that is no file or folder is, to a learner.
std::string not_a_program(const std::string& name, mode_t mode)
{
    const char* what = S_ISFIFO(mode)                   ? "a named pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a file or a folder";
    return name + what + " is not a program, nor a part of one; hand in files and folders";
}

// `rel`'s names, with . and .. taken lexically; nothing where .. would
// climb out.
std::optional<std::vector<std::string>> names_of(std::string_view rel)
{
    std::vector<std::string> names;
    while (!rel.empty()) {
        const auto slash = rel.find('/');
        const std::string_view name = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        names.emplace_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names, std::size_t from, std::size_t to)
{
    std::string rel;
    for (std::size_t i = from; i < to; ++i) {
        rel += (rel.empty() ? "" : "/") + names[i];
    }
    return rel;
}

// Paths below one folder, never out of it: openat2's RESOLVE_BENEATH where
// the kernel has it (Linux 5.6), else a walk a name at a time, each opened
// with O_NOFOLLOW and each link read and checked before it is followed.
// An error is an errno: EXDEV where a link leads out.
class Beneath {
public:
    explicit Beneath(int root) : root_(root) {}

    [[nodiscard]] harness::Fd open(const std::string& rel, int flags, int& err) const
    {
        if (has_openat2()) {
            open_how how{};
            // O_PATH takes no other flags here.
            how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) != 0 ? 0 : O_NOCTTY));
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            const long fd = ::syscall(SYS_openat2, root_, rel.c_str(), &how, sizeof how);
            if (fd >= 0) {
                return harness::Fd(static_cast<int>(fd));
            }
            err = errno;
            if (err != ENOSYS && err != EPERM) {
                return {};
            }
            openat2_missing().store(true);
        }
        return walk(rel, flags, 0, err);
    }

private:
    // A seccomp filter of a container may answer ENOSYS or EPERM.
    static std::atomic<bool>& openat2_missing()
    {
        static std::atomic<bool> missing{false};
        return missing;
    }
    static bool has_openat2() { return !openat2_missing().load(); }

    // The path of `names` with its `i`th, a link read in folder `at`, put as
    // the link's target; nothing, with `err` set, where the link leads out.
    static std::optional<std::string> through_link(int at, const std::vector<std::string>& names, std::size_t i,
                                                   int& hops, int& err)
    {
        std::array<char, 4096> target{};
        const ssize_t n = ::readlinkat(at, names[i].c_str(), target.data(), target.size() - 1);
        if (n < 0 || ++hops > kMostHops) {
            err = n < 0 ? errno : ELOOP;
            return std::nullopt;
        }
        if (target[0] == '/') {
            err = EXDEV;
            return std::nullopt;
        }
        const std::string rest = joined(names, i + 1, names.size());
        std::string again = joined(names, 0, i);
        again += (again.empty() ? "" : "/") + std::string(target.data(), static_cast<std::size_t>(n));
        again += rest.empty() ? "" : "/" + rest;
        return again;
    }

    harness::Fd walk(const std::string& rel, int flags, int hops, int& err) const
    {
        const auto names = names_of(rel);
        if (!names) {
            err = EXDEV;
            return {};
        }
        harness::Fd at(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i < names->size(); ++i) {
            const std::string& name = (*names)[i];
            struct stat st = {};
            if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                err = errno;
                return {};
            }
            if (S_ISLNK(st.st_mode)) {
                const auto again = through_link(at.get(), *names, i, hops, err);
                return again ? walk(*again, flags, hops, err) : harness::Fd{};
            }
            const bool last = i + 1 == names->size();
            const int how =
                last ? flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            harness::Fd next(::openat(at.get(), name.c_str(), how));
            if (next.get() < 0) {
                // A link put in its place meanwhile is not followed.
                err = errno == ELOOP || errno == ENOTDIR ? EXDEV : errno;
                return {};
            }
            at = std::move(next);
        }
        if (names->empty()) {
            at = harness::Fd(::openat(root_, ".", flags | O_CLOEXEC));
            err = errno;
        }
        return at;
    }

    int root_;
};

struct Part {
    std::string rel;  // below the hand-in's own folder
    bool folder = false;
    bool executable = false;
    std::uintmax_t size = 0;
};

class Survey {
public:
    // `alone`: the hand-in is that one file, which its report names already.
    explicit Survey(const Beneath& beneath, std::string alone = {}) : beneath_(beneath), alone_(std::move(alone)) {}

    std::vector<Part> parts;

    // `rel`, reached by `name` in folder `dir`, as a part: a link that
    // stays beneath and leads to a regular file is that file.
    void add(int dir, const std::string& name, const std::string& rel, std::size_t depth)
    {
        struct stat st = {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            throw Refusal{shown(rel) + harness::errno_text(errno)};
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link) {
            int err = 0;
            const harness::Fd fd = beneath_.open(rel, O_PATH, err);
            if (fd.get() < 0) {
                throw Refusal{shown(rel) + linked_why(err)};
            }
            harness::check(::fstat(fd.get(), &st), "fstat");
            if (S_ISDIR(st.st_mode)) {
                throw Refusal{shown(rel) + "a link to a folder is not handed in; hand in the folder itself"};
            }
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            throw Refusal{not_a_program(shown(rel), st.st_mode)};
        }
        if (parts.size() >= kHandInFiles) {
            throw Refusal{"the hand-in holds more than " + std::to_string(kHandInFiles) +
                          " files and folders; at most " + std::to_string(kHandInFiles) + " are taken"};
        }
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kHandInDepth) {
                throw Refusal{"the hand-in has folders more than " + std::to_string(kHandInDepth) + " deep (" + rel +
                              "); at most " + std::to_string(kHandInDepth) + " are taken"};
            }
            parts.push_back({.rel = rel, .folder = true});
            folder(rel, depth + 1);
            return;
        }
        bytes_ += static_cast<std::uintmax_t>(st.st_size);
        parts.push_back(
            {.rel = rel, .executable = (st.st_mode & 0111) != 0, .size = static_cast<std::uintmax_t>(st.st_size)});
        if (bytes_ > kHandInBytes) {
            throw Refusal{"the hand-in is " + std::string(parts.size() == 1 ? "" : "at least ") + mib(bytes_) +
                          " long; at most " + mib(kHandInBytes) + " is taken"};
        }
    }

    // What folder `rel` holds, by name.
    void folder(const std::string& rel, std::size_t depth)
    {
        int err = 0;
        harness::Fd fd = beneath_.open(rel.empty() ? "." : rel, O_RDONLY | O_DIRECTORY, err);
        if (fd.get() < 0) {
            throw Refusal{shown(rel) + harness::errno_text(err)};
        }
        // The listing owns a descriptor of its own, closed with it.
        const int dir = harness::check(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), "fcntl(F_DUPFD_CLOEXEC)");
        DIR* listing = ::fdopendir(dir);
        if (listing == nullptr) {
            ::close(dir);
            throw Refusal{shown(rel) + harness::errno_text(errno)};
        }
        std::vector<std::string> names;
        // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and this stream is this thread's alone
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
            if (names.size() > kHandInFiles) {
                break;
            }
        }
        std::ranges::sort(names);
        try {
            for (const auto& name : names) {
                std::string below = rel;
                if (!below.empty()) {
                    below += '/';
                }
                add(dir, name, below + name, depth);
            }
        } catch (...) {
            ::closedir(listing);
            throw;
        }
        ::closedir(listing);
    }

    [[nodiscard]] std::uintmax_t bytes() const { return bytes_; }

private:
    // What to begin a reason about `rel` with.
    [[nodiscard]] std::string shown(const std::string& rel) const
    {
        return rel.empty() || rel == alone_ ? std::string() : rel + ": ";
    }

    static std::string linked_why(int err)
    {
        if (err == EXDEV || err == ELOOP) {
            return "a link to a file outside the hand-in is not handed in; hand in the file itself";
        }
        if (err == ENOENT) {
            return "a link to nothing";
        }
        return "a link that cannot be followed (" + harness::errno_text(err) + ")";
    }

    const Beneath& beneath_;
    std::string alone_;
    std::uintmax_t bytes_ = 0;
};

constexpr mode_t kOwnerFolder = 0700;

// The file `rel` copied to `to`: only what the survey found there, a file
// that grew meanwhile refused.
void copy_part(const Beneath& beneath, const Part& part, const std::string& shown, const fs::path& to)
{
    int err = 0;
    const harness::Fd in = beneath.open(part.rel, O_RDONLY | O_NONBLOCK, err);
    struct stat st = {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Refusal{shown + "it changed while the checker took it in"};
    }
    const harness::Fd out(harness::check(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, part.executable ? 0700 : 0600),
        "open(the hand-in's copy)"));
    std::array<char, 65536> chunk{};
    std::uintmax_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Refusal{shown + harness::errno_text(errno)};
        }
        if (n == 0) {
            break;
        }
        copied += static_cast<std::uintmax_t>(n);
        if (copied > part.size) {
            throw Refusal{shown + "it changed while the checker took it in"};
        }
        for (ssize_t done = 0; done < n;) {
            done += harness::check(::write(out.get(), chunk.data() + done, static_cast<std::size_t>(n - done)),
                                   "write(the hand-in's copy)");
        }
    }
}

}  // namespace

std::string mib(std::uintmax_t bytes)
{
    constexpr std::uintmax_t kMiB = std::uintmax_t{1024} * 1024;
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

Intake take_in(const std::string& path, const std::string& to)
{
    const fs::path whole = fs::absolute(path).lexically_normal();
    const fs::path own_folder = whole.has_filename() ? whole.parent_path() : whole.parent_path().parent_path();
    const std::string name = whole.has_filename() ? whole.filename().string() : whole.parent_path().filename().string();
    // The folder the teacher named is reached as the teacher reaches it.
    const harness::Fd folder(::open(own_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st = {};
    if (folder.get() < 0 || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {.kind = Intake::Kind::Absent, .why = {}};
    }
    try {
        if (S_ISDIR(st.st_mode)) {
            const harness::Fd root(harness::check(
                ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), "open(hand-in)"));
            const Beneath beneath(root.get());
            Survey survey(beneath);
            survey.folder("", 0);
            harness::check(::mkdir(to.c_str(), kOwnerFolder), "mkdir(the hand-in's copy)");
            for (const Part& part : survey.parts) {
                const fs::path at = fs::path(to) / part.rel;
                if (part.folder) {
                    harness::check(::mkdir(at.c_str(), kOwnerFolder), "mkdir(the hand-in's copy)");
                } else {
                    copy_part(beneath, part, part.rel + ": ", at);
                }
            }
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            int err = 0;
            const harness::Fd target = Beneath(folder.get()).open(name, O_PATH, err);
            if (target.get() < 0 && err == ENOENT) {
                return {.kind = Intake::Kind::Absent, .why = {}};
            }
        }
        const Beneath beneath(folder.get());
        Survey survey(beneath, name);
        survey.add(folder.get(), name, name, 0);
        if (survey.parts.size() != 1 || survey.parts.front().folder) {
            throw Refusal{"a link to a folder is not handed in; hand in the folder itself"};
        }
        copy_part(beneath, survey.parts.front(), "", to);
        return {};
    } catch (const Refusal& refused) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return {.kind = Intake::Kind::Refused, .why = refused.why};
    }
}

}  // namespace check
