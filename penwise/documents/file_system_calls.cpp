#include "penwise/documents/file_system_calls.hpp"

#include <cerrno>
#include <cstdint>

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

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

file_stamp stamp_of(const struct stat& info)
{
    return {static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
            static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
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

file_lock_try lock_named_file(int& fd, const std::filesystem::path& path, int operation, bool follow)
{
    struct stat opened {};
    file_lock_try attempt{file_lock_outcome::not_opened};
    if (::fstat(fd, &opened) != 0) {
        attempt.error = last_error();
    } else if (!S_ISREG(opened.st_mode)) {
        attempt.error = not_regular_reason(opened);
    } else {
        int locked = 0;
        while ((locked = ::flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked == 0) {
            struct stat named {};
            const int looked = follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
            if (looked == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
                return {file_lock_outcome::locked};
            }
            attempt.outcome = file_lock_outcome::moved;
        } else if (errno == EWOULDBLOCK) {
            attempt.outcome = file_lock_outcome::held_elsewhere;
        } else {
            attempt = {file_lock_outcome::unlockable, last_error()};
        }
    }
    ::close(fd);
    fd = -1;
    return attempt;
}

file_lock_try open_and_lock_file(const std::filesystem::path& path, int flags, int operation, int& fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {file_lock_outcome::not_opened, last_error()};
        }
        const file_lock_try locked = lock_named_file(fd, path, operation, (flags & O_NOFOLLOW) == 0);
        if (locked.outcome != file_lock_outcome::moved) {
            return locked;
        }
    }
    return {file_lock_outcome::moved};
}

} // namespace penwise
