#pragma once

#include <sys/types.h>

#include <vector>

namespace penwise::test {

/// A file or folder, by its device and inode number.
struct watched_inode {
    dev_t device;
    ino_t inode;
    friend bool operator==(const watched_inode&, const watched_inode&) = default;
};

/// Everything this process watches through inotify, as the kernel lists it in
/// /proc/self/fdinfo.
std::vector<watched_inode> inotify_watches();

/// Whether everything this process watches through inotify is among `allowed`.
bool watches_only(const std::vector<watched_inode>& allowed);

} // namespace penwise::test
