#pragma once

#include "penwise/core/async_result.hpp"
#include "penwise/documents/file_io.hpp"

#include <cstddef>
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
/// true, or one of the errors of `save_result` (the changed-on-disk error only
/// with `expected`, as `replace_file_content` checks it), or the reason of an
/// exception on the way, as `failure_reason` words it. `written`, when given, gets the stamp as
/// `replace_file_content` tells: on success that of the file as saved.
async::async_result<bool> save_text_file(const std::filesystem::path& path, const text_lines& lines,
                                         bool byte_order_mark = false, file_stamp* written = nullptr,
                                         const std::optional<file_stamp>& expected = std::nullopt);
/// The same for a text held in one string (lines separated by L'\n').
async::async_result<bool> save_text_file(const std::filesystem::path& path, const std::wstring& text);

/// The length of the UTF-8 byte-order mark at the start of `bytes` (not part
/// of the text): 3, or 0 when there is none.
std::size_t byte_order_mark_length(std::span<const std::byte> bytes);

/// Takes a leading UTF-8 byte-order mark off `bytes`; true when there was one.
bool take_byte_order_mark(std::vector<std::byte>& bytes);

/// Whether `bytes` are UTF-8 text: every character well formed and whole.
bool is_utf8_text(std::span<const std::byte> bytes);

/// `name` in double quotation marks, each quotation mark and backslash in it
/// preceded by a backslash.
std::string quoted_name(std::string_view name);

/// The message for the user about a `kind` ("file", "document") named `name`
/// whose bytes are not UTF-8: "Can't open <kind> "<name>": it is not UTF-8 text".
std::string not_utf8_text_message(std::string_view kind, std::string_view name);

/// Decodes UTF-8 into wide text (an invalid byte becomes U+FFFD). Line ends
/// stay as they are: `text::text_document` turns them into line feeds as it takes the text.
std::wstring decode_text(std::span<const std::byte> bytes);

/// Asked before a piece of `text_pieces` is decoded, with the piece's bytes and
/// the number of bytes before it: false ends the text before the piece; an
/// exception it throws passes through.
using text_piece_check = std::function<bool(std::span<const std::byte> piece, std::size_t at)>;

/// The bytes decoded piece by piece for `text::text_document::set_plain_text_in_pieces`,
/// each piece as `decode_text` gives it, from about `text_read_piece` bytes cut
/// where neither a character nor a CR LF pair is split, each first shown to
/// `check` when given. The bytes must outlive it.
std::function<bool(std::wstring&)> text_pieces(std::span<const std::byte> bytes, text_piece_check check = {});

/// The size of the byte runs that `text_pieces` decodes at a time.
inline constexpr std::size_t text_read_piece = std::size_t{1} << 20;

} // namespace penwise
