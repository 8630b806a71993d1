/*
 * Carries out the low-level steps of reading and saving on plain descriptors, with failures passed
 * on through errno or an errno value. A save makes a locked sibling with create_sibling, feeds it
 * through write_source, which passes each piece to write_all, and then calls sync_and_stamp. The
 * lock from create_sibling lives on the returned descriptor, so closing that descriptor lets the
 * lock go.
 */
#include "penwise/documents/file_system_calls.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace penwise {

// A zero errno becomes EIO, so that callers can keep 0 for no error.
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
        // No progress on a non-empty request would repeat forever, and such a write sets no errno,
        // so one is set here.
        if (written == 0) {
            errno = EIO;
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
    // Cleared first, so that a false answer with 0 here means the source failed and not the disk.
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
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

file_stamp stamp_of(const struct stat& info)
{
    return {static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
            static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
}

void unique_descriptor::reset() noexcept
{
    if (descriptor >= 0) {
        ::close(std::exchange(descriptor, -1));
    }
}

int unique_descriptor::close() noexcept
{
    if (descriptor < 0) {
        return 0;
    }
    // The member is already -1 when the close runs, so the destructor cannot close the same number
    // again, even after a failure.
    return ::close(std::exchange(descriptor, -1)) == 0 ? 0 : last_error();
}

file_write_result sync_and_stamp(int fd, file_stamp* written)
{
    struct stat info {};
    // The sync comes before the status, so the stamp describes the file after its data was
    // flushed; the first call to fail leaves its errno.
    if (::fsync(fd) != 0 || ::fstat(fd, &info) != 0) {
        return {file_write_status::flush_failed, last_error()};
    }
    if (written != nullptr) {
        *written = stamp_of(info);
    }
    return {};
}

std::string sibling_prefix(const std::filesystem::path& target)
{
    // The target's own name is shortened so that the sibling's name stays within NAME_MAX.
    std::string prefix = ".";
    // The cut counts bytes: at most 200 of the name, two dots, 12 digits and ".tmp" make 218,
    // below the usual limit of 255.
    prefix.append(target.filename().native(), 0, 200);
    prefix += '.';
    return prefix;
}

int create_sibling(const std::filesystem::path& target, std::filesystem::path& sibling, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        static_assert(sizeof random * 2 == sibling_suffix_digits);
        std::string suffix;
        for (unsigned char byte : random) {
            static constexpr char digits[] = "0123456789abcdef";
            suffix += digits[byte >> 4];
            suffix += digits[byte & 0xf];
        }
        sibling = target;
        sibling.replace_filename(sibling_prefix(target) + suffix + ".tmp");
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return -1;
        }
        ::fsetxattr(fd, temporary_file_mark, "", 0, 0); // none on some file systems: then it is never taken for stale
        // Another save cleaning up may have found the file before it was locked:
        // then it holds the lock now, or has removed the file already.
        struct stat info {};
        // Only a lock held by another counts as a loss; a file system without flock still gets its
        // file.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        // A link count of 0 means the name was already removed, so a new name is tried.
        if (locked && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace penwise
