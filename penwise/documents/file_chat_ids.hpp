#pragma once

#include "penwise/core/settings_storage.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace penwise {

// The cloud chat id of each local file, in the settings under "file_documents/"
// followed by the path's bytes as held and "/chat_id". The files whose ids are
// kept are listed under "file_documents_used", the most recently used first;
// once the settings hold more than `kept_file_chat_ids` of them, the ids of the
// files beyond that list are dropped.

/// How many files keep their chat ids.
inline constexpr std::size_t kept_file_chat_ids = 300;

/// The chat id stored for the file, or an empty string.
[[nodiscard]] std::string read_file_chat_id(const settings_storage& settings, const std::filesystem::path& path);

/// Stores the file's chat id; the file becomes the most recently used.
void store_file_chat_id(settings_storage& settings, const std::filesystem::path& path, const std::string& chat_id);

/// Those of `files` (the most recent first) that have chat ids become the most
/// recently used, in that order: the recent files of the program keep theirs.
void keep_file_chat_ids(settings_storage& settings, const std::vector<std::filesystem::path>& files);

} // namespace penwise
