#include "penwise/documents/file_save_locks.hpp"

#include <array>
#include <cerrno>
#include <span>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

namespace {

/// Whether `name` leads to the file whose status is `opened` (a symbolic link
/// at `name` not followed where `follow` is false).
bool leads_to(const std::filesystem::path& name, const struct stat& opened, bool follow)
{
    struct stat named {};
    const int looked = follow ? ::stat(name.c_str(), &named) : ::lstat(name.c_str(), &named);
    return looked == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

/// Makes the lock file `lock_path` of `target` with its mark already in it:
/// the mark is written into a new temporary sibling (marked as this program's
/// own and locked, as `create_sibling` makes it), which is then linked under
/// the lock file's name, so that a save killed at any point leaves no lock file
/// without its mark, at most a marked temporary file that later saves remove.
/// On a file system without hard links the lock file is made under its own
/// name and the mark written after. Answers the descriptor, or none with errno
/// set (EEXIST: a file of that name is there).
unique_descriptor make_lock_file(const std::filesystem::path& target, const std::filesystem::path& lock_path)
{
    const auto mark = std::as_bytes(std::span(save_lock_mark));
    std::filesystem::path staged;
    unique_descriptor file(create_sibling(target, staged, 0644));
    if (!file.is_open()) {
        return file;
    }
    const bool written = write_all(file.get(), mark);
    const int linked = written ? ::link(staged.c_str(), lock_path.c_str()) : -1;
    const int error = written ? errno : last_error();
    ::unlink(staged.c_str());
    if (linked == 0) {
        return file;
    }
    file.reset();
    if (!written || error == EEXIST) {
        errno = error;
        return file;
    }
    unique_descriptor made(
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (made.is_open()) {
        write_all(made.get(), mark);
    }
    return made;
}

/// Opens the lock file another save made (or another program's file of its
/// name): for writing where it may be, as NFS takes an exclusive flock as a
/// write lock. Answers none with errno set where it cannot be opened.
unique_descriptor open_lock_file(const std::filesystem::path& lock_path)
{
    unique_descriptor file(::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open() && errno == EACCES) {
        file = unique_descriptor(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    return file;
}

constexpr int reopenings = 100;

} // namespace

named_file_lock::named_file_lock(const std::filesystem::path& path_, int flags, int operation)
    : path(path_), follow((flags & O_NOFOLLOW) == 0)
{
    for (int attempt = 0; attempt < reopenings; ++attempt) {
        file = unique_descriptor(::open(path.c_str(), flags | O_CLOEXEC));
        if (!file.is_open()) {
            if (errno == EINTR) {
                continue;
            }
            result = file_lock_outcome::not_opened;
            reason = last_error();
            return;
        }
        lock(operation);
        if (result != file_lock_outcome::moved) {
            return;
        }
    }
}

named_file_lock::named_file_lock(unique_descriptor file_, std::filesystem::path path_, int operation, bool follow_)
    : path(std::move(path_)), file(std::move(file_)), follow(follow_)
{
    lock(operation);
}

void named_file_lock::lock(int operation)
{
    struct stat opened {};
    result = file_lock_outcome::not_opened;
    reason = 0;
    if (::fstat(file.get(), &opened) != 0) {
        reason = last_error();
    } else if (!S_ISREG(opened.st_mode)) {
        reason = not_regular_reason(opened);
    } else {
        int locked = 0;
        while ((locked = ::flock(file.get(), operation | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked == 0) {
            if (leads_to(path, opened, follow)) {
                result = file_lock_outcome::locked;
                return;
            }
            result = file_lock_outcome::moved;
        } else if (errno == EWOULDBLOCK) {
            result = file_lock_outcome::held_elsewhere;
        } else {
            result = file_lock_outcome::unlockable;
            reason = last_error();
        }
    }
    file.reset();
}

bool named_file_lock::still_named() const
{
    struct stat opened {};
    return held() && ::fstat(file.get(), &opened) == 0 && leads_to(path, opened, follow);
}

named_file_lock lock_file_itself(const std::filesystem::path& target, int operation)
{
    // A shared lock on a descriptor open for reading, an exclusive one on one
    // open for writing, as NFS takes them; the other where the file may not be
    // opened so: a lock needs an open file, either way.
    const int preferred = operation == LOCK_SH ? O_RDONLY : O_WRONLY;
    const int other = operation == LOCK_SH ? O_WRONLY : O_RDONLY;
    named_file_lock lock(target, preferred | O_NONBLOCK | O_NOFOLLOW, operation);
    if (lock.outcome() == file_lock_outcome::not_opened && lock.error() == EACCES) {
        lock = named_file_lock(target, other | O_NONBLOCK | O_NOFOLLOW, operation);
    }
    return lock;
}

named_file_lock lock_for_rewrite(const std::filesystem::path& target)
{
    // Without O_NONBLOCK, opening a FIFO put there meanwhile would wait for a reader.
    return {target, O_WRONLY | O_NONBLOCK, LOCK_EX};
}

save_lock::save_lock(const std::filesystem::path& target)
{
    lock_path = target;
    lock_path.replace_filename(sibling_prefix(target) + "save-lock");
    for (int attempt = 0; attempt < reopenings; ++attempt) {
        unique_descriptor file = make_lock_file(target, lock_path);
        made = file.is_open();
        if (!made && errno == EEXIST) {
            file = open_lock_file(lock_path);
        }
        if (!file.is_open()) {
            if (errno == EINTR || errno == ENOENT) {
                continue; // ENOENT: the file another save held has gone meanwhile
            }
            return;
        }
        lock = named_file_lock(std::move(file), lock_path, LOCK_EX, false);
        if (made && lock.outcome() == file_lock_outcome::unlockable) {
            ::unlink(lock_path.c_str()); // of no use unlocked, and no other save could lock it either
        }
        if (lock.outcome() != file_lock_outcome::moved) {
            return;
        }
    }
}

save_lock::~save_lock()
{
    if (lock.held() && (made || marked())) {
        ::unlink(lock_path.c_str()); // before the lock goes with its descriptor
    }
}

bool save_lock::marked() const
{
    struct stat info {};
    std::array<char, save_lock_mark.size()> content{};
    return ::fstat(lock.fd(), &info) == 0 && static_cast<std::size_t>(info.st_size) == content.size() &&
           ::pread(lock.fd(), content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
           std::string_view(content.data(), content.size()) == save_lock_mark;
}

} // namespace penwise
