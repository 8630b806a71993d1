#include "penwise/documents/file_io.hpp"

#include "penwise/documents/file_in_place_rewrite.hpp"
#include "penwise/documents/file_kept_attributes.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

constexpr std::size_t sibling_suffix_digits = 12;

/// The start of the names of the temporary siblings of `target`.
std::string sibling_prefix(const std::filesystem::path& target)
{
    // The target's own name is shortened so that the sibling's name stays within NAME_MAX.
    std::string prefix = ".";
    prefix.append(target.filename().native(), 0, 200);
    prefix += '.';
    return prefix;
}

/// Creates a new, empty file beside `target` with the permission bits `mode`
/// (as far as the process's umask allows), marks it as this program's own
/// (`temporary_file_mark`, where the file system keeps such attributes) and
/// locks it (flock) for as long as its descriptor stays open, so that no other
/// save takes it for a stale one; answers the descriptor, or -1 with errno set.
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
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (locked && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void sync_folder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the rename itself has already succeeded
        ::close(fd);
    }
}

/// Makes the lock file `lock_path` of `target` with its mark already in it:
/// the mark is written into a new temporary sibling (marked as this program's
/// own and locked, as `create_sibling` makes it), which is then linked under
/// the lock file's name, so that a save killed at any point leaves no lock file
/// without its mark, at most a marked temporary file that later saves remove.
/// On a file system without hard links the lock file is made under its own
/// name and the mark written after. Answers the descriptor, locked, or -1 with
/// errno set (EEXIST: a file of that name is there).
int make_lock_file(const std::filesystem::path& target, const std::filesystem::path& lock_path)
{
    const auto mark = std::as_bytes(std::span(save_lock_mark));
    std::filesystem::path staged;
    const int fd = create_sibling(target, staged, 0644);
    if (fd < 0) {
        return -1;
    }
    const bool written = write_all(fd, mark);
    const int linked = written ? ::link(staged.c_str(), lock_path.c_str()) : -1;
    const int error = written ? errno : last_error();
    ::unlink(staged.c_str());
    if (linked == 0) {
        return fd;
    }
    ::close(fd);
    if (!written || error == EEXIST) {
        errno = error;
        return -1;
    }
    const int made = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (made >= 0) {
        write_all(made, mark);
    }
    return made;
}

/// While held, no other save of this program compares `target`'s stamp or
/// renames a file over it. The lock (exclusive) is taken on a file beside the
/// target, created for it and marked with `save_lock_mark`, and that file is
/// removed again before the lock is let go; a save finding the lock file of
/// another save gone by the time it has locked it tries the new one. Another
/// program's file of that name is locked too, and left. The lock is tried once:
/// held by another save, it is untaken and `busy`. A lock file that cannot be
/// made, opened or locked (or a name taken by anything but a regular file)
/// leaves the lock untaken too: the save goes on without it, and one it made
/// but could not lock (a file system without locks) is removed at once.
class replace_lock {
public:
    explicit replace_lock(const std::filesystem::path& target)
    {
        lock_path = target;
        lock_path.replace_filename(sibling_prefix(target) + "save-lock");
        for (int attempt = 0; attempt < 100; ++attempt) {
            fd = make_lock_file(target, lock_path);
            made = fd >= 0;
            if (!made && errno == EEXIST) {
                // Open for writing where it may be: NFS takes an exclusive flock as a write lock.
                fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0 && errno == EACCES) {
                    fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                }
            }
            if (fd < 0) {
                if (errno == EINTR || errno == ENOENT) {
                    continue; // ENOENT: the file another save held has gone meanwhile
                }
                return;
            }
            const file_lock_outcome outcome = lock_named_file(fd, lock_path, LOCK_EX, false).outcome;
            if (made && outcome == file_lock_outcome::unlockable) {
                ::unlink(lock_path.c_str()); // of no use unlocked, and no other save could lock it either
            }
            held_elsewhere = outcome == file_lock_outcome::held_elsewhere;
            if (outcome != file_lock_outcome::moved) {
                return;
            }
        }
    }
    replace_lock(const replace_lock&) = delete;
    replace_lock& operator=(const replace_lock&) = delete;
    ~replace_lock()
    {
        if (fd >= 0) {
            if (made || marked()) {
                ::unlink(lock_path.c_str());
            }
            ::close(fd);
        }
    }

    /// Whether another save holds the lock.
    [[nodiscard]] bool busy() const { return held_elsewhere; }

private:
    /// Whether the locked file holds exactly the mark: one a save of this program made.
    [[nodiscard]] bool marked() const
    {
        struct stat info {};
        std::array<char, save_lock_mark.size()> content{};
        return ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == content.size() &&
               ::pread(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
               std::string_view(content.data(), content.size()) == save_lock_mark;
    }

    std::filesystem::path lock_path;
    int fd = -1;
    bool made = false; ///< the locked file is the one this save made
    bool held_elsewhere = false;
};

/// While held, no rewrite in place writes the file `target` names: a shared
/// flock of the file itself, which conflicts with the exclusive one that a
/// rewrite in place holds from its comparison through its sync, and with
/// another program's exclusive lock, but not with the shared locks of readers.
/// Taken on whatever regular file the path names once it is locked. Tried
/// once: held by another program, it is untaken and `locked`. None where the
/// path names no regular file, or one that cannot be opened or locked (a file
/// system without locks; on NFS, a file that may not be read): the save goes
/// on without it.
class file_itself_lock {
public:
    explicit file_itself_lock(const std::filesystem::path& target)
    {
        // Opened for writing when it may not be read: a lock needs an open file, either way.
        file_lock_try lock = open_and_lock_file(target, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, LOCK_SH, fd);
        if (lock.outcome == file_lock_outcome::not_opened && lock.error == EACCES) {
            lock = open_and_lock_file(target, O_WRONLY | O_NONBLOCK | O_NOFOLLOW, LOCK_SH, fd);
        }
        held_elsewhere = lock.outcome == file_lock_outcome::held_elsewhere;
    }
    file_itself_lock(const file_itself_lock&) = delete;
    file_itself_lock& operator=(const file_itself_lock&) = delete;
    ~file_itself_lock()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    /// Whether another program holds a lock of the file in conflict with this one.
    [[nodiscard]] bool locked_elsewhere() const { return held_elsewhere; }

private:
    int fd = -1;
    bool held_elsewhere = false;
};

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
        const descriptor_closer file{fd};
        struct stat opened {};
        struct stat named {};
        // Removed only while locked here, and only if the name still leads to the locked, marked file.
        if (file.fd >= 0 && ::fstat(file.fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fgetxattr(file.fd, temporary_file_mark, nullptr, 0) >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 &&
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
    const int fd = create_sibling(target, sibling, exists ? 0600 : 0666);
    if (fd < 0) {
        const int error = last_error();
        const bool refused = error == EACCES || error == EPERM || error == EROFS;
        return exists && refused ? rewrite_in_place(target, source, written, expected)
                                 : file_write_result{file_write_status::open_failed, error};
    }
    // The sibling stays locked through the rename by a second descriptor, as
    // closing the first one reports the last write errors before it.
    const descriptor_closer lock{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    auto fail = [&](file_write_result result, bool close_it) {
        if (close_it) {
            ::close(fd);
        }
        ::unlink(sibling.c_str());
        return result;
    };
    if (lock.fd < 0) {
        return fail({file_write_status::open_failed, last_error()}, true);
    }
    // Before anything that can fail: the mode set later would open an inherited ACL to the users it names.
    if (const int kept_acl = exists ? drop_inherited_acl(fd) : 0; kept_acl != 0) {
        return fail({file_write_status::write_failed, kept_acl}, true);
    }
    // Where the file system keeps no extended attributes, the file is never taken for a stale one.
    bool marked = ::fgetxattr(fd, temporary_file_mark, nullptr, 0) >= 0;
    kept_attributes attributes;
    identity_kept identity;
    if (exists) {
        if (const int unread = read_kept_attributes(target, attributes); unread != 0) {
            return fail({file_write_status::write_failed, unread}, true);
        }
        identity = take_over_group(fd, existing);
    }
    bool complete = false;
    int error = 0;
    try {
        complete = write_source(fd, source, error);
    } catch (...) {
        fail({file_write_status::write_failed}, true);
        throw;
    }
    if (!complete) {
        return fail({file_write_status::write_failed, error}, true);
    }
    unkept_report unkept;
    if (exists) {
        if (const int not_given = take_over_permissions(fd, existing, attributes, identity, unkept, marked);
            not_given != 0) {
            return fail({file_write_status::write_failed, not_given}, true);
        }
    } else if (struct stat made {}; marked && ::fstat(fd, &made) == 0 && (made.st_mode & S_IWUSR) == 0) {
        // A mode its owner may not write (a umask of 200) would keep the mark on it.
        marked = ::fremovexattr(fd, temporary_file_mark) != 0;
    }
    if (const auto synced = sync_and_stamp(fd, nullptr); synced.status != file_write_status::ok) {
        return fail(synced, true);
    }
    if (::close(fd) != 0) {
        return fail({file_write_status::flush_failed, last_error()}, false);
    }
    bool refused_by_sticky_folder = false;
    {
        const replace_lock guard(target);
        if (guard.busy()) {
            return fail({file_write_status::busy}, false);
        }
        // No rewrite in place of the file (by a save that cannot make files here) overlaps the rename.
        const file_itself_lock held(target);
        if (held.locked_elsewhere()) {
            return fail({file_write_status::locked}, false);
        }
        struct stat now {};
        if (expected && ::stat(target.c_str(), &now) == 0 && stamp_of(now) != *expected) {
            return fail({file_write_status::changed}, false);
        }
        if (::rename(sibling.c_str(), target.c_str()) != 0) {
            const int refused = last_error();
            if (!exists || (refused != EPERM && refused != EACCES) || !in_sticky_folder(target)) {
                return fail({file_write_status::write_failed, refused}, false);
            }
            refused_by_sticky_folder = true;
        } else {
            // No temporary file any more. A mark left by a crash now would be
            // harmless: no later save copies it, nor takes this name for its own.
            if (marked && ::fremovexattr(lock.fd, temporary_file_mark) != 0 && errno != ENODATA) {
                unkept.note(unkept_attribute::temporary_mark, last_error());
            }
            // Taken after the rename and the mark's removal, which set the file's status change time.
            struct stat info {};
            if (written != nullptr && ::fstat(lock.fd, &info) == 0) {
                *written = stamp_of(info);
            }
        }
    }
    if (refused_by_sticky_folder) {
        // Another user's file in a folder with the sticky bit set: only its
        // owner may replace it, but it may be written, so it is, in place.
        fail({}, false);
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
