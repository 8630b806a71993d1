#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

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

} // namespace penwise
