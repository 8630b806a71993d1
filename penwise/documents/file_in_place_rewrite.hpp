#pragma once

// The rewrite of a file in place, for a folder that takes no new file: its
// room reserved first, requests to end the process held back meanwhile.
// Internal to this library.

#include "penwise/documents/file_io.hpp"

#include <filesystem>
#include <optional>

namespace penwise {

/// Rewrites the existing regular file at `target` in place, for a folder that
/// takes no new file. The new size is reserved first, so that a full disk (or
/// a file size limit) fails while the old content is still whole; the source
/// is therefore asked twice, once to measure it. The file itself is locked
/// (an exclusive flock of the descriptor written, `lock_for_rewrite`) from
/// the comparison with `expected` through the sync, and compared under the
/// lock, so that no other save of this program writes it meanwhile. The lock
/// is tried once: held by another program, the rewrite fails as `locked`; not
/// to be had at all (a file system without locks), as `write_failed` with the
/// reason; either way with nothing written. Where the name no longer leads to
/// the file written once it is done (a program that takes no lock renamed
/// another file over it), the answer is `changed`, and `written` is left.
file_write_result rewrite_in_place(const std::filesystem::path& target, const content_source& source,
                                   file_stamp* written, const std::optional<file_stamp>& expected);

} // namespace penwise
