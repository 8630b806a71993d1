#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace penwise {

namespace text {
class text_document;
}

/// Texts of at least this many lines are freed on a thread of their own by
/// `dispose_text`: each line is an allocation of its own, so freeing ten million
/// of them takes about a second.
inline constexpr std::size_t text_disposal_from_lines = 100'000;

/// Destroys `text`, which nothing else may refer to any more. One of
/// `text_disposal_from_lines` lines or more, or one whose lines are kept in
/// memory of their own, loses its popups here (they may hold requests of this
/// thread) and is then handed to a thread that frees such texts one after
/// another, so that neither the window nor the joiner of a reading thread
/// waits for the freeing: a text in the heap a few lines at a time
/// (`freeing_pace`), the memory freed then given back to the system; one in
/// memory of its own at once, that memory unmapped with it. A smaller one, or
/// one that cannot be handed over (no thread, no memory), is destroyed here.
/// Texts still waiting or being freed when the process ends are given up: the
/// system takes their memory back.
void dispose_text(std::unique_ptr<text::text_document> text) noexcept;

/// Byte buffers of at least this size are freed on that thread by `dispose_bytes`:
/// giving back the pages of a few hundred megabytes takes a tenth of a second or more.
inline constexpr std::size_t bytes_disposal_from = std::size_t{16} << 20;

/// Frees `bytes` as `dispose_text` frees a text: a buffer of `bytes_disposal_from`
/// bytes or more on that thread, a smaller one here.
void dispose_bytes(std::vector<std::byte>&& bytes) noexcept;

/// Has that thread give the memory the allocator holds free back to the system
/// once it has freed what it was given before, so that the thread asking
/// does not wait for that (giving back the pages of a large text takes the
/// allocator's lock for a while); at once where there is no such thread.
void give_back_free_memory() noexcept;

/// For tests: called on the freeing thread with each text handed to it, right
/// before it frees the text; it may wait. Null: none.
void set_text_disposal_hook(std::function<void(text::text_document&)> hook);

/// For tests: waits until that thread has freed all it was given and given the
/// memory back, at most `timeout`; false when it had not by then.
bool wait_for_text_disposal(std::chrono::milliseconds timeout);

} // namespace penwise
