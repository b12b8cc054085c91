// SPDX-License-Identifier: MIT
#include "unwrap.hpp"

#include "intake.hpp"
#include "system_calls.hpp"

#ifdef ORPHAN_DEMO_WITH_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check {
namespace {

namespace fs = std::filesystem;

// Folders and archives opened one in another: far more than any tool wraps.
constexpr int kMostWrappings = 4;

struct Refusal {
    std::string why;
};

// What all the archives of one hand-in may unpack to, together: the
// intake's own bounds, so that a wrapped hand-in takes no more room than
// an unwrapped one could.
struct Budget {
    std::uintmax_t bytes = kHandInBytes;
    std::size_t entries = kHandInFiles;
};

#ifdef ORPHAN_DEMO_WITH_LIBARCHIVE
// Why an entry of an archive that is no file or folder is not taken.
std::string not_taken(archive_entry* entry)
{
    if (const char* to = archive_entry_hardlink(entry)) {
        return "a hard link to " + std::string(to) + "; an archive's links are not taken, put the file itself in it";
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFLNK: {
        const char* to = archive_entry_symlink(entry);
        return "a link to " + std::string(to == nullptr ? "?" : to) +
               "; an archive's links are not taken, put the file itself in it";
    }
    case AE_IFIFO:
        return "a named pipe, which is not a program, nor a part of one";
    case AE_IFSOCK:
        return "a socket, which is not a program, nor a part of one";
    case AE_IFCHR:
    case AE_IFBLK:
        return "a device, which is not a program, nor a part of one";
    default:
        return "not a file or a folder, which is not a program, nor a part of one";
    }
}

// An archive's entries written below folder `root` by the checker itself:
// each name taken a folder at a time, none of them . or .., each folder
// made here and opened without following a link (none is made), each file
// new. Only files and folders, with modes for their owner alone.
class Unpacking {
public:
    Unpacking(int root, std::string shown, Budget& budget)
        : root_(harness::check(::fcntl(root, F_DUPFD_CLOEXEC, 0), "fcntl(F_DUPFD_CLOEXEC)")), shown_(std::move(shown)),
          budget_(budget)
    {
    }

    void entry(archive* from, archive_entry* entry)
    {
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) {
            throw Refusal{shown_ + " holds a file with no name the checker can read"};
        }
        const std::string path = raw;
        const auto names = names_of(path);
        const auto type = archive_entry_filetype(entry);
        const bool folder = type == AE_IFDIR;
        if (archive_entry_hardlink(entry) != nullptr || (!folder && type != AE_IFREG)) {
            throw Refusal{shown_ + " holds " + path + ", " + not_taken(entry)};
        }
        // Every entry counts, ./ too: each costs its reading.
        if (budget_.entries == 0) {
            throw Refusal{shown_ + " holds more than " + std::to_string(kHandInFiles) + " files and folders; at most " +
                          std::to_string(kHandInFiles) + " are taken"};
        }
        --budget_.entries;
        if (names.empty()) {
            if (folder) {
                return;  // its own top, as ./ is
            }
            throw Refusal{shown_ + " holds a file with no name"};
        }
        if (names.size() > kHandInDepth + 1) {
            throw Refusal{shown_ + " has folders more than " + std::to_string(kHandInDepth) + " deep (" + path +
                          "); at most " + std::to_string(kHandInDepth) + " are taken"};
        }
        harness::Fd at = folder_of(names, folder ? names.size() : names.size() - 1, path);
        if (!folder) {
            write(from, at.get(), names.back(), (archive_entry_perm(entry) & 0111) != 0, path);
        }
    }

private:
    // `path`'s names, or a refusal where it leads out of the archive's folder.
    [[nodiscard]] std::vector<std::string> names_of(const std::string& path) const
    {
        if (path.starts_with('/')) {
            throw Refusal{shown_ + " holds " + path + ", an absolute path; nothing of it is taken"};
        }
        std::vector<std::string> names;
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view name = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (name == "..") {
                throw Refusal{shown_ + " holds " + path + ", a path out of its own folder; nothing of it is taken"};
            }
            if (!name.empty() && name != ".") {
                names.emplace_back(name);
            }
        }
        return names;
    }

    // The folder of the first `count` of `names`, made where it is not yet.
    [[nodiscard]] harness::Fd folder_of(const std::vector<std::string>& names, std::size_t count,
                                        const std::string& path) const
    {
        harness::Fd at(harness::check(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0), "fcntl(F_DUPFD_CLOEXEC)"));
        for (std::size_t i = 0; i < count; ++i) {
            if (::mkdirat(at.get(), names[i].c_str(), 0700) != 0 && errno != EEXIST) {
                harness::check(-1, "mkdir(the unpacked folder)");
            }
            harness::Fd next(::openat(at.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                throw Refusal{shown_ + " holds " + path + " where it holds a file of that name too"};
            }
            at = std::move(next);
        }
        return at;
    }

    void write(archive* from, int dir, const std::string& name, bool executable, const std::string& path)
    {
        const harness::Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       executable ? 0700 : 0600));
        if (out.get() < 0) {
            if (errno == EEXIST) {
                throw Refusal{shown_ + " holds " + path + " twice"};
            }
            harness::check(-1, "open(the unpacked file)");
        }
        std::array<char, 65536> chunk{};
        for (;;) {
            const la_ssize_t n = archive_read_data(from, chunk.data(), chunk.size());
            if (n == 0) {
                return;
            }
            if (n < 0) {
                throw Refusal{shown_ + " cannot be unpacked: " + path + ": " + archive_error_string(from)};
            }
            // Counted as written: a zip's own word for how long a file is may lie.
            if (static_cast<std::uintmax_t>(n) > budget_.bytes) {
                throw Refusal{shown_ + " unpacks to more than " + mib(kHandInBytes) + "; at most " + mib(kHandInBytes) +
                              " is taken"};
            }
            budget_.bytes -= static_cast<std::uintmax_t>(n);
            for (la_ssize_t done = 0; done < n;) {
                done += harness::check(::write(out.get(), chunk.data() + done, static_cast<std::size_t>(n - done)),
                                       "write(the unpacked file)");
            }
        }
    }

    harness::Fd root_;
    std::string shown_;
    Budget& budget_;
};

// Archive `file` (open, shown as `shown`) unpacked into folder `to` (open).
void unpack(int file, const std::string& shown, int to, Budget& budget)
{
    const std::unique_ptr<archive, decltype(&archive_read_free)> from(archive_read_new(), &archive_read_free);
    if (!from) {
        throw std::bad_alloc();
    }
    // A zip as its central directory tells it, as unzip reads it: one cut
    // short has none.
    archive_read_support_format_zip_seekable(from.get());
    archive_read_support_format_tar(from.get());
    archive_read_support_filter_gzip(from.get());
    if (archive_read_open_fd(from.get(), file, 65536) != ARCHIVE_OK) {
        throw Refusal{shown + " cannot be opened as a whole .zip or .tar.gz: " + archive_error_string(from.get())};
    }
    Unpacking unpacking(to, shown, budget);
    for (;;) {
        archive_entry* entry = nullptr;
        const int got = archive_read_next_header(from.get(), &entry);
        if (got == ARCHIVE_EOF) {
            return;
        }
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
            throw Refusal{shown + " cannot be opened as a whole .zip or .tar.gz: " + archive_error_string(from.get())};
        }
        unpacking.entry(from.get(), entry);
    }
}
#else
// Built without libarchive: an archive is named, never opened.
void unpack(int /*file*/, const std::string& shown, int /*to*/, Budget& /*budget*/)
{
    throw Refusal{shown + " is not opened: this checker was built without libarchive (Debian package "
                          "libarchive-dev); unpack it and hand in what it holds"};
}
#endif

// What the unpacking process tells: how much of the budget is left, then
// "ok", or "refused" and the learner's words, or "failed" and the checker's.
std::string told_by_unpacking(const Budget& left, const std::string& outcome, const std::string& words)
{
    return std::to_string(left.bytes) + " " + std::to_string(left.entries) + " " + outcome + "\n" + words;
}

// In the process that unpacks: none of the checker's descriptors (its
// report's, other hand-ins') but `keep`, no privilege to gain, no process
// to start, no more processor time than an honest archive needs, and, as
// root, the user the build of this hand-in is, with no group of the
// checker's.
void confine_unpacking(std::optional<uid_t> as, std::array<int, 3> keep)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) {
        if (std::ranges::find(keep, fd) == keep.end() && null >= 0) {
            harness::check(::dup2(null, fd), "dup2(/dev/null)");
        }
    }
    std::ranges::sort(keep);
    unsigned from = 3;
    for (const int fd : keep) {
        if (fd >= 3) {
            if (static_cast<unsigned>(fd) > from) {
                harness::close_descriptors(from, static_cast<unsigned>(fd) - 1);
            }
            from = static_cast<unsigned>(fd) + 1;
        }
    }
    harness::close_descriptors(from, ~0U);
    constexpr rlim_t kCpuSeconds = 20;
    harness::check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl(PR_SET_NO_NEW_PRIVS)");
    if (as) {
        harness::check(::setgroups(0, nullptr), "setgroups");
        harness::check(::setresgid(*as, *as, *as), "setresgid");
        harness::check(::setresuid(*as, *as, *as), "setresuid");
    }
    harness::check(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), "prctl(PR_SET_DUMPABLE)");
    const rlimit none{.rlim_cur = 0, .rlim_max = 0};
    harness::check(::setrlimit(RLIMIT_NPROC, &none), "setrlimit(RLIMIT_NPROC)");
    harness::check(::setrlimit(RLIMIT_CORE, &none), "setrlimit(RLIMIT_CORE)");
    const rlimit cpu{.rlim_cur = kCpuSeconds, .rlim_max = kCpuSeconds};
    harness::check(::setrlimit(RLIMIT_CPU, &cpu), "setrlimit(RLIMIT_CPU)");
    const rlimit size{.rlim_cur = kHandInBytes, .rlim_max = kHandInBytes};
    harness::check(::setrlimit(RLIMIT_FSIZE, &size), "setrlimit(RLIMIT_FSIZE)");
}

// What the unpacking process wrote on `fd` until it closed it (its first
// 64 KiB: an honest refusal is a line), or nothing where it took longer
// than `bound`.
std::optional<std::string> told_within(int fd, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    constexpr std::size_t kMostTold = 65536;
    std::string told;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const int got = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (got == 0) {
            return std::nullopt;
        }
        std::array<char, 4096> chunk{};
        const ssize_t n = got < 0 ? -1 : ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return told;
        }
        told.append(chunk.data(), std::min(static_cast<std::size_t>(n), kMostTold - std::min(kMostTold, told.size())));
    }
}

// Archive `file` (shown as `shown`) unpacked into new folder `to`. The
// archive is parsed by a process of its own, confined as above, so that a
// fault of the parser that an archive finds reaches no further than that
// process and the folder it writes; what it wrote is then taken in as any
// hand-in is, links, pipes and sizes judged again.
void unpack_apart(const fs::path& file, const std::string& shown, const fs::path& to, Budget& budget,
                  const UnpackingApart& apart)
{
    const fs::path raw = to.string() + "-as-unpacked";
    harness::check(::mkdir(raw.c_str(), 0700), "mkdir(the unpacked folder)");
    if (apart.as) {
        harness::check(::chown(raw.c_str(), *apart.as, *apart.as), "chown(the unpacked folder)");
    }
    const harness::Fd archive(
        harness::check(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), "open(the archive)"));
    const harness::Fd folder(harness::check(::open(raw.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                            "open(the unpacked folder)"));
    auto [from, to_parent] = harness::make_pipe(O_CLOEXEC);
    const auto in_child = [&, write_end = to_parent.get()] {
        std::string told;
        try {
            confine_unpacking(apart.as, {archive.get(), folder.get(), write_end});
            unpack(archive.get(), shown, folder.get(), budget);
            told = told_by_unpacking(budget, "ok", "");
        } catch (const Refusal& refused) {
            told = told_by_unpacking(budget, "refused", refused.why);
        } catch (const std::exception& failed) {
            told = told_by_unpacking(budget, "failed", failed.what());
        }
        harness::write_all(write_end, told);
    };
    const pid_t unpacking = harness::check(apart.split(in_child), "fork");
    to_parent.reset();
    // Far longer than any honest archive takes, loaded: its processor time
    // is bounded already; this bounds its waits.
    const auto told = told_within(from.get(), std::chrono::seconds(60));
    if (!told) {
        ::kill(unpacking, SIGKILL);
    }
    int status = 0;
    while (::waitpid(unpacking, &status, 0) < 0 && errno == EINTR) {
    }
    if (!told) {
        throw Refusal{shown + " cannot be unpacked: its unpacking took more than a minute; unpack it and hand in "
                              "what it holds"};
    }
    const auto line_end = told->find('\n');
    std::istringstream head(told->substr(0, line_end == std::string::npos ? 0 : line_end));
    Budget left{.bytes = 0, .entries = 0};
    std::string outcome;
    head >> left.bytes >> left.entries >> outcome;
    const std::string words = line_end == std::string::npos ? std::string() : told->substr(line_end + 1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || outcome.empty()) {
        throw Refusal{shown + " cannot be unpacked: its unpacking " +
                      (WIFSIGNALED(status) ? "was ended by signal " + std::to_string(WTERMSIG(status)) +
                                                 " (the bound on processor time, or a fault that it found)"
                                           : std::string("ended without a word")) +
                      "; unpack it and hand in what it holds"};
    }
    if (outcome == "failed") {
        throw std::runtime_error("unpacking " + shown + ": " + words);
    }
    if (outcome != "ok") {
        throw Refusal{words};
    }
    budget.bytes = std::min(budget.bytes, left.bytes);
    budget.entries = std::min(budget.entries, left.entries);
    const auto taken = take_in(raw.string(), to.string());
    std::error_code ignored;
    fs::remove_all(raw, ignored);
    if (taken.kind != Intake::Kind::Taken) {
        throw Refusal{shown + " unpacks to what is not taken: " + taken.why};
    }
}

}  // namespace

bool is_archive(const std::string& name)
{
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.ends_with(".zip") || lower.ends_with(".tar.gz") || lower.ends_with(".tgz");
}

bool is_litter(const std::string& name)
{
    return name == "__MACOSX" || name == ".DS_Store" || name.starts_with("._") || name == "Thumbs.db" ||
           name == "desktop.ini";
}

namespace {

// What `folder` holds, litter aside, by name.
std::vector<fs::directory_entry> held_by(const fs::path& folder)
{
    std::vector<fs::directory_entry> held;
    std::ranges::copy_if(fs::directory_iterator(folder), std::back_inserter(held),
                         [](const fs::directory_entry& e) { return !is_litter(e.path().filename().string()); });
    std::ranges::sort(held, {}, [](const fs::directory_entry& e) { return e.path().filename(); });
    return held;
}

// Why none of `held` is opened, where it is archives alone, more than one.
std::optional<std::string> several_archives(const std::vector<fs::directory_entry>& held, const std::string& within)
{
    const auto archives = std::ranges::count_if(held, [](const fs::directory_entry& e) {
        return e.is_regular_file() && is_archive(e.path().filename().string());
    });
    if (held.size() < 2 || !std::cmp_equal(archives, held.size())) {
        return std::nullopt;
    }
    std::string names;
    for (const auto& e : held) {
        names += names.empty() ? "" : ", ";
        names += within + e.path().filename().string();
    }
    return "it holds " + std::to_string(held.size()) + " archives, " + names +
           ", and nothing else: none is opened; hand in one";
}

}  // namespace

Unwrapped unwrap(const fs::path& copy, const fs::path& bench, const UnpackingApart& apart)
{
    Unwrapped found{.folder = copy, .note = {}, .refused = std::nullopt};
    Budget budget;
    std::string within;  // folders gone through since the last archive
    std::vector<std::string> said;
    for (int wrapping = 0; wrapping < kMostWrappings; ++wrapping) {
        const auto held = held_by(found.folder);
        if (auto several = several_archives(held, within)) {
            found.refused = std::move(several);
            break;
        }
        if (held.size() != 1) {
            break;
        }
        const fs::directory_entry& one = held.front();
        const std::string name = one.path().filename().string();
        if (one.is_directory() && !one.is_symlink()) {
            within += name + "/";
            found.folder = one.path();
            continue;
        }
        if (!one.is_regular_file() || one.is_symlink() || !is_archive(name)) {
            break;
        }
        const fs::path to = bench / ("unpacked-" + std::to_string(wrapping));
        const std::string shown = within + name;
        try {
            unpack_apart(one.path(), shown, to, budget, apart);
        } catch (const Refusal& refused) {
            found.refused = refused.why;
            break;
        }
        said.push_back("opened " + shown);
        within.clear();
        found.folder = to;
    }
    if (!within.empty()) {
        said.push_back("in folder " + within);
    }
    for (const auto& part : said) {
        found.note += found.note.empty() ? "" : ", ";
        found.note += part;
    }
    return found;
}

}  // namespace check
