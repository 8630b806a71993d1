#pragma once

#include "penwise/core/async_result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

/// What identifies one state of a file's content on disk, as far as a look at
/// its status tells: a change restoring the size and modification time still
/// moves the status change time, and a replace by rename makes a new inode.
struct file_stamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0; ///< modification time, nanoseconds since the epoch
    std::int64_t changed_ns = 0;  ///< status change time, nanoseconds since the epoch
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

/// How replacing a file's content failed.
enum class file_write_status {
    ok,
    open_failed,  ///< the file (or its temporary sibling) could not be created or opened, is
                  ///< read-only, or is no regular file
    write_failed, ///< the bytes could not be written or their room reserved, the old file's
                  ///< access ACL could not be read, the new file's inherited one could not be
                  ///< removed, or the new file could not take its place
    flush_failed, ///< the bytes could not be synced to disk or the file could not be closed
    changed,      ///< the file was no longer in the state it was expected in: nothing was replaced
    busy,         ///< another save of the file holds its save lock: nothing was replaced
    locked,       ///< another program holds a lock of the file itself that the save's own lock conflicts
                  ///< with: nothing was replaced or written
    attributes_unkept, ///< the new content took the file's place, but without all of the old file's
                       ///< permissions and attributes (`file_write_result::unkept`)
};

/// What of the old file a save's new file could not take over, or what it could not lose.
enum class unkept_attribute {
    none,
    permission_bits,
    access_acl,
    user_attributes,  ///< one of its "user." extended attributes
    temporary_mark,   ///< the mark of a temporary file (`temporary_file_mark`) could not be removed
};

/// The reason of a failed open for a target that is no regular file (a FIFO,
/// a device, a socket): there is no errno for it.
inline constexpr int not_a_regular_file_error = -1;

/// How replacing a file's content ended: its status and, for a failure, the
/// reason (the errno of the failed call, or `not_a_regular_file_error`; 0 for
/// none: success, a changed file, a lock held by another program, a source
/// failing on its own),
/// and for `attributes_unkept` the first part that was not kept.
struct file_write_result {
    file_write_status status = file_write_status::ok;
    int error = 0;
    unkept_attribute unkept = unkept_attribute::none;
    friend bool operator==(const file_write_result& result, file_write_status status) { return result.status == status; }
};

/// Takes the next piece of a file's new content; false when it could not be written.
using byte_sink = std::function<bool(std::span<const std::byte>)>;
/// Hands a file's whole new content to the sink, piece by piece; false as soon
/// as the sink failed (or the content could not be produced).
using content_source = std::function<bool(const byte_sink&)>;

/// The extended attribute that marks a save's temporary file as this program's
/// own until it takes the place of the file it is saved as.
inline constexpr const char* temporary_file_mark = "user.quorvel.temporary";

/// What a save writes into the lock file it makes beside the target.
inline constexpr std::string_view save_lock_mark = "Quorvel save lock\n";

/// Replaces the content of the regular file at `path` with what `source` gives,
/// so that a failure never destroys the old content: the bytes go to a new file
/// in the same folder, which only its owner may read or write while it is
/// written (new to a path without a file: as any new file there), locked while
/// it is written, marked as this program's own by the extended attribute
/// `temporary_file_mark` until it has taken the target's place, then given the
/// target's permission bits, access ACL (or none), "user." extended attributes
/// and owner, synced, closed and renamed over the target. Before its content it
/// takes the target's group, and finds whether it may take its owner, where the
/// process may set them; where it keeps
/// another owner or group, the group and other classes get no more than the
/// old file gave the people now in them (the old owner at most the owner's
/// rights; the new group's members at most what others, and every group named
/// in the ACL, had; the old group's members at most the group's), and the
/// set-user-ID or set-group-ID bit goes. Where the ACL cannot be set, the
/// owning group gets only the rights its own entry grants, never those of the
/// ACL's mask, and neither the group nor the other class more than a user the
/// ACL names had, nor the other class more than a group it names. An access ACL that cannot be read (for any reason but its
/// absence or a file system without ACLs) fails the save as `write_failed`
/// with the reason, before a byte is written, as does an access ACL that the
/// new file took from the folder's default ACL and that cannot be removed at
/// once: made with mode 600, the new file lets no one but its owner in, but
/// the mode it is given later would open that ACL to the users and groups it
/// names, who would keep it should the old file's ACL not replace it. (A new
/// file to a path without one keeps what the folder gives it.) Stale temporary files of earlier
/// saves of the same target are removed after that: those that carry the mark
/// and that no other save holds locked; any other file of such a name stays. A
/// symbolic link is followed and its target replaced. An existing file in a
/// folder that takes no new file is rewritten in place instead, after room for
/// the whole new content was reserved (so `source` is then asked twice, and must
/// give the same bytes each time): by fallocate, or where the file system has
/// none (any failure but a lack of room: ENOSPC, EDQUOT, EFBIG), by writing
/// zeros beyond the old end and syncing them. A rewrite in place is not atomic:
/// the requests to end the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM) that
/// arrive during it, where their action is the default one, take effect only
/// once it has ended; an end that cannot wait (SIGKILL, a crash, a power loss)
/// leaves the file with the new content's start and the rest of the old (or
/// zeros), at the larger of both sizes, as a failure while the new content is
/// written or synced does (on a copy-on-write file system a full disk can:
/// rewritten blocks take new room). A folder, a FIFO, a device, a socket, a
/// path that names no file, or an existing file that may not be written (for
/// this user, or by anyone: no write bit set at all) cannot be opened, at once.
/// A file that may be written but not replaced by rename, as another user's
/// file in a folder with the sticky bit set, is rewritten in place as well,
/// once the rename has been refused.
///
/// The new file takes the old one's permission bits, ACL and attributes while
/// its saver still owns it, and its owner last. Where any of them cannot be
/// set, or the mark cannot be removed, the new content still takes the file's
/// place (the text is on disk, and what was not kept is set to the narrower
/// side: mode 600 where the mode cannot be set, the fallback above where the
/// ACL cannot), and the answer is `attributes_unkept` with the first part not
/// kept and its reason. A failure to give the owner fails the save as
/// `write_failed`, with nothing replaced.
/// On success and on `attributes_unkept`, `written`, when given, gets the stamp of the content written;
/// after a rewrite in place that failed once it had locked and compared the
/// file, which changes the file's times at least (a reservation undone), the
/// stamp the file was left with, as this save's own; after any other failure
/// it stays as it was. Never throws for file-system
/// failures.
///
/// With `expected`, the target is replaced only while it still has that stamp
/// (or no longer exists): the stamp is compared right before the rename, and
/// every save of this program holds a lock beside the target (a file of its
/// own, holding `save_lock_mark`, removed again) from that comparison through
/// the rename. Otherwise the new content is dropped and the answer is
/// `changed`. Another file of the lock file's name is locked as well, and left.
/// Every save of this program also locks the file itself (an flock of the
/// existing target, which conflicts between two opened descriptors of one
/// process too): a rewrite in place an exclusive lock of the descriptor it
/// writes, from its comparison through its sync; a replace by rename a shared
/// lock, from its comparison through its rename, which readers' shared locks
/// do not stop, or an exclusive one where it has not the lock file's lock (a
/// lock file of another user's that it may not open), which another save's
/// shared lock stops. A rewrite in place compares the stamp under that lock,
/// so that of two saves of one file the later one finds the other's content
/// and answers `changed`, or finds the lock held and answers `locked`. A
/// rewrite in place looks again once it has synced: where the path no longer
/// leads to the file written (a program that takes no lock renamed another
/// file over it meanwhile), the text is in no file there, and the answer is
/// `changed`.
///
/// No lock is waited for: each is tried once. Where another save holds the
/// lock file's lock, the new content is dropped and the answer is `busy`;
/// where another program holds a lock of the file itself in conflict with the
/// save's own (an exclusive one; for a rewrite in place, any), it is `locked`;
/// with or without `expected` either way: going on could replace or overwrite
/// a file the other one has just compared, and its content unasked. Where no
/// lock file can be made or locked (a folder that takes no new file, a file
/// system without locks), the save goes on without that lock, and a replace
/// by rename goes on without the lock of the file itself where it cannot be
/// taken (a file system without locks; on NFS, where a shared lock is a read
/// lock, a file that may not be read): its stamp is still compared right
/// before the rename. A rewrite in place that cannot take its lock (ENOLCK)
/// writes nothing and answers `write_failed` with the reason.
file_write_result replace_file_content(const std::filesystem::path& path, const content_source& source,
                                       file_stamp* written = nullptr,
                                       const std::optional<file_stamp>& expected = std::nullopt);
/// The same with the whole content at hand.
file_write_result replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                       file_stamp* written = nullptr,
                                       const std::optional<file_stamp>& expected = std::nullopt);

/// How reading a whole file failed.
enum class file_read_status {
    ok,
    open_failed, ///< the file could not be opened, or it is not a regular file (folder, FIFO, device, socket)
    read_failed, ///< a read failed after the file was opened
};

/// How reading a whole file ended: its status and, for a failure, the reason
/// (the errno of the failed call, EISDIR for a folder, `not_a_regular_file_error`
/// for a FIFO, device or socket; 0 for a read stopped by its progress).
struct file_read_result {
    file_read_status status = file_read_status::ok;
    int error = 0;
    friend bool operator==(const file_read_result& result, file_read_status status) { return result.status == status; }
};

/// The status's name as written in the code ("open_failed"), for test reports and logs.
std::ostream& operator<<(std::ostream& out, file_write_status status);
std::ostream& operator<<(std::ostream& out, const file_write_result& result);
std::ostream& operator<<(std::ostream& out, file_read_status status);
std::ostream& operator<<(std::ostream& out, const file_read_result& result);

/// The system's reason for the errno `error` as the messages about files give
/// it after ": ": its own (untranslated) text, the first letter made small
/// ("permission denied", "is a directory"), or "not a regular file" for
/// `not_a_regular_file_error`; empty for 0.
std::string file_error_reason(int error);

/// The stamp of the file at `path` now; none when it cannot be examined.
std::optional<file_stamp> read_file_stamp(const std::filesystem::path& path);

/// Where reading a file stops.
enum class read_end {
    file_end, ///< at the end of the file, once a read finds no more
    /// The same, but for text another program may be appending to: when the
    /// bytes end inside a UTF-8 character, one more read looks for the rest;
    /// when there is none and the file grew while it was read, the cut
    /// character is left out (the stamp, taken before, then no longer matches
    /// the file). A file that did not grow keeps its cut end.
    whole_characters,
};

/// Told how many bytes of a file have been read so far, out of how many it had
/// when opened; answering false stops the read.
using read_progress = std::function<bool(std::size_t done, std::size_t expected)>;

/// Reads the whole regular file at `path` into `bytes` (replacing its content),
/// to its end however it grows meanwhile, and its stamp as it was opened into
/// `stamp` when given. Opening never blocks: a FIFO, device or socket is
/// refused at once; reads of a regular file wait for its data. The file is
/// read in runs of at most `read_progress_run` bytes, each followed by a call
/// of `progress` when given; a read it stops ends as `read_failed`. Room for
/// the file is taken untouched: `bytes` grows one run at a time just ahead of
/// the reads, so that no step before a call is larger than a run. Never
/// throws for file-system failures.
file_read_result read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes,
                                   file_stamp* stamp = nullptr, read_end end = read_end::file_end,
                                   const read_progress& progress = {});

/// The size of the runs in which `read_file_content` reads.
inline constexpr std::size_t read_progress_run = std::size_t{4} << 20;

/// The result of a save for the way `replace_file_content` ended: the value
/// true, or one of the errors "Can't open file <path> for writing",
/// "Can't write file <path>", "Can't flush file <path>" (each followed by ": "
/// and the system's reason, such as "read-only file system" or "no space left
/// on device", or "not a regular file", when `error` gives one),
/// "<path> has been changed on disk by another program",
/// "Can't write file <path>: another program is saving it" (`busy`),
/// "Can't write file <path>: it is locked by another program" (`locked`), or for
/// `attributes_unkept` "Can't keep the permission bits of file <path>, though
/// its text is saved" (or "the access control list", "the extended
/// attributes"; "Can't remove the mark user.quorvel.temporary from file <path>,
/// though its text is saved"), followed by ": " and the reason.
async::async_result<bool> save_result(const std::filesystem::path& path, file_write_status status, int error = 0,
                                      unkept_attribute unkept = unkept_attribute::none);
/// The same for the result of `replace_file_content`.
async::async_result<bool> save_result(const std::filesystem::path& path, const file_write_result& result);

/// Replaces the content of the file at `path` with `bytes`, unchanged, through
/// `replace_file_content`, with the results of `save_result`.
async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes);

} // namespace penwise
