#include "penwise/documents/file_io.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace penwise {

namespace {

/// The errno of the system call that has just failed; never 0.
int last_error() { return errno != 0 ? errno : EIO; }

/// Why a file whose status is `info` cannot be opened for writing, not being a regular file.
int not_regular_reason(const struct stat& info) { return S_ISDIR(info.st_mode) ? EISDIR : not_a_regular_file_error; }

/// ": " and the system's own (untranslated) text for the errno `error`, its
/// first letter made small; empty for 0.
std::wstring reason_text(int error)
{
    if (error == not_a_regular_file_error) {
        return L": not a regular file";
    }
    const char* description = error > 0 ? ::strerrordesc_np(error) : nullptr;
    if (description == nullptr) {
        return {};
    }
    std::wstring reason = L": " + from_utf8_lossy(description);
    if (reason[2] >= L'A' && reason[2] <= L'Z') {
        reason[2] = static_cast<wchar_t>(reason[2] - L'A' + L'a');
    }
    return reason;
}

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

/// Hands the source's pieces to the descriptor of a regular file, from its
/// current offset on. The disk starts taking each piece as soon as it is
/// written, so that the final sync has little left to wait for. A failed write
/// leaves its errno in `error`; a source failing on its own leaves it 0.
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

/// Closes a descriptor when it goes out of scope.
struct descriptor_closer {
    int fd;
    ~descriptor_closer()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

file_stamp stamp_of(const struct stat& info)
{
    return {static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
            static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
}

/// Syncs the file and takes the stamp of what it now holds.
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

/// The value of the extended attribute `name` of the file at `path`; none when
/// it cannot be read, with the errno in `error` (ENODATA: it has none).
std::optional<std::string> read_attribute(const std::filesystem::path& path, const char* name, int& error)
{
    std::string value;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            error = last_error();
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            error = 0;
            return value;
        }
        if (errno != ERANGE) {
            error = last_error();
            return std::nullopt; // ERANGE: it grew in between, and is asked for again
        }
    }
    error = ERANGE;
    return std::nullopt;
}

constexpr const char* access_acl_attribute = "system.posix_acl_access";

/// One entry of an access ACL.
struct acl_entry {
    std::uint16_t tag = 0;
    mode_t rights = 0; ///< read, write, execute: 0 to 7
    std::uint32_t id = 0;
};

/// The entries of the access ACL `acl`, in the kernel's attribute form; none
/// when it is not one.
std::optional<std::vector<acl_entry>> parse_acl(std::string_view acl)
{
    posix_acl_xattr_header header{};
    if (acl.size() < sizeof header || (acl.size() - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) {
        return std::nullopt;
    }
    std::memcpy(&header, acl.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) {
        return std::nullopt;
    }
    std::vector<acl_entry> entries;
    for (std::size_t at = sizeof header; at < acl.size(); at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry entry{};
        std::memcpy(&entry, acl.data() + at, sizeof entry);
        entries.push_back({le16toh(entry.e_tag), static_cast<mode_t>(le16toh(entry.e_perm) & 07), le32toh(entry.e_id)});
    }
    return entries;
}

/// The attribute form of the access ACL of `entries`.
std::string encode_acl(const std::vector<acl_entry>& entries)
{
    std::string acl(sizeof(posix_acl_xattr_header) + entries.size() * sizeof(posix_acl_xattr_entry), '\0');
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    std::memcpy(acl.data(), &header, sizeof header);
    std::size_t at = sizeof header;
    for (const acl_entry& entry : entries) {
        const posix_acl_xattr_entry raw{htole16(entry.tag), htole16(static_cast<std::uint16_t>(entry.rights)),
                                        htole32(entry.id)};
        std::memcpy(acl.data() + at, &raw, sizeof raw);
        at += sizeof raw;
    }
    return acl;
}

/// Whether the new file has the old file's owner and group.
struct identity_kept {
    bool owner = true;
    bool group = true;
};

/// The rights (0 to 7) of the owner, group and other classes of a file.
struct class_rights {
    mode_t user = 0;
    mode_t group = 0;
    mode_t other = 0;
};

/// The group and other rights of a new file whose owner or group is not the
/// old file's, narrowed so that no one in those classes gets more than the old
/// file gave them: the old owner, now in either, at most the owner's rights;
/// the new group's members, who were others or in a group named by the ACL
/// (`named_groups`: the rights every one of those grants), at most what those
/// had; the old group's members, now others, at most what that group had in
/// effect (`group_in_effect`: with an ACL, as far as its mask lets through).
class_rights narrowed(class_rights old, mode_t group_in_effect, mode_t named_groups, identity_kept kept)
{
    class_rights rights = old;
    if (!kept.owner) {
        rights.group &= old.user;
        rights.other &= old.user;
    }
    if (!kept.group) {
        rights.group &= old.other & named_groups;
        rights.other &= group_in_effect;
    }
    return rights;
}

/// What a new file takes over from the file it replaces besides its owner, as
/// read before its content is written.
struct kept_attributes {
    std::optional<std::string> acl; ///< the access ACL, in the kernel's attribute form
    std::vector<std::pair<std::string, std::string>> user; ///< the "user." extended attributes
};

/// Reads the access ACL and the "user." extended attributes of the file at
/// `original` (the latter as far as they can be read); answers 0, or the errno
/// of an ACL that cannot be read for any reason but its absence (ENODATA) or a
/// file system without ACLs (ENOTSUP).
int read_kept_attributes(const std::filesystem::path& original, kept_attributes& kept)
{
    int error = 0;
    kept.acl = read_attribute(original, access_acl_attribute, error);
    if (!kept.acl && error != ENODATA && error != ENOTSUP) {
        return error;
    }
    const ssize_t listed = ::listxattr(original.c_str(), nullptr, 0);
    if (listed <= 0) {
        return 0; // none, or a file system without them (ENOTSUP)
    }
    std::string names(static_cast<std::size_t>(listed), '\0');
    const ssize_t length = ::listxattr(original.c_str(), names.data(), names.size());
    if (length <= 0) {
        return 0;
    }
    names.resize(static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        // Other name spaces hold the system's own marks, or need privileges.
        if (!name.starts_with("user.") || name == temporary_file_mark) {
            continue;
        }
        int ignored = 0;
        if (auto value = read_attribute(original, name.c_str(), ignored)) {
            kept.user.emplace_back(std::move(name), std::move(*value));
        }
    }
    return 0;
}

/// Gives the new file at `fd` the owner and group of the file it is to
/// replace, as far as the process may: an owner or group it may not give
/// leaves the file its own. Answers which of them the file has now.
identity_kept take_over_owner(int fd, const struct stat& info)
{
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        [[maybe_unused]] const int group_only = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return {false, false};
    }
    return {now.st_uid == info.st_uid, now.st_gid == info.st_gid};
}

/// Gives the new file at `fd` the permission bits, access ACL and "user."
/// extended attributes `kept` of the file it is to replace, whose status is
/// `info`, narrowed where the file's owner or group is not the old one's. The
/// file has no access ACL where the original has none (not one inherited from
/// the folder's default ACL).
void take_over_permissions(int fd, const struct stat& info, const kept_attributes& kept, identity_kept identity)
{
    mode_t mode = info.st_mode & 07777;
    if (!identity.owner) {
        mode &= ~mode_t{S_ISUID};
    }
    if (!identity.group) {
        mode &= ~mode_t{S_ISGID};
    }
    const class_rights old{(mode >> 6) & 07, (mode >> 3) & 07, mode & 07};
    std::optional<std::string> acl = kept.acl;
    class_rights rights = narrowed(old, old.group, 07, identity);
    if (acl) {
        // With an access ACL, the group bits of the mode show the ACL's mask,
        // which may grant more than the owning group has: until the ACL is set,
        // and where it cannot be, the group gets the rights of its own entry.
        // Setting the ACL then sets the group bits to its mask again.
        rights.group = 0;
        if (auto entries = parse_acl(*acl)) {
            class_rights entry_rights;
            mode_t mask = 07;
            mode_t named_groups = 07;
            for (const acl_entry& entry : *entries) {
                switch (entry.tag) {
                case ACL_USER_OBJ:
                    entry_rights.user = entry.rights;
                    break;
                case ACL_GROUP_OBJ:
                    entry_rights.group = entry.rights;
                    break;
                case ACL_OTHER:
                    entry_rights.other = entry.rights;
                    break;
                case ACL_MASK:
                    mask = entry.rights;
                    break;
                case ACL_GROUP:
                    named_groups &= entry.rights;
                    break;
                default:
                    break;
                }
            }
            rights = narrowed(entry_rights, entry_rights.group & mask, named_groups, identity);
            for (acl_entry& entry : *entries) {
                if (entry.tag == ACL_GROUP_OBJ) {
                    entry.rights = rights.group;
                } else if (entry.tag == ACL_OTHER) {
                    entry.rights = rights.other;
                }
            }
            acl = encode_acl(*entries);
            rights.group &= mask;
        }
    }
    mode = (mode & ~mode_t{S_IRWXG | S_IRWXO}) | (rights.group << 3) | rights.other;
    ::fchmod(fd, mode);
    if (acl) {
        ::fsetxattr(fd, access_acl_attribute, acl->data(), acl->size(), 0);
    } else {
        ::fremovexattr(fd, access_acl_attribute);
    }
    for (const auto& [name, value] : kept.user) {
        ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
}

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

/// The number of bytes the source gives; none when it fails.
std::optional<std::uint64_t> measure_source(const content_source& source)
{
    std::uint64_t size = 0;
    const bool complete = source([&size](std::span<const std::byte> piece) {
        size += piece.size();
        return true;
    });
    return complete ? std::optional(size) : std::nullopt;
}

/// Writes zero bytes from `from` up to `to` at the file's offset `from`.
bool write_zeros(int fd, off_t from, off_t to)
{
    static constexpr std::array<std::byte, 65536> zeros{};
    if (::lseek(fd, from, SEEK_SET) != from) {
        return false;
    }
    for (off_t at = from; at < to;) {
        const auto run = static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(zeros.size())));
        if (!write_all(fd, std::span(zeros.data(), run))) {
            return false;
        }
        at += static_cast<off_t>(run);
    }
    return true;
}

/// Reserves room on disk for the first `size` bytes of the file at `fd`, whose
/// old size is `old_size`, so that a full disk or a file size limit fails now;
/// answers 0, or the errno of the call that failed. Where fallocate is not to
/// be had (EOPNOTSUPP on NFSv3, sshfs and many FUSE mounts, EINVAL on some
/// others, ENOSYS under a seccomp filter: any answer but a lack of room), the
/// bytes beyond the old end are written as zeros and synced, as such a file
/// system may take writes into a cache and report a full disk only when it
/// writes them back; the blocks below the old end count as the file's own
/// there. May leave the file longer, with zeros, when it fails.
int reserve_room(int fd, off_t old_size, off_t size)
{
    int reserved = 0;
    while ((reserved = ::fallocate(fd, 0, 0, size)) != 0 && errno == EINTR) {
    }
    if (reserved == 0) {
        return 0;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        return errno;
    }
    if (size <= old_size) {
        return 0;
    }
    if (!write_zeros(fd, old_size, size) || ::fdatasync(fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return last_error();
    }
    return 0;
}

/// While one lives, the requests to end the process whose action is the
/// default one (SIGHUP, SIGINT, SIGQUIT, SIGTERM) wait: a handler notes them.
/// When the last one ends, the default actions come back and the first request
/// that came meanwhile is made again, ending the process as it asked. Those
/// with an action of the program's own (ignored, or handled) stay as they are.
class termination_deferral {
public:
    termination_deferral()
    {
        const std::lock_guard hold(mutex);
        if (depth++ > 0) {
            return;
        }
        struct sigaction note {};
        note.sa_handler = note_request;
        sigfillset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            struct sigaction current {};
            replaced[i] = ::sigaction(signals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
                          current.sa_handler == SIG_DFL && ::sigaction(signals[i], &note, nullptr) == 0;
        }
    }
    termination_deferral(const termination_deferral&) = delete;
    termination_deferral& operator=(const termination_deferral&) = delete;
    ~termination_deferral()
    {
        const std::lock_guard hold(mutex);
        if (--depth > 0) {
            return;
        }
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Unless another action was set meanwhile.
            struct sigaction current {};
            if (replaced[i] && ::sigaction(signals[i], nullptr, &current) == 0 && current.sa_handler == note_request) {
                ::sigaction(signals[i], &default_action, nullptr);
            }
        }
        if (const int signal = requested.exchange(0); signal != 0) {
            ::raise(signal);
        }
    }

private:
    static void note_request(int signal)
    {
        int none = 0;
        requested.compare_exchange_strong(none, signal);
    }

    static constexpr std::array<int, 4> signals{SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    static inline std::mutex mutex;
    static inline int depth = 0;
    static inline std::array<bool, signals.size()> replaced{};
    static inline std::atomic<int> requested{0};
    static_assert(std::atomic<int>::is_always_lock_free);
};

/// Writes the source over the content of the regular file at `fd`, of
/// `old_size` bytes, after reserving room for it. From the reservation to the
/// sync, the file is neither the old nor the new: requests to end the process
/// wait meanwhile.
file_write_result rewrite_opened(int fd, off_t old_size, const content_source& source, file_stamp* written)
{
    const auto size = measure_source(source);
    if (!size || *size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return {file_write_status::write_failed, size ? EFBIG : 0};
    }
    const termination_deferral deferred;
    if (*size > 0) {
        if (const int error = reserve_room(fd, old_size, static_cast<off_t>(*size)); error != 0) {
            // A reservation cut short may have lengthened the file with zeros: they go again.
            [[maybe_unused]] const int restored = ::ftruncate(fd, old_size);
            return {file_write_status::write_failed, error};
        }
    }
    int error = 0;
    if (!write_source(fd, source, error)) {
        return {file_write_status::write_failed, error};
    }
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0) {
        return {file_write_status::write_failed, last_error()};
    }
    return sync_and_stamp(fd, written);
}

/// Rewrites the existing regular file at `target` in place, for a folder that
/// takes no new file. The new size is reserved first, so that a full disk (or
/// a file size limit) fails while the old content is still whole; the source
/// is therefore asked twice, once to measure it.
file_write_result rewrite_in_place(const std::filesystem::path& target, const content_source& source,
                                   file_stamp* written, const std::optional<file_stamp>& expected)
{
    // Without O_NONBLOCK, opening a FIFO put there meanwhile would wait for a reader.
    const descriptor_closer file{::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        return {file_write_status::open_failed, last_error()};
    }
    struct stat info {};
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (::fstat(file.fd, &info) != 0 || flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {file_write_status::open_failed, last_error()};
    }
    if (!S_ISREG(info.st_mode)) {
        return {file_write_status::open_failed, not_regular_reason(info)};
    }
    // No lock file can be made here: the file opened is compared, right before it is written.
    if (expected && stamp_of(info) != *expected) {
        return {file_write_status::changed};
    }
    const file_write_result result = rewrite_opened(file.fd, info.st_size, source, written);
    struct stat left {};
    if (result.status != file_write_status::ok && written != nullptr && ::fstat(file.fd, &left) == 0) {
        // Even a reservation undone has changed the file's times: its stamp
        // now is this save's own, not a sign of another program's change.
        *written = stamp_of(left);
    }
    return result;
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

/// Takes the exclusive flock of `fd`, trying again every few milliseconds while
/// another holds it, until `deadline`; answers 0, or the errno of the last try
/// (EWOULDBLOCK: another still holds it).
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

/// While held, no other save of this program compares `target`'s stamp or
/// renames a file over it. The lock is taken on a file beside the target,
/// created for it and marked with `save_lock_mark`, and that file is removed
/// again before the lock is let go; a save waiting for the lock of a file
/// removed meanwhile takes the new one. Another program's file of that name is
/// locked too, and left. A lock file that cannot be made or locked (or a name
/// taken by anything but a regular file) leaves the lock untaken: the save
/// goes on without it. A lock another save holds for longer than `wait` leaves
/// it untaken too, and `busy`.
class replace_lock {
public:
    replace_lock(const std::filesystem::path& target, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        lock_path = target;
        lock_path.replace_filename(sibling_prefix(target) + "save-lock");
        for (int attempt = 0; attempt < 100; ++attempt) {
            fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            made = fd >= 0;
            if (made) {
                write_all(fd, std::as_bytes(std::span(save_lock_mark)));
            } else if (errno == EEXIST) {
                fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == EINTR || errno == ENOENT) {
                    continue; // ENOENT: the file another save held has gone meanwhile
                }
                return;
            }
            const int locked = lock_before(fd, deadline);
            struct stat opened {};
            struct stat named {};
            if (locked == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                ::lstat(lock_path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                named.st_ino == opened.st_ino) {
                return;
            }
            ::close(fd);
            fd = -1;
            if (locked != 0) {
                held_elsewhere = locked == EWOULDBLOCK;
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

    /// Whether another save held the lock for longer than the wait.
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
                                       file_stamp* written, const std::optional<file_stamp>& expected,
                                       std::chrono::milliseconds lock_wait)
{
    return replace_file_content(
        path, [bytes](const byte_sink& sink) { return sink(bytes); }, written, expected, lock_wait);
}

file_write_result replace_file_content(const std::filesystem::path& path, const content_source& source,
                                       file_stamp* written, const std::optional<file_stamp>& expected,
                                       std::chrono::milliseconds lock_wait)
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
    kept_attributes attributes;
    identity_kept identity;
    if (exists) {
        if (const int unread = read_kept_attributes(target, attributes); unread != 0) {
            return fail({file_write_status::write_failed, unread}, true);
        }
        identity = take_over_owner(fd, existing);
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
    if (exists) {
        // The mark goes with the file's place (below), unless the mode about to
        // be set keeps its owner from writing it, and so from removing the mark.
        if ((existing.st_mode & S_IWUSR) == 0) {
            ::fremovexattr(fd, temporary_file_mark);
        }
        take_over_permissions(fd, existing, attributes, identity);
    }
    if (const auto synced = sync_and_stamp(fd, nullptr); synced.status != file_write_status::ok) {
        return fail(synced, true);
    }
    if (::close(fd) != 0) {
        return fail({file_write_status::flush_failed, last_error()}, false);
    }
    {
        const replace_lock guard(target, lock_wait);
        if (guard.busy()) {
            return fail({file_write_status::busy}, false);
        }
        struct stat now {};
        if (expected && ::stat(target.c_str(), &now) == 0 && stamp_of(now) != *expected) {
            return fail({file_write_status::changed}, false);
        }
        if (::rename(sibling.c_str(), target.c_str()) != 0) {
            return fail({file_write_status::write_failed, last_error()}, false);
        }
        // No temporary file any more. A mark left by a crash now would be
        // harmless: no later save copies it, nor takes this name for its own.
        ::fremovexattr(lock.fd, temporary_file_mark);
        // Taken after the rename and the mark's removal, which set the file's status change time.
        struct stat info {};
        if (written != nullptr && ::fstat(lock.fd, &info) == 0) {
            *written = stamp_of(info);
        }
    }
    sync_folder(target.parent_path());
    remove_stale_siblings(target);
    return {};
}

async::async_result<bool> save_result(const std::filesystem::path& path, file_write_status status, int error)
{
    using result = async::async_result<bool>;
    const std::wstring where = path_to_text(path);
    switch (status) {
    case file_write_status::ok:
        return result::success(true);
    case file_write_status::open_failed:
        return result::failure(L"Can't open file " + where + L" for writing" + reason_text(error));
    case file_write_status::write_failed:
        return result::failure(L"Can't write file " + where + reason_text(error));
    case file_write_status::flush_failed:
        return result::failure(L"Can't flush file " + where + reason_text(error));
    case file_write_status::changed:
        return result::failure(where + L" has been changed on disk by another program");
    case file_write_status::busy:
        return result::failure(L"Can't write file " + where + L": another program is saving it");
    }
    return result::failure(L"Can't write file " + where);
}

async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    const file_write_result written = replace_file_content(path, bytes);
    return save_result(path, written.status, written.error);
}

std::optional<file_stamp> read_file_stamp(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return stamp_of(info);
}

file_read_status read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes, file_stamp* stamp,
                                   read_end end, const read_progress& progress)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return file_read_status::open_failed;
    }
    const descriptor_closer guard{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return file_read_status::open_failed;
    }
    // Reads wait for the data again: network and FUSE file systems may answer EAGAIN otherwise.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return file_read_status::open_failed;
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
            bytes.clear();
            return file_read_status::read_failed;
        }
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            if (progress && !progress(filled, static_cast<std::size_t>(info.st_size))) {
                bytes.clear();
                return file_read_status::read_failed;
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
    return file_read_status::ok;
}

std::ostream& operator<<(std::ostream& out, file_write_status status)
{
    switch (status) {
    case file_write_status::ok:
        return out << "ok";
    case file_write_status::open_failed:
        return out << "open_failed";
    case file_write_status::write_failed:
        return out << "write_failed";
    case file_write_status::flush_failed:
        return out << "flush_failed";
    case file_write_status::changed:
        return out << "changed";
    case file_write_status::busy:
        return out << "busy";
    }
    return out << "file_write_status(" << static_cast<int>(status) << ")";
}

std::ostream& operator<<(std::ostream& out, const file_write_result& result)
{
    out << result.status;
    if (result.error == not_a_regular_file_error) {
        out << " (not a regular file)";
    } else if (const char* name = result.error > 0 ? ::strerrorname_np(result.error) : nullptr) {
        out << " (" << name << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, file_read_status status)
{
    switch (status) {
    case file_read_status::ok:
        return out << "ok";
    case file_read_status::open_failed:
        return out << "open_failed";
    case file_read_status::read_failed:
        return out << "read_failed";
    }
    return out << "file_read_status(" << static_cast<int>(status) << ")";
}

} // namespace penwise
