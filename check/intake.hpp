// SPDX-License-Identifier: MIT
// A hand-in taken in before anything of it is built or run: read as the
// learner would open it, never through a link that leads out of its own
// folder, and only where it is plain files and folders of a size no real
// hand-in reaches. What it may not be is said in the learner's words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace check {

// A hand-in is a program or its sources: a few hundred KiB at most, a
// built program a few MiB. These bounds are far above that, and far below
// what would fill the checker's temporary folder. A file counts at its
// length, so a sparse one counts in full.
constexpr std::uintmax_t kHandInBytes = std::uintmax_t{16} * 1024 * 1024;
constexpr std::size_t kHandInFiles = 512;  // files and folders, the hand-in's own folder aside
constexpr std::size_t kHandInDepth = 8;    // folders below the hand-in's own

// `bytes` as a hand-in's bound is told: in MiB, rounded up.
std::string mib(std::uintmax_t bytes);

struct Intake {
    enum class Kind {
        Taken,    // copied to the place asked for
        Absent,   // nothing at that path (or a link inside it to nothing): the run says so
        Refused,  // not a hand-in that may be taken; `why` says why, to the learner
    };
    Kind kind = Kind::Taken;
    std::string why;
};

// Copies hand-in `path` (a file, or a folder and what it holds) to `to`,
// which must not exist yet, with modes for its owner alone (an executable
// stays executable). Links are followed only where they lead to a regular
// file beneath the hand-in's own folder (a file's: the folder it is in).
// Throws where the copy itself fails (the checker's folder).
Intake take_in(const std::string& path, const std::string& to);

}  // namespace check
