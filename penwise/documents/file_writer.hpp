#pragma once

#include "penwise/core/async_result.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace penwise {

/// How replacing a file's content failed.
enum class file_write_status {
    ok,
    open_failed,  ///< the file (or its temporary sibling) could not be created or opened
    write_failed, ///< the bytes could not be written, or the new file could not take the old one's place
    flush_failed, ///< the bytes could not be synced to disk or the file could not be closed
};

/// Replaces the content of the regular file at `path` with `bytes` so that a
/// failure never destroys the old content: the bytes go to a new file in the
/// same folder, which is synced, closed and then renamed over the target,
/// taking over the target's permission bits. A symbolic link is followed and
/// its target replaced. A target that exists but is neither a regular file nor
/// a folder (a device) is written in place. A folder, or a path that names no
/// file, cannot be opened. Never throws for file-system failures.
file_write_status replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes);

/// How reading a whole file failed.
enum class file_read_status {
    ok,
    open_failed, ///< the file could not be opened
    read_failed, ///< a folder, or a read that failed after the file was opened
};

/// Reads the whole file at `path` into `bytes` (replacing its content).
/// Never throws for file-system failures.
file_read_status read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes);

/// Replaces the content of the file at `path` with `bytes`, unchanged, through
/// `replace_file_content`. The result has the value true, or one of the errors
/// "Can't open file <path> for writing", "Can't write file <path>",
/// "Can't flush file <path>".
async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes);

/// Saves `text` to `path` as UTF-8 without byte-order mark, through
/// `save_file_bytes`, with its result, or the message of an exception on the way.
async::async_result<bool> save_text_file(const std::filesystem::path& path, const std::wstring& text);

} // namespace penwise
