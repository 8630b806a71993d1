#pragma once

#include "penwise/core/async_result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tmvc {
template <class C>
class basic_simple_text_model;
}

namespace penwise {

/// What identifies one state of a file's content on disk.
struct file_stamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0; ///< modification time, nanoseconds since the epoch
    friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

/// How replacing a file's content failed.
enum class file_write_status {
    ok,
    open_failed,  ///< the file (or its temporary sibling) could not be created or opened, is
                  ///< read-only, or is no regular file
    write_failed, ///< the bytes could not be written or their room reserved, or the new file
                  ///< could not take the old one's place
    flush_failed, ///< the bytes could not be synced to disk or the file could not be closed
};

/// Takes the next piece of a file's new content; false when it could not be written.
using byte_sink = std::function<bool(std::span<const std::byte>)>;
/// Hands a file's whole new content to the sink, piece by piece; false as soon
/// as the sink failed (or the content could not be produced).
using content_source = std::function<bool(const byte_sink&)>;

/// Replaces the content of the regular file at `path` with what `source` gives,
/// so that a failure never destroys the old content: the bytes go to a new file
/// in the same folder, locked while it is written, which is synced, closed and
/// then renamed over the target, taking over the target's permission bits;
/// stale temporary files of earlier saves of the same target are removed after
/// that, except those another save holds locked. A symbolic link is followed and
/// its target replaced. An existing file in a folder that takes no new file is
/// rewritten in place instead, after room for the whole new content was
/// reserved (so `source` is then asked twice, and must give the same bytes each
/// time); only a failure while the reserved bytes are written can leave it
/// damaged. A folder, a FIFO, a device, a socket, a path that names no file, or
/// an existing file that may not be written (for this user, or by anyone: no
/// write bit set at all) cannot be opened, at once. On success `written`, when
/// given, gets the stamp of the content written. Never throws for file-system
/// failures.
file_write_status replace_file_content(const std::filesystem::path& path, const content_source& source,
                                       file_stamp* written = nullptr);
/// The same with the whole content at hand.
file_write_status replace_file_content(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                       file_stamp* written = nullptr);

/// How reading a whole file failed.
enum class file_read_status {
    ok,
    open_failed, ///< the file could not be opened, or it is not a regular file (folder, FIFO, device, socket)
    read_failed, ///< a read failed after the file was opened
};

/// The stamp of the file at `path` now; none when it cannot be examined.
std::optional<file_stamp> read_file_stamp(const std::filesystem::path& path);

/// Reads the whole regular file at `path` into `bytes` (replacing its content),
/// and its stamp at the time of the read into `stamp` when given. Opening never
/// blocks: a FIFO, device or socket is refused at once; reads of a regular file
/// wait for its data. Never throws for file-system failures.
file_read_status read_file_content(const std::filesystem::path& path, std::vector<std::byte>& bytes,
                                   file_stamp* stamp = nullptr);

/// The size of the pieces in which `save_text_file` hands text to the file.
inline constexpr std::size_t text_write_chunk = std::size_t{1} << 20;

/// The lines of a text to save, `count` of them, handed out in runs: `fill`
/// puts the lines from index `first` on into `out`, one per place (the run
/// never reaches past `count`).
struct text_lines {
    std::size_t count = 0;
    std::function<void(std::size_t first, std::span<std::wstring_view> out)> fill;
};

/// The lines of a text model, which must outlive the answer and stay unchanged while it is used.
text_lines model_lines(const tmvc::basic_simple_text_model<wchar_t>& model);

/// Saves the lines, joined by line feeds, as UTF-8 through `replace_file_content`,
/// encoding them piece by piece into a buffer of `text_write_chunk` bytes that
/// is written out each time it fills, so that the text is never held a second
/// time. A byte-order mark comes first when asked for. The result has the value
/// true, or one of the errors "Can't open file <path> for writing",
/// "Can't write file <path>", "Can't flush file <path>", or the message of an
/// exception on the way. On success `written`, when given, gets the stamp of
/// the file as saved.
async::async_result<bool> save_text_file(const std::filesystem::path& path, const text_lines& lines,
                                         bool byte_order_mark = false, file_stamp* written = nullptr);
/// The same for a text held in one string (lines separated by L'\n').
async::async_result<bool> save_text_file(const std::filesystem::path& path, const std::wstring& text);

/// Replaces the content of the file at `path` with `bytes`, unchanged, through
/// `replace_file_content`, with the same results as `save_text_file`.
async::async_result<bool> save_file_bytes(const std::filesystem::path& path, std::span<const std::byte> bytes);

/// A text file's content made ready for the text model.
struct decoded_text_file {
    bool byte_order_mark = false; ///< the file began with the UTF-8 byte-order mark (not part of the text)
};

/// Takes a leading UTF-8 byte-order mark off `bytes`; true when there was one.
bool take_byte_order_mark(std::vector<std::byte>& bytes);

/// Checks that `bytes` are a text file this program can save back unchanged:
/// UTF-8 throughout (NUL included). A leading byte-order mark is taken off
/// `bytes` and reported. False when the bytes are not such text.
bool take_utf8_text(std::vector<std::byte>& bytes, decoded_text_file& found);

/// Decodes UTF-8 into wide text (an invalid byte becomes U+FFFD) whose line
/// ends are all L'\n': CR LF and a lone CR become a line feed.
std::wstring decode_text(std::span<const std::byte> bytes);

/// The bytes decoded piece by piece for `text::text_document::set_plain_text_in_pieces`,
/// each piece as `decode_text` gives it, from about `text_read_piece` bytes cut
/// where neither a character nor a CR LF pair is split. The bytes must outlive it.
std::function<bool(std::wstring&)> text_pieces(std::span<const std::byte> bytes);

/// The size of the byte runs that `text_pieces` decodes at a time.
inline constexpr std::size_t text_read_piece = std::size_t{1} << 20;

} // namespace penwise
