#pragma once

// The locks a save takes: the flock of the file itself, and that of the lock
// file beside it that every save of this program takes from its last look at
// the file through its rename. Each owns the descriptor it is held on, and
// none is waited for: each is tried once, and tried again only when
// interrupted. Internal to this library.

#include "penwise/documents/file_system_calls.hpp"

#include <filesystem>

namespace penwise {

/// How a try for the lock of a named file ended.
enum class file_lock_outcome {
    locked,         ///< taken, and the name leads to the locked file
    held_elsewhere, ///< another open file holds a lock in conflict with it
    moved,          ///< taken, but the name leads to another file (or none) by now: not kept
    not_opened,     ///< the file could not be opened or examined, or is no regular file
    unlockable,     ///< the lock itself failed: no such lock to be had here (ENOLCK on a file system without locks)
};

/// An flock of the regular file a name leads to, held for as long as this
/// lives, on a descriptor of its own. An flock belongs to the open file
/// description: two descriptors opened apart exclude each other, in one
/// process as in two. On NFS it is emulated by a whole-file lock of the
/// process (a shared one needs a descriptor open for reading, an exclusive one
/// a descriptor open for writing), which another descriptor of the same
/// process does not exclude.
class named_file_lock {
public:
    /// Untaken.
    named_file_lock() = default;
    /// Opens the file `path` names with the access mode and flags `flags`
    /// (which should hold O_NONBLOCK, so that a FIFO put there does not wait
    /// for its other end) and takes the flock `operation` (LOCK_SH or LOCK_EX)
    /// of it, once and without waiting, opening it again where the name leads
    /// to another file once it is locked (another save's rename came between).
    named_file_lock(const std::filesystem::path& path, int flags, int operation);
    /// Takes the flock `operation` of the file open as `file`, which `path`
    /// named when it was opened (a symbolic link at `path` not followed where
    /// `follow` is false), once and without waiting; `moved` where the name
    /// leads to another file once it is locked.
    named_file_lock(unique_descriptor file, std::filesystem::path path, int operation, bool follow);

    [[nodiscard]] file_lock_outcome outcome() const { return result; }
    /// For `not_opened` and `unlockable`: the errno of the call that failed, or
    /// `not_a_regular_file_error`.
    [[nodiscard]] int error() const { return reason; }
    [[nodiscard]] bool held() const { return result == file_lock_outcome::locked; }
    /// The descriptor the lock is held on; -1 unless held.
    [[nodiscard]] int fd() const { return file.get(); }
    /// Whether the name still leads to the locked file.
    [[nodiscard]] bool still_named() const;

private:
    /// Takes the lock of `file`, once; closes it unless `locked`.
    void lock(int operation);

    std::filesystem::path path;
    unique_descriptor file;
    bool follow = true;
    file_lock_outcome result = file_lock_outcome::not_opened;
    int reason = 0;
};

/// The lock of the file itself that a save by rename holds from its last look
/// at the file through its rename (`operation` LOCK_SH or LOCK_EX), on
/// whatever regular file `target` names once it is locked, the name not
/// followed. A shared lock conflicts with the exclusive one of a rewrite in
/// place, and with another program's exclusive lock, but not with the shared
/// locks of readers; an exclusive one, for a save without the save lock,
/// conflicts with another save's shared one too.
named_file_lock lock_file_itself(const std::filesystem::path& target, int operation);

/// The exclusive lock of the file `target` names, on the descriptor a rewrite
/// in place writes it through, from its comparison through its sync.
named_file_lock lock_for_rewrite(const std::filesystem::path& target);

/// While held, no other save of this program compares `target`'s stamp or
/// renames a file over it. The lock (exclusive) is taken on a file beside the
/// target, created for it and marked with `save_lock_mark`, and that file is
/// removed again before the lock is let go; a save finding the lock file of
/// another save gone by the time it has locked it tries the new one. Another
/// program's file of that name is locked too, and left. The lock is tried once:
/// held by another save, it is untaken and `busy`. A lock file that cannot be
/// made, opened or locked (or a name taken by anything but a regular file)
/// leaves the lock untaken too: the save goes on without it, and one it made
/// but could not lock (a file system without locks) is removed at once.
class save_lock {
public:
    explicit save_lock(const std::filesystem::path& target);
    save_lock(const save_lock&) = delete;
    save_lock& operator=(const save_lock&) = delete;
    ~save_lock();

    /// Whether this save holds the lock.
    [[nodiscard]] bool held() const { return lock.held(); }
    /// Whether another save holds the lock.
    [[nodiscard]] bool busy() const { return lock.outcome() == file_lock_outcome::held_elsewhere; }

private:
    /// Whether the locked file holds exactly the mark: one a save of this program made.
    [[nodiscard]] bool marked() const;

    std::filesystem::path lock_path;
    named_file_lock lock;
    bool made = false; ///< the locked file is the one this save made
};

} // namespace penwise
