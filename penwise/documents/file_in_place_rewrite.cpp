#include "penwise/documents/file_in_place_rewrite.hpp"

#include "penwise/documents/file_save_locks.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

namespace {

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

} // namespace

file_write_result rewrite_in_place(const std::filesystem::path& target, const content_source& source,
                                   file_stamp* written, const std::optional<file_stamp>& expected)
{
    // No lock file can be made here: the file itself is locked, exclusively,
    // and compared under the lock, which every save of this program takes
    // before it compares and holds through its write.
    const named_file_lock lock = lock_for_rewrite(target);
    switch (lock.outcome()) {
    case file_lock_outcome::locked:
        break;
    case file_lock_outcome::held_elsewhere:
        return {file_write_status::locked};
    case file_lock_outcome::moved:
        return {file_write_status::changed}; // replaced by other saves, again and again
    case file_lock_outcome::not_opened:
        return {file_write_status::open_failed, lock.error()};
    case file_lock_outcome::unlockable:
        // Unlocked, another save could write the file at the same time, and one of both texts would be lost.
        return {file_write_status::write_failed, lock.error()};
    }
    struct stat info {};
    const int flags = ::fcntl(lock.fd(), F_GETFL);
    if (::fstat(lock.fd(), &info) != 0 || flags < 0 || ::fcntl(lock.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {file_write_status::open_failed, last_error()};
    }
    if (expected && stamp_of(info) != *expected) {
        return {file_write_status::changed};
    }
    file_stamp own;
    const file_write_result result = rewrite_opened(lock.fd(), info.st_size, source, &own);
    if (!lock.still_named()) {
        // A program that takes no lock renamed another file over this one (or
        // removed it) meanwhile: what was written is in no file the name leads
        // to, and the file there now is another program's.
        return {file_write_status::changed};
    }
    if (result.status == file_write_status::ok) {
        if (written != nullptr) {
            *written = own;
        }
    } else if (struct stat left {}; written != nullptr && ::fstat(lock.fd(), &left) == 0) {
        // Even a reservation undone has changed the file's times: its stamp
        // now is this save's own, not a sign of another program's change.
        *written = stamp_of(left);
    }
    return result;
}

} // namespace penwise
