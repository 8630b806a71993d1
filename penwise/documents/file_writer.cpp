/*
 * Reads whole files and replaces their content, turning system failures into status values and,
 * for the save functions, into messages with the path. save_text_file encodes its text and passes
 * it to save_file_bytes, which calls replace_file_content. That function writes a sibling file,
 * syncs it and renames it over the target, in this order, so that the name leads to either the old
 * content or the complete new one. Targets that exist but are neither regular files nor folders
 * are written directly instead.
 */
#include "penwise/documents/file_writer.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/string_converter.hpp"

#include <cerrno>
#include <exception>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

namespace {

bool write_all(int fd, std::span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                // Interrupted before a byte was taken, so the same range is offered again.
                continue;
            }
            return false;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round offers the last 6.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

/// Syncs a file; devices and pipes that cannot be synced count as synced.
bool sync_file(int fd, bool regular)
{
    if (::fsync(fd) == 0) {
        return true;
    }
    return !regular && (errno == EINVAL || errno == EROFS);
}

file_write_status write_in_place(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    // There is no O_CREAT, since the caller has just seen the target exist; if it has gone by now,
    // the open fails instead of leaving a new regular file there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return file_write_status::open_failed;
    }
    if (!write_all(fd, bytes)) {
        ::close(fd);
        return file_write_status::write_failed;
    }
    if (!sync_file(fd, false)) {
        ::close(fd);
        return file_write_status::flush_failed;
    }
    // Some file systems report a late write error only at the close, so its answer counts as part
    // of the flush.
    return ::close(fd) == 0 ? file_write_status::ok : file_write_status::flush_failed;
}

/// Creates a new, empty file beside `target`, readable and writable as the
/// process's umask allows; answers its descriptor or -1.
int create_sibling(const std::filesystem::path& target, std::filesystem::path& sibling)
{
    // Only a name already taken or an interrupted draw leads to another attempt; other errors end
    // the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        std::string suffix;
        for (unsigned char byte : random) {
            static constexpr char digits[] = "0123456789abcdef";
            suffix += digits[byte >> 4];
            suffix += digits[byte & 0xf];
        }
        // The target's own name is shortened so that the sibling's name stays within NAME_MAX.
        sibling = target;
        sibling.replace_filename("." + target.filename().native().substr(0, 200) + "." + suffix + ".tmp");
        // O_EXCL makes the open fail on an existing name, even a symbolic link, so no other file
        // is ever written through it.
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

void sync_folder(const std::filesystem::path& folder)
{
    // A bare name such as "a.txt" has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the rename itself has already succeeded
        ::close(fd);
    }
}

} // namespace

file_write_status replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    std::error_code ec;
    std::filesystem::path target = path;
    // A rename replaces the link itself and not what it leads to, so the link is resolved first
    // and the sibling is made beside the real file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            return file_write_status::open_failed;
        }
        target = std::move(resolved);
    }
    // A path ending in a slash has an empty file name; neither that nor a dot name can be the goal
    // of the rename.
    if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
        return file_write_status::open_failed;
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return file_write_status::open_failed;
    }
    // A rename would put a regular file in place of a device or pipe, so the bytes go into the
    // existing one.
    if (exists && !S_ISREG(existing.st_mode)) {
        return write_in_place(target, bytes);
    }

    std::filesystem::path sibling;
    const int fd = create_sibling(target, sibling);
    if (fd < 0) {
        return file_write_status::open_failed;
    }
    // Removes the sibling on each failure after its creation; close_it is false once close has
    // been called on the descriptor.
    auto fail = [&](file_write_status status, bool close_it) {
        if (close_it) {
            ::close(fd);
        }
        ::unlink(sibling.c_str());
        return status;
    };
    // The umask has cut the mode given at creation: with 022 the sibling has 0644, and a target of
    // 0664 would lose its group write bit. fchmod is not subject to the umask.
    if (exists) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    if (!write_all(fd, bytes)) {
        return fail(file_write_status::write_failed, true);
    }
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (!sync_file(fd, true)) {
        return fail(file_write_status::flush_failed, true);
    }
    // Linux gives the descriptor up even when close reports an error, so the failure path must not
    // close it again.
    if (::close(fd) != 0) {
        return fail(file_write_status::flush_failed, false);
    }
    if (::rename(sibling.c_str(), target.c_str()) != 0) {
        return fail(file_write_status::write_failed, false);
    }
    // Makes the new folder entry durable too; a failure here does not change the result, as the
    // new content is already in place.
    sync_folder(target.parent_path());
    return file_write_status::ok;
}

async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    using result = async::async_result<bool>;
    const std::wstring where = path_to_text(path);
    switch (replace_file_content(path, bytes)) {
    case file_write_status::ok:
        return result::success(true);
    case file_write_status::open_failed:
        return result::failure(L"Can't open file " + where + L" for writing");
    case file_write_status::write_failed:
        return result::failure(L"Can't write file " + where);
    case file_write_status::flush_failed:
        return result::failure(L"Can't flush file " + where);
    }
    // Reached only for a value outside the enumerators, as each case above returns.
    return result::failure(L"Can't write file " + where);
}

async::async_result<bool> save_text_file(const std::filesystem::path& path, const std::wstring& text)
{
    // The conversion and the path handling may throw; callers get the exception's message as a
    // failed result instead.
    try {
        const std::string bytes = string_to_utf8(text);
        return save_file_bytes(path, std::as_bytes(std::span(bytes)));
    } catch (const std::exception& e) {
        return async::async_result<bool>::failure(string_from_locale(e.what()));
    }
}

file_read_status read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return file_read_status::open_failed;
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat info {};
    // Linux lets a folder be opened for reading, so it is turned away here, with read_failed and
    // not open_failed.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        return file_read_status::read_failed;
    }
    bytes.clear();
    // The size only saves reallocations; the loop reads until the end, so a file that grows
    // meanwhile or reports size 0 is still read whole.
    if (info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::byte buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The bytes read so far stay in the caller's vector, so its content counts only when
            // the status is ok.
            return file_read_status::read_failed;
        }
        if (n == 0) {
            return file_read_status::ok;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

} // namespace penwise
