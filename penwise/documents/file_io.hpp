#pragma once

#include "penwise/core/async_result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace penwise {

/// What identifies one state of a file's content on disk.
struct file_stamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0; ///< modification time, nanoseconds since the epoch
    friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

/// How replacing a file's content failed.
enum class file_write_status {
    ok,
    open_failed,  ///< the file (or its temporary sibling) could not be created or opened, is
                  ///< read-only, or is no regular file
    write_failed, ///< the bytes could not be written or their room reserved, or the new file
                  ///< could not take the old one's place
    flush_failed, ///< the bytes could not be synced to disk or the file could not be closed
};

/// Takes the next piece of a file's new content; false when it could not be written.
using byte_sink = std::function<bool(std::span<const std::byte>)>;
/// Hands a file's whole new content to the sink, piece by piece; false as soon
/// as the sink failed (or the content could not be produced).
using content_source = std::function<bool(const byte_sink&)>;

/// Replaces the content of the regular file at `path` with what `source` gives,
/// so that a failure never destroys the old content: the bytes go to a new file
/// in the same folder, locked while it is written, which is synced, closed and
/// then renamed over the target, taking over the target's permission bits;
/// stale temporary files of earlier saves of the same target are removed after
/// that, except those another save holds locked. A symbolic link is followed and
/// its target replaced. An existing file in a folder that takes no new file is
/// rewritten in place instead, after room for the whole new content was
/// reserved (so `source` is then asked twice, and must give the same bytes each
/// time); only a failure while the reserved bytes are written can leave it
/// damaged. A folder, a FIFO, a device, a socket, a path that names no file, or
/// an existing file that may not be written (for this user, or by anyone: no
/// write bit set at all) cannot be opened, at once. On success `written`, when
/// given, gets the stamp of the content written. Never throws for file-system
/// failures.
file_write_status replace_file_content(const std::filesystem::path& path, const content_source& source,
                                       file_stamp* written = nullptr);
/// The same with the whole content at hand.
file_write_status replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                       file_stamp* written = nullptr);

/// How reading a whole file failed.
enum class file_read_status {
    ok,
    open_failed, ///< the file could not be opened, or it is not a regular file (folder, FIFO, device, socket)
    read_failed, ///< a read failed after the file was opened
};

/// The stamp of the file at `path` now; none when it cannot be examined.
std::optional<file_stamp> read_file_stamp(const std::filesystem::path& path);

/// Told how many bytes of a file have been read so far, out of how many it had
/// when opened; answering false stops the read.
using read_progress = std::function<bool(std::size_t done, std::size_t expected)>;

/// Reads the whole regular file at `path` into `bytes` (replacing its content),
/// and its stamp at the time of the read into `stamp` when given. Opening never
/// blocks: a FIFO, device or socket is refused at once; reads of a regular file
/// wait for its data. With `progress`, the file is read in runs of
/// `read_progress_run` bytes, each followed by a call; a read it stops ends as
/// `read_failed`. Never throws for file-system failures.
file_read_status read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes,
                                   file_stamp* stamp = nullptr, const read_progress& progress = {});

/// The size of the runs in which `read_file_content` reads when it reports progress.
inline constexpr std::size_t read_progress_run = std::size_t{4} << 20;

/// The result of a save for the way `replace_file_content` ended: the value
/// true, or one of the errors "Can't open file <path> for writing",
/// "Can't write file <path>", "Can't flush file <path>".
async::async_result<bool> save_result(const std::filesystem::path& path, file_write_status status);

/// Replaces the content of the file at `path` with `bytes`, unchanged, through
/// `replace_file_content`, with the results of `save_result`.
async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes);

} // namespace penwise
