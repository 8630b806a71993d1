/*
 * Converts between wide text in memory and UTF-8 bytes in a file. On saving, a `text_lines` hands
 * out views a run at a time, which are encoded into one buffer and drained in chunks to the sink
 * that `replace_file_content` passes in. On loading, `text_pieces` walks a byte span, showing each
 * piece to the check before decoding it. Both directions borrow their input: the views and spans
 * copy nothing, so the model, string or bytes behind them must stay in place until the work is
 * done.
 */
#include "penwise/documents/text_file_codec.hpp"

#include "penwise/core/utf8.hpp"
#include "penwise/documents/failure_reason.hpp"
#include "penwise/text/text_document.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace penwise {

namespace {

/// Asks for the memory at `address` ahead of its use, so that the load is under
/// way while other work runs; a hint that never faults and changes no result.
inline void prefetch_for_read(const void* address)
{
    __builtin_prefetch(address);
}

/// Where the piece of `text_pieces` that starts at `at` (before the end) ends.
std::size_t text_piece_end(std::span<const std::byte> bytes, std::size_t at)
{
    const auto byte = [bytes](std::size_t i) { return std::to_integer<unsigned char>(bytes[i]); };
    std::size_t cut = std::min(bytes.size(), at + text_read_piece);
    // Steps over continuation bytes (10xxxxxx) and over the LF of a CR LF pair. If `é` (C3 A9)
    // straddles the limit, `cut` lands on A9 and moves on by one, so the piece is one byte longer
    // than `text_read_piece`.
    while (cut < bytes.size() && ((byte(cut) & 0xC0) == 0x80 || (byte(cut - 1) == '\r' && byte(cut) == '\n'))) {
        ++cut;
    }
    return cut;
}

} // namespace

async::async_result<bool> save_text_file(const std::filesystem::path& path, const text_lines& lines,
                                         bool byte_order_mark, file_stamp* written,
                                         const std::optional<file_stamp>& expected)
{
    try {
        const content_source source = [&lines, byte_order_mark](const byte_sink& sink) {
            // Lines are encoded in slices, so that a long line never grows the buffer much past a chunk.
            constexpr std::size_t slice = 64 * 1024;
            // The room is exact: a drained buffer holds less than a chunk, a line feed brings it
            // to a chunk at most, and one slice then adds up to 4 bytes per character.
            const auto buffer = std::make_unique_for_overwrite<char[]>(text_write_chunk + slice * 4);
            char* const begin = buffer.get();
            char* end = begin;
            const auto drain = [begin, &end, &sink](bool all) {
                while (static_cast<std::size_t>(end - begin) >= text_write_chunk || (all && end != begin)) {
                    const std::size_t n = std::min(static_cast<std::size_t>(end - begin), text_write_chunk);
                    if (!sink(std::as_bytes(std::span(begin, n)))) {
                        return false;
                    }
                    // Moves the unwritten rest to the front; copying forwards is right for this
                    // overlap, as the target lies before the source. With 100 bytes more than a
                    // chunk, those 100 stay for the next round, or are written at once when `all`
                    // is set.
                    end = std::copy(begin + n, end, begin);
                }
                return true;
            };
            if (byte_order_mark) {
                end = std::copy_n("\xEF\xBB\xBF", 3, end);
            }
            // The lines are fetched a run at a time, so that their lookups overlap,
            // and the characters of a line a little ahead are asked for early.
            constexpr std::size_t run = 256;
            constexpr std::size_t ahead = 8;
            std::array<std::wstring_view, run> views;
            for (std::size_t first = 0; first < lines.count; first += run) {
                const std::size_t count = std::min(run, lines.count - first);
                lines.fill(first, std::span(views.data(), count));
                for (std::size_t k = 0; k < count; ++k) {
                    // Looks ahead only within this run, since the places of `views` past `count`
                    // may still hold lines of the run before.
                    if (k + ahead < count) {
                        const std::wstring_view next = views[k + ahead];
                        const std::size_t reach = std::min<std::size_t>(next.size(), 256 / sizeof(wchar_t));
                        for (std::size_t c = 0; c < reach; c += 64 / sizeof(wchar_t)) {
                            prefetch_for_read(next.data() + c);
                        }
                    }
                    // The line feed goes before each line but the first, so none is added at the
                    // end: "a" and "b" give "a\nb", and a final line feed comes only from an empty
                    // last line.
                    if (first + k > 0) {
                        *end++ = '\n';
                    }
                    const std::wstring_view line = views[k];
                    std::size_t at = 0;
                    // Runs once even for an empty line, so that line feeds alone also reach the
                    // drain check; otherwise a long stretch of empty lines would overrun the
                    // buffer.
                    do {
                        end = encode_utf8_lossy(line.substr(at, slice), end);
                        at += slice;
                        if (static_cast<std::size_t>(end - begin) >= text_write_chunk && !drain(false)) {
                            return false;
                        }
                    } while (at < line.size());
                }
            }
            return drain(true);
        };
        const file_write_result outcome = replace_file_content(path, source, written, expected);
        return save_result(path, outcome);
    } catch (...) {
        // Also catches what `lines.fill` or the buffer's allocation throws, so the caller gets a
        // failed result instead of an exception.
        return async::async_result<bool>::failure(failure_reason(std::current_exception()));
    }
}

async::async_result<bool> save_text_file(const std::filesystem::path& path, const std::wstring& text)
{
    // The whole string counts as one line, so its own line feeds are encoded like other characters
    // and no separator is added.
    return save_text_file(path, text_lines{1, [&text](std::size_t, std::span<std::wstring_view> out) {
                                               out[0] = text;
                                           }});
}

text_lines model_lines(const text::text_model& model)
{
    return {model.line_count(), [&model](std::size_t first, std::span<std::wstring_view> out) {
                for (std::size_t k = 0; k < out.size(); ++k) {
                    const auto& line = model.line(first + k);
                    out[k] = std::wstring_view(line.data(), line.size());
                }
                // The headers of the next run are asked for now, to be there when it is fetched.
                const std::size_t next = first + out.size();
                // Stops at the model's last line, as the next run may be shorter or not exist.
                for (std::size_t k = next; k < std::min(next + out.size(), model.line_count()); ++k) {
                    prefetch_for_read(&model.line(k));
                }
            }};
}

std::size_t byte_order_mark_length(std::span<const std::byte> bytes)
{
    static constexpr std::byte mark[] = {std::byte{0xEF}, std::byte{0xBB}, std::byte{0xBF}};
    // The size is compared first, so that `std::equal` never reads past the end of a shorter
    // buffer.
    return bytes.size() >= std::size(mark) && std::equal(std::begin(mark), std::end(mark), bytes.begin())
               ? std::size(mark)
               : 0;
}

bool take_byte_order_mark(std::vector<std::byte>& bytes)
{
    const std::size_t mark = byte_order_mark_length(bytes);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(mark));
    return mark > 0;
}

bool is_utf8_text(std::span<const std::byte> bytes)
{
    return is_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string quoted_name(std::string_view name)
{
    std::string text = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

std::string not_utf8_text_message(std::string_view kind, std::string_view name)
{
    return "Can't open " + std::string(kind) + " " + quoted_name(name) + ": it is not UTF-8 text";
}

std::wstring decode_text(std::span<const std::byte> bytes)
{
    return from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::function<bool(std::wstring&)> text_pieces(std::span<const std::byte> bytes, text_piece_check check)
{
    return [bytes, check = std::move(check), at = std::size_t{0}](std::wstring& piece) mutable {
        if (at >= bytes.size()) {
            return false;
        }
        const std::size_t cut = text_piece_end(bytes, at);
        const std::span<const std::byte> run = bytes.subspan(at, cut - at);
        // A refusal looks like the end of the text to the caller, so a check that must tell them
        // apart keeps a note of its own, as `read_text_file` does with `stopped`. `at` has not
        // moved yet, so another call would show the same piece again.
        if (check && !check(run, at)) {
            return false;
        }
        piece = decode_text(run);
        at = cut;
        return true;
    };
}

} // namespace penwise
