// SPDX-License-Identifier: MIT
// A hand-in as the learner's tools wrapped it: a folder that holds one
// folder, as a zip unpacked as it came does, or one .zip or .tar.gz, as
// it was downloaded. Opened in the checker's own copy of it, never in the
// learner's folder, and an archive unpacked within the intake's bounds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace check {

// Whether a file of this name is an archive the checker opens: .zip,
// .tar.gz or .tgz, in any case.
bool is_archive(const std::string& name);

// Tool litter that a wrapping folder may hold beside its one folder or
// archive: macOS's __MACOSX, .DS_Store and ._ files, Windows' Thumbs.db and
// desktop.ini.
bool is_litter(const std::string& name);

struct Unwrapped {
    std::filesystem::path folder;  // the folder to build from
    std::string note;              // what was opened, as "opened lab3.zip, in folder orphan/"; empty where nothing
    std::optional<std::string> refused;  // why there is nothing to run, in the learner's words
};

// How an archive is parsed apart from the checker: `split` forks as the
// checker's threads allow it, and the new process runs the function it is
// given, then ends; it returns the new process's ID (-1: none). `as` is the
// user the new process becomes (none: the checker's own, where it is not
// root).
struct UnpackingApart {
    std::function<pid_t(const std::function<void()>&)> split;
    std::optional<uid_t> as;
};

// The folder in copy `copy` that holds the hand-in itself: through a folder
// that holds only one folder, a bounded number of times, and through a lone
// archive, unpacked into a new folder of `bench` by a process of its own.
Unwrapped unwrap(const std::filesystem::path& copy, const std::filesystem::path& bench, const UnpackingApart& apart);

}  // namespace check
