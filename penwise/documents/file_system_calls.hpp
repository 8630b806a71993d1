#pragma once

// The small steps over the system's file calls that reading a file and both
// kinds of save share. Internal to this library.

#include "penwise/documents/file_io.hpp"

#include <filesystem>
#include <span>

struct stat;

namespace penwise {

/// The errno of the system call that has just failed; never 0.
int last_error();

/// Why a file whose status is `info` cannot be opened for writing, not being a regular file.
int not_regular_reason(const struct stat& info);

/// Writes all of `bytes` to `fd`, through interrupted and partial writes; false
/// (with errno set) when a write fails.
bool write_all(int fd, std::span<const std::byte> bytes);

/// Hands the source's pieces to the descriptor of a regular file, from its
/// current offset on. The disk starts taking each piece as soon as it is
/// written, so that the final sync has little left to wait for. A failed write
/// leaves its errno in `error`; a source failing on its own leaves it 0.
bool write_source(int fd, const content_source& source, int& error);

/// Closes a descriptor when it goes out of scope.
struct descriptor_closer {
    int fd;
    ~descriptor_closer();
};

/// The stamp of a file whose status is `info`.
file_stamp stamp_of(const struct stat& info);

/// How a try for the lock of a named file ended.
enum class file_lock_outcome {
    locked,         ///< taken, and the name leads to the locked file
    held_elsewhere, ///< another open file holds a lock in conflict with it
    moved,          ///< taken, but the name leads to another file (or none) by now: not kept
    not_opened,     ///< the file could not be opened or examined, or is no regular file
    unlockable,     ///< the lock itself failed: no such lock to be had here (ENOLCK on a file system without locks)
};

/// How a try for the lock of a named file ended, and for `not_opened` and
/// `unlockable` the reason: the errno of the call that failed, or
/// `not_a_regular_file_error`.
struct file_lock_try {
    file_lock_outcome outcome = file_lock_outcome::not_opened;
    int error = 0;
};

/// Takes the flock `operation` (LOCK_SH or LOCK_EX) of the regular file open as
/// `fd`, once and without waiting (tried again only when interrupted), and
/// checks that `path` still names that file (a symbolic link at `path` not
/// followed where `follow` is false). Unless the answer is `locked`, `fd` is
/// closed and set to -1. An flock belongs to the open file description: two
/// descriptors opened apart exclude each other, in one process as in two. On
/// NFS it is emulated by a whole-file lock of the process (a shared one needs
/// a descriptor open for reading, an exclusive one a descriptor open for
/// writing), which another descriptor of the same process does not exclude.
file_lock_try lock_named_file(int& fd, const std::filesystem::path& path, int operation, bool follow);

/// Opens the file `path` names with the access mode and flags `flags` (which
/// should hold O_NONBLOCK, so that a FIFO put there does not wait for its other
/// end) and locks it by `lock_named_file`, opening it again where the name
/// leads to another file once it is locked (another save's rename came
/// between). Answers `locked` with the descriptor in `fd`, or why not with `fd`
/// -1.
file_lock_try open_and_lock_file(const std::filesystem::path& path, int flags, int operation, int& fd);

/// Syncs the file and takes the stamp of what it now holds.
file_write_result sync_and_stamp(int fd, file_stamp* written);

} // namespace penwise
