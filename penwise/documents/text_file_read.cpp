#include "penwise/documents/text_file_read.hpp"

#include "penwise/core/string_converter.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/load_memory.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_document.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

namespace {

/// The part of the share done that reading the bytes stands for; decoding them
/// into the model, which takes several times as long, is the rest.
constexpr double read_weight = 0.2;

/// The path in double quotation marks, with each quotation mark and backslash escaped.
std::string quoted(const std::filesystem::path& path)
{
    return quoted_name(path.native());
}

double ratio(std::size_t part, std::size_t whole)
{
    return whole == 0 ? 1.0 : std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

std::string_view as_chars(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Whether the file at `path` is still the one of `stamp`, grown longer since.
bool grown_since(const std::filesystem::path& path, const file_stamp& stamp)
{
    const std::optional<file_stamp> now = read_file_stamp(path);
    return now && now->device == stamp.device && now->inode == stamp.inode && now->size > stamp.size;
}

std::function<void(std::stop_token)>& step_hook()
{
    static std::function<void(std::stop_token)> hook;
    return hook;
}

} // namespace

loaded_text_file read_text_file(const std::filesystem::path& path, const text_read_progress& progress)
{
    bool stopped = false;
    const auto report = [&](double share) {
        if (progress && !progress(share)) {
            stopped = true;
        }
        return !stopped;
    };
    // Weighed before anything is read: the least that a file of this size takes.
    auto claim = std::make_unique<memory_claim>();
    std::uint64_t weighed_size = 0;
    if (const std::optional<file_stamp> before = read_file_stamp(path)) {
        weighed_size = before->size;
        claim_memory(*claim, least_load_memory(weighed_size));
    }
    bool refused = false;
    std::vector<std::byte> bytes;
    // Freed apart when the read ends early, as the thread stopping it may be
    // waiting: giving back the pages of a large file takes a while. Freed here
    // after a whole read, so that the next one does not wait for their unmapping.
    struct bytes_disposal {
        std::vector<std::byte>& bytes;
        bool apart = true;
        ~bytes_disposal()
        {
            if (apart) {
                dispose_bytes(std::move(bytes));
            }
        }
    } dispose_at_end{bytes};
    file_stamp stamp;
    const read_progress on_read = [&](std::size_t done, std::size_t expected) {
        // What is read is taken: the claim keeps what is still to take.
        const auto still = [&] {
            const std::uint64_t least = least_load_memory(weighed_size);
            return least - std::min<std::uint64_t>(least, done);
        };
        if (done <= weighed_size) {
            claim->set(still());
        } else {
            // Grown since it was weighed: weighed again, its buffer as it grows on (by doubling).
            weighed_size = 2 * std::uint64_t{done};
            try {
                claim_memory(*claim, still());
            } catch (const std::bad_alloc&) {
                refused = true;
                return false;
            }
        }
        return report(read_weight * ratio(done, expected));
    };
    const file_read_result read = read_file_content(path, bytes, &stamp, read_end::whole_characters, on_read);
    switch (read.status) {
    case file_read_status::ok:
        break;
    case file_read_status::open_failed:
        throw std::runtime_error("Can't open file " + quoted(path) + ": " + file_error_reason(read.error));
    case file_read_status::read_failed:
        if (refused) {
            throw std::bad_alloc();
        }
        if (stopped) {
            return {};
        }
        throw std::runtime_error("Can't read file " + quoted(path));
    }

    loaded_text_file out;
    out.origin.stamp = stamp;
    const std::size_t mark = byte_order_mark_length(bytes);
    out.origin.byte_order_mark = mark > 0;
    // A last character cut short is judged once the rest is checked: the
    // writer of an append may have written its rest by then.
    const std::size_t cut = incomplete_utf8_tail(as_chars(bytes));
    const std::span<const std::byte> text = std::span<const std::byte>(bytes).subspan(mark, bytes.size() - mark - cut);
    const auto not_utf8 = [&path] { return std::runtime_error(not_utf8_text_message("file", path.native())); };
    // Weighed again for the text the bytes hold: its model, then the editor.
    text_decode_weighing weighing(*claim, text);
    out.model = text_document_for(weighing.extent());
    try {
        out.model->set_plain_text_in_pieces(text_pieces(text, [&](std::span<const std::byte> piece, std::size_t at) {
            // A piece is reported when the next one is asked for, once the model holds it.
            if (at > 0 && !report(read_weight + (1 - read_weight) * ratio(at, text.size()))) {
                return false;
            }
            // Pieces are cut between characters: the text is UTF-8 exactly when each piece is.
            if (!is_utf8_text(piece)) {
                throw not_utf8();
            }
            weighing.before_piece(at);
            return true;
        }));
        // Left out only while the file grows: another program is appending the cut character.
        if (cut > 0 && !stopped && !grown_since(path, stamp)) {
            throw not_utf8();
        }
    } catch (...) {
        dispose_text(std::move(out.model)); // the caller may be waiting for this thread
        throw;
    }
    if (stopped) {
        dispose_text(std::move(out.model));
        return {};
    }
    dispose_at_end.apart = false;
    weighing.decoded();
    out.claim = std::move(claim);
    return out;
}

std::wstring text_read_failure(const std::filesystem::path& path, const std::exception_ptr& failure)
{
    return failure_reason(failure, string_from_locale("Can't read file " + quoted(path)));
}

background_text_read::background_text_read(std::filesystem::path path_)
    : path(std::move(path_)),
      worker([this, hook = step_hook()](const std::stop_token& stop) { run(stop, hook); })
{
}

background_text_read::~background_text_read()
{
    worker.request_stop();
    if (worker.joinable()) {
        worker.join();
    }
    dispose_text(std::move(result.model)); // a text read whole but never taken
}

loaded_text_file background_text_read::take()
{
    if (failure) {
        std::rethrow_exception(std::exchange(failure, nullptr));
    }
    if (!result.model) {
        throw std::runtime_error("the read was stopped");
    }
    return std::move(result);
}

void background_text_read::set_step_hook(std::function<void(std::stop_token)> hook) { step_hook() = std::move(hook); }

void background_text_read::run(const std::stop_token& stop, const std::function<void(std::stop_token)>& hook)
{
    try {
        result = read_text_file(path, [&](double done) {
            share.store(done, std::memory_order_relaxed);
            if (hook) {
                hook(stop);
            }
            return !stop.stop_requested();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    done.store(true, std::memory_order_release);
}

} // namespace penwise
