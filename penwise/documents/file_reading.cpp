#include "penwise/documents/file_io.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include "penwise/core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

file_read_result read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes, file_stamp* stamp,
                                   read_end end, const read_progress& progress)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO): named for what it is, as anything but a regular file.
        const int error = last_error();
        struct stat named {};
        const bool special = ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode);
        return {file_read_status::open_failed, special ? not_regular_reason(named) : error};
    }
    const unique_descriptor guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return {file_read_status::open_failed, last_error()};
    }
    if (!S_ISREG(info.st_mode)) {
        return {file_read_status::open_failed, not_regular_reason(info)};
    }
    // Reads wait for the data again: network and FUSE file systems may answer EAGAIN otherwise.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {file_read_status::open_failed, last_error()};
    }
    if (stamp != nullptr) {
        *stamp = stamp_of(info);
    }
    // Room for the whole file and the read that finds its end is taken, but not
    // touched: the vector grows into it one run at a time, just ahead of each
    // read, so that no step does more than a run's work before progress is
    // told. A file that grew meanwhile is read to its end.
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    bool looked_again = false;
    for (;;) {
        if (filled == bytes.size()) {
            const std::size_t room = bytes.capacity() - filled;
            bytes.resize(filled + (room > 0 ? std::min(room, read_progress_run) : read_progress_run));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = last_error();
            bytes.clear();
            return {file_read_status::read_failed, error};
        }
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            if (progress && !progress(filled, static_cast<std::size_t>(info.st_size))) {
                bytes.clear();
                return {file_read_status::read_failed};
            }
            continue;
        }
        if (end == read_end::file_end) {
            break;
        }
        const std::size_t cut =
            incomplete_utf8_tail(std::string_view(reinterpret_cast<const char*>(bytes.data()), filled));
        if (cut == 0) {
            break;
        }
        if (!looked_again) {
            looked_again = true; // the writer of an append may have written the rest meanwhile
            continue;
        }
        if (filled > static_cast<std::size_t>(info.st_size)) {
            filled -= cut; // the start of a character whose rest is still being appended
        }
        break;
    }
    bytes.resize(filled);
    return {};
}

} // namespace penwise
