#pragma once

// The small steps over the system's file calls that reading a file and both
// kinds of save share. Internal to this library.

#include "penwise/documents/file_io.hpp"

#include <chrono>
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

/// Takes the exclusive flock of `fd`, trying again every few milliseconds while
/// another holds it, until `deadline`; answers 0, or the errno of the last try
/// (EWOULDBLOCK: another still holds it). An flock belongs to the open file
/// description: two descriptors opened apart exclude each other, in one process
/// as in two, and a program stopped while it holds one holds up a save for a
/// bounded time only.
int lock_before(int fd, std::chrono::steady_clock::time_point deadline);

/// Syncs the file and takes the stamp of what it now holds.
file_write_result sync_and_stamp(int fd, file_stamp* written);

} // namespace penwise
