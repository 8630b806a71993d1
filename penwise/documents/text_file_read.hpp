#pragma once

#include "penwise/core/process_memory.hpp"
#include "penwise/documents/file_ai_text_document.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace penwise {

namespace text {
class text_document;
}

/// A local text file loaded for its document: the model holding its text, and
/// what the file held besides.
struct loaded_text_file {
    std::unique_ptr<text::text_document> model;
    file_origin origin;
    /// What the editor is still to take to show the text, as weighed by the
    /// read (`editor_memory_need`), claimed until the editor weighs it itself.
    std::unique_ptr<memory_claim> claim;
};

/// Told the share of a file read and decoded so far (0 to 1), after each run
/// of bytes read and each piece decoded into the model but the last; answering
/// false stops the read.
using text_read_progress = std::function<bool(double share)>;

/// Reads the UTF-8 text file at `path` into a new text model, checking and
/// decoding it piece by piece. A file that cannot be opened or read, or whose
/// bytes are not UTF-8 text, throws std::runtime_error with the message for the
/// user ("Can't open file "<path>": " and the reason of `file_error_reason`,
/// such as "permission denied" or "not a regular file"; "Can't read file "<path>"",
/// "Can't open file "<path>": it is not UTF-8 text"); std::bad_alloc passes
/// through. A read `progress` stops gives an empty model pointer.
///
/// The memory the load takes is weighed against what the process may still
/// take besides what other loads and editors have claimed (`claim_memory`),
/// and a load that would not fit throws std::bad_alloc before it takes it:
/// before the read, the least a file of its size takes (`least_load_memory`);
/// again each time the file turns out to have grown past what was weighed;
/// once the bytes are read, the text model and the editor for the text they
/// hold (`utf8_text_extent`); and again every few megabytes as they are
/// decoded, for what is still to come. When the read
/// ends early (stopped, failed), the text of many lines read so far and the
/// file's bytes are freed through `dispose_text` and `dispose_bytes`, so that
/// a thread joining the reading one does not wait for that.
///
/// A last character cut short is left out when the file has grown since it
/// was opened, by the time the rest of the text has been checked (another
/// program is appending to it; the stamp, taken at the opening, then no longer
/// matches the file); otherwise the file is not UTF-8 text.
loaded_text_file read_text_file(const std::filesystem::path& path, const text_read_progress& progress = {});

/// The message for the user of a failed `read_text_file`: the exception's
/// message, or "Can't read file "<path>": " followed by the reason of
/// `failure_reason` for a failure without one (not enough memory, unexpected error).
std::wstring text_read_failure(const std::filesystem::path& path, const std::exception_ptr& failure);

/// `read_text_file` on a thread of its own, so that a large file does not hold
/// up the event loop. The owner asks for the share done and whether it has
/// finished, from its own thread; destroying the reader stops the read and
/// waits for its thread, which checks for that between runs of a few megabytes,
/// but not for the freeing of the text read so far (`dispose_text`).
class background_text_read {
public:
    /// Starts the read; throws std::system_error when no thread can be started.
    explicit background_text_read(std::filesystem::path path);
    ~background_text_read();
    background_text_read(const background_text_read&) = delete;
    background_text_read& operator=(const background_text_read&) = delete;

    /// The share read and decoded so far, 0 to 1.
    [[nodiscard]] double progress() const { return share.load(std::memory_order_relaxed); }
    /// The thread has ended; `take` hands over its result.
    [[nodiscard]] bool finished() const { return done.load(std::memory_order_acquire); }
    /// After `finished`, once: the file's text, or the failure rethrown.
    loaded_text_file take();

    /// For tests: called on the reading thread each time it has stored a new
    /// share done, with the thread's stop token; it may throw (the read fails)
    /// or wait. Set it before a read starts: each read takes a copy when it starts.
    static void set_step_hook(std::function<void(std::stop_token)> hook);

private:
    void run(const std::stop_token& stop, const std::function<void(std::stop_token)>& hook);

    std::filesystem::path path;
    std::atomic<double> share{0};
    std::atomic<bool> done{false};
    loaded_text_file result;   ///< written by the thread before `done`
    std::exception_ptr failure; ///< likewise
    std::jthread worker;        ///< last: stopped and joined before the rest goes
};

} // namespace penwise
