#include "penwise/documents/file_io.hpp"

#include "penwise/documents/file_in_place_rewrite.hpp"
#include "penwise/documents/file_kept_attributes.hpp"
#include "penwise/documents/file_save_locks.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace penwise {

namespace {

/// Whether an existing file may be replaced: 0 when the user may write it and
/// it is not marked read-only for everyone (a rule that holds for the
/// superuser too), else the reason (EACCES, or what the system answers:
/// EROFS on a read-only file system).
int replace_refusal(const std::filesystem::path& path, const struct stat& info)
{
    if ((info.st_mode & 0222) == 0) {
        return EACCES;
    }
    return ::access(path.c_str(), W_OK) == 0 ? 0 : last_error();
}

/// Whether the folder of `target` has the sticky bit set: there only the
/// owner of a file (or of the folder) may rename another file over it.
bool in_sticky_folder(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

void sync_folder(const std::filesystem::path& folder)
{
    const unique_descriptor opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.is_open()) {
        ::fsync(opened.get()); // best effort: the rename itself has already succeeded
    }
}

/// Removes the temporary siblings of `target` that earlier saves left behind
/// (a save that was killed before it could clean up): files of their names that
/// carry the mark of this program's own. One that another save is writing is
/// locked by it, and stays; a file without the mark is not even opened.
void remove_stale_siblings(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = sibling_prefix(target);
    const std::string_view suffix = ".tmp";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + sibling_suffix_digits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            continue;
        }
        const std::string_view digits = name.substr(prefix.size(), sibling_suffix_digits);
        if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
            ::lgetxattr((folder.empty() ? std::filesystem::path(name) : folder / name).c_str(), temporary_file_mark,
                        nullptr, 0) < 0) {
            continue;
        }
        // Opened for writing when it may not be read: a lock needs an open file, either way.
        int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            fd = ::openat(::dirfd(dir), entry->d_name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        }
        const unique_descriptor file(fd);
        struct stat opened {};
        struct stat named {};
        // Removed only while locked here, and only if the name still leads to the locked, marked file.
        if (file.is_open() && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fgetxattr(file.get(), temporary_file_mark, nullptr, 0) >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

file_write_result replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                       file_stamp* written, const std::optional<file_stamp>& expected)
{
    return replace_file_content(
        path, [bytes](const byte_sink& sink) { return sink(bytes); }, written, expected);
}

file_write_result replace_file_content(const std::filesystem::path& path, const content_source& source,
                                       file_stamp* written, const std::optional<file_stamp>& expected)
{
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            return {file_write_status::open_failed, ec.value() != 0 ? ec.value() : EIO};
        }
        target = std::move(resolved);
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    const int looked = exists ? 0 : last_error();
    if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
        return {file_write_status::open_failed, exists ? not_regular_reason(existing) : looked};
    }
    // Folders, FIFOs, devices and sockets are refused at once: writing a FIFO would wait for a reader.
    if (exists && !S_ISREG(existing.st_mode)) {
        return {file_write_status::open_failed, not_regular_reason(existing)};
    }
    if (const int refused = exists ? replace_refusal(target, existing) : 0; refused != 0) {
        return {file_write_status::open_failed, refused};
    }
    if (exists && expected && stamp_of(existing) != *expected) {
        return {file_write_status::changed}; // known before a byte is written
    }

    // While it is written only its owner may read it; new, it gets what any new file there does.
    std::filesystem::path sibling;
    unique_descriptor file(create_sibling(target, sibling, exists ? 0600 : 0666));
    if (!file.is_open()) {
        const int error = last_error();
        const bool refused = error == EACCES || error == EPERM || error == EROFS;
        return exists && refused ? rewrite_in_place(target, source, written, expected)
                                 : file_write_result{file_write_status::open_failed, error};
    }
    // The sibling stays locked through the rename by a second descriptor, as
    // closing the first one reports the last write errors before it.
    const unique_descriptor lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    auto fail = [&](file_write_result result) {
        ::unlink(sibling.c_str());
        return result;
    };
    if (!lock.is_open()) {
        return fail({file_write_status::open_failed, last_error()});
    }
    const int fd = file.get();
    kept_attributes attributes;
    if (exists) {
        if (const int unread = read_kept_attributes(target, attributes); unread != 0) {
            return fail({file_write_status::write_failed, unread});
        }
        // Before anything else that can fail: the mode set later would open an
        // inherited ACL to the users it names.
        if (const int kept_acl = drop_inherited_acl(fd, attributes); kept_acl != 0) {
            return fail({file_write_status::write_failed, kept_acl});
        }
    }
    // Where the file system keeps no extended attributes, the file is never taken for a stale one.
    bool marked = ::fgetxattr(fd, temporary_file_mark, nullptr, 0) >= 0;
    identity_kept identity;
    if (exists) {
        identity = take_over_group(fd, existing);
    }
    bool complete = false;
    int error = 0;
    try {
        complete = write_source(fd, source, error);
    } catch (...) {
        fail({file_write_status::write_failed});
        throw;
    }
    if (!complete) {
        return fail({file_write_status::write_failed, error});
    }
    unkept_report unkept;
    if (exists) {
        if (const int not_given = take_over_permissions(fd, existing, attributes, identity, unkept, marked);
            not_given != 0) {
            return fail({file_write_status::write_failed, not_given});
        }
    } else if (struct stat made {}; marked && ::fstat(fd, &made) == 0 && (made.st_mode & S_IWUSR) == 0) {
        // A mode its owner may not write (a umask of 200) would keep the mark on it.
        marked = ::fremovexattr(fd, temporary_file_mark) != 0;
    }
    if (const auto synced = sync_and_stamp(fd, nullptr); synced.status != file_write_status::ok) {
        return fail(synced);
    }
    if (const int unclosed = file.close(); unclosed != 0) {
        return fail({file_write_status::flush_failed, unclosed});
    }
    bool refused_by_sticky_folder = false;
    {
        const save_lock guard(target);
        if (guard.busy()) {
            return fail({file_write_status::busy});
        }
        // No rewrite in place of the file (by a save that cannot make files
        // here) overlaps the rename; without the save lock, which another
        // user's lock file may keep from this save, no other save's rename either.
        const named_file_lock held = lock_file_itself(target, guard.held() ? LOCK_SH : LOCK_EX);
        if (held.outcome() == file_lock_outcome::held_elsewhere) {
            return fail({file_write_status::locked});
        }
        struct stat now {};
        if (expected && ::stat(target.c_str(), &now) == 0 && stamp_of(now) != *expected) {
            return fail({file_write_status::changed});
        }
        if (::rename(sibling.c_str(), target.c_str()) != 0) {
            const int refused = last_error();
            if (!exists || (refused != EPERM && refused != EACCES) || !in_sticky_folder(target)) {
                return fail({file_write_status::write_failed, refused});
            }
            refused_by_sticky_folder = true;
        } else {
            // No temporary file any more. A mark left by a crash now would be
            // harmless: no later save copies it, nor takes this name for its own.
            if (marked && ::fremovexattr(lock.get(), temporary_file_mark) != 0 && errno != ENODATA) {
                unkept.note(unkept_attribute::temporary_mark, last_error());
            }
            // Taken after the rename and the mark's removal, which set the file's status change time.
            struct stat info {};
            if (written != nullptr && ::fstat(lock.get(), &info) == 0) {
                *written = stamp_of(info);
            }
        }
    }
    if (refused_by_sticky_folder) {
        // Another user's file in a folder with the sticky bit set: only its
        // owner may replace it, but it may be written, so it is, in place.
        fail({});
        return rewrite_in_place(target, source, written, expected);
    }
    sync_folder(target.parent_path());
    remove_stale_siblings(target);
    if (unkept.what != unkept_attribute::none) {
        return {file_write_status::attributes_unkept, unkept.error, unkept.what};
    }
    return {};
}

async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    return save_result(path, replace_file_content(path, bytes));
}

} // namespace penwise
