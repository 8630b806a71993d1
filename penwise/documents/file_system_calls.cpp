#include "penwise/documents/file_system_calls.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

int last_error() { return errno != 0 ? errno : EIO; }

int not_regular_reason(const struct stat& info) { return S_ISDIR(info.st_mode) ? EISDIR : not_a_regular_file_error; }

bool write_all(int fd, std::span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_source(int fd, const content_source& source, int& error)
{
    off_t offset = ::lseek(fd, 0, SEEK_CUR);
    error = 0;
    return source([fd, &offset, &error](std::span<const std::byte> piece) {
        if (!write_all(fd, piece)) {
            error = last_error();
            return false;
        }
        const auto size = static_cast<off_t>(piece.size());
        ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE); // a hint: the sync at the end decides
        offset += size;
        return true;
    });
}

descriptor_closer::~descriptor_closer()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

file_write_result sync_and_stamp(int fd, file_stamp* written)
{
    struct stat info {};
    if (::fsync(fd) != 0 || ::fstat(fd, &info) != 0) {
        return {file_write_status::flush_failed, last_error()};
    }
    if (written != nullptr) {
        *written = stamp_of(info);
    }
    return {};
}

int lock_before(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace penwise
