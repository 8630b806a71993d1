/*
 * Looks a file's stamp up by name, through any symbolic link, and answers none when that lookup
 * fails.
 */
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <sys/stat.h>

namespace penwise {

std::optional<file_stamp> read_file_stamp(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return stamp_of(info);
}

} // namespace penwise
