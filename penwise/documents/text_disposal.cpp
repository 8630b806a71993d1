#include "penwise/documents/text_disposal.hpp"

#include "penwise/core/disposal_queue.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/text/text_document.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace penwise {

namespace {

/// The hook of `set_text_disposal_hook`, read by the freeing thread.
struct disposal_hook {
    std::mutex mutex;
    std::function<void(text::text_document&)> hook;
};

disposal_hook& hook_state()
{
    static auto* const made = new disposal_hook;
    return *made;
}

/// Frees the lines of `text` from its last, a few at a time, paced
/// (`freeing_pace`). Nothing is told of it: the model's signals are cut first
/// (those who listened are gone).
void free_lines_paced(text::text_document& text)
{
    text::text_model& model = text.model;
    for (auto* signal : {&model.before_insert, &model.after_insert, &model.after_insert_late, &model.before_erase,
                         &model.after_erase, &model.after_erase_late, &model.before_replace, &model.after_replace}) {
        signal->disconnect_all_slots();
    }
    constexpr std::size_t lines_at_once = 256;
    // A line: its characters (4 bytes each), its buffer and its place in the list.
    constexpr std::size_t line_bytes = 80;
    freeing_pace pace;
    while (model.line_count() > lines_at_once) {
        const std::size_t last = model.line_count() - 1;
        const std::size_t kept = last - lines_at_once; // the last line kept
        std::size_t chars = 0;
        for (std::size_t l = kept + 1; l <= last; ++l) {
            chars += model.line_length(l);
        }
        model.erase({{kept, model.line_length(kept)}, {last, model.line_length(last)}});
        pace.freed(4 * chars + line_bytes * lines_at_once);
    }
}

/// A text to free: its lines go to the allocator's free lists, which the
/// queue then gives back to the system; or, kept in memory of their own, go
/// with that memory, at once (it takes no lock that another thread waits for).
class text_item : public disposal_queue::item {
public:
    explicit text_item(std::unique_ptr<text::text_document> text) : text_(std::move(text)) {}
    ~text_item() override
    {
        std::function<void(text::text_document&)> before;
        {
            disposal_hook& state = hook_state();
            const std::lock_guard lock(state.mutex);
            before = state.hook;
        }
        if (before) {
            before(*text_);
        }
        if (!text_->model.has_own_memory()) {
            free_lines_paced(*text_);
        }
    }

private:
    std::unique_ptr<text::text_document> text_;
};

/// A byte buffer to free: one this large is mostly mapped apart and goes back
/// to the system as it is freed; a trim after it would only make the next read
/// fault its pages in afresh.
class bytes_item : public disposal_queue::item {
public:
    explicit bytes_item(std::vector<std::byte>&& bytes) : bytes_(std::move(bytes)) {}

private:
    std::vector<std::byte> bytes_;
};

/// Nothing to free: only the memory freed before is given back after it.
class trim_item : public disposal_queue::item {};

/// The queue of the thread that frees texts and buffers; null when no thread
/// could be started. Made at first use and never destroyed: its thread may
/// still be freeing a text when the process ends.
disposal_queue* queue()
{
    static disposal_queue* const made = []() -> disposal_queue* {
        auto* q = new disposal_queue;
        try {
            std::thread([q] { q->run(); }).detach();
        } catch (...) {
            delete q;
            return nullptr;
        }
        return q;
    }();
    return made;
}

/// Hands `thing` to the freeing thread; what it cannot take is freed here.
void hand_over(std::unique_ptr<disposal_queue::item> thing, bool trim) noexcept
{
    try {
        if (disposal_queue* q = queue()) {
            q->push(thing, trim);
        }
    } catch (...) {
        // No room to queue it: freed here after all.
    }
}

} // namespace

void dispose_text(std::unique_ptr<text::text_document> text) noexcept
{
    if (!text || (text->model.line_count() < text_disposal_from_lines && !text->model.has_own_memory())) {
        return;
    }
    text->popups.clear();
    const bool in_heap = !text->model.has_own_memory();
    std::unique_ptr<disposal_queue::item> thing;
    try {
        thing = std::make_unique<text_item>(std::move(text));
    } catch (...) {
        return; // freed here
    }
    hand_over(std::move(thing), in_heap);
}

void dispose_bytes(std::vector<std::byte>&& bytes) noexcept
{
    if (bytes.capacity() < bytes_disposal_from) {
        std::vector<std::byte>().swap(bytes);
        return;
    }
    std::unique_ptr<disposal_queue::item> thing;
    try {
        thing = std::make_unique<bytes_item>(std::move(bytes));
    } catch (...) {
        std::vector<std::byte>().swap(bytes);
        return;
    }
    hand_over(std::move(thing), false);
}

void give_back_free_memory() noexcept
{
    if (queue() == nullptr) {
        release_free_memory();
        return;
    }
    std::unique_ptr<disposal_queue::item> thing;
    try {
        thing = std::make_unique<trim_item>();
    } catch (...) {
        return; // no memory to ask: none to give back either
    }
    hand_over(std::move(thing), true);
}

void set_text_disposal_hook(std::function<void(text::text_document&)> hook)
{
    disposal_hook& state = hook_state();
    const std::lock_guard lock(state.mutex);
    state.hook = std::move(hook);
}

bool wait_for_text_disposal(std::chrono::milliseconds timeout)
{
    disposal_queue* q = queue();
    return q == nullptr || q->wait_until_idle(timeout);
}

} // namespace penwise
