// SPDX-License-Identifier: MIT
// The file system a contained run sees, made in its own mount namespace as
// bubblewrap makes one: a new root on a small tmpfs, the system's folders
// bound into it read-only, a fresh /proc and a /dev of a few devices and a
// pseudo-terminal instance of its own; private, empty and bounded /tmp,
// /var/tmp, /dev/shm and home; the program's file bound read-only. Nothing
// of the caller's (no /home, /root, /run, working folder or socket) is there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace harness {

// Each writable folder of a run (/tmp, /var/tmp, /dev/shm, home) may take
// this much and this many files.
constexpr std::size_t kFolderBytes = std::size_t{16} * 1024 * 1024;
constexpr std::size_t kFolderFiles = 1024;

// In the first process of new mount and PID namespaces, before anything
// runs there: makes the root and moves into it. `owner` owns the home;
// `program`, where not empty, is bound read-only at its own path; each of
// `hidden` that the system's folders show is covered by an empty device,
// read-only, as `bwrap --ro-bind /dev/null PATH` covers one. Throws
// SystemCallFailed naming the call that failed.
void make_run_root(const std::string& program, uid_t owner, const char* home, const std::vector<std::string>& hidden);

}  // namespace harness
