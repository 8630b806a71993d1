#include "penwise/documents/text_disposal.hpp"

#include "penwise/core/process_memory.hpp"
#include "penwise/text/text_document.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace penwise {

namespace {

/// What waits to be freed: a text or a byte buffer.
struct garbage {
    std::unique_ptr<text::text_document> text;
    std::vector<std::byte> bytes;
};

/// What waits to be freed, and the thread that frees it.
class disposal_thread {
public:
    /// Null when no thread could be started. Made at first use and never
    /// destroyed: its thread may still be freeing a text when the process ends.
    static disposal_thread* instance()
    {
        static disposal_thread* const made = [] () -> disposal_thread* {
            auto* queue = new disposal_thread;
            try {
                std::thread([queue] { queue->run(); }).detach();
            } catch (...) {
                delete queue;
                return nullptr;
            }
            return queue;
        }();
        return made;
    }

    /// Takes `item` over, unless there is no memory to queue it.
    void push(garbage& item)
    {
        {
            const std::lock_guard lock(mutex);
            waiting.push_back(std::move(item));
        }
        ready.notify_one();
    }

    void set_hook(std::function<void(text::text_document&)> new_hook)
    {
        const std::lock_guard lock(mutex);
        hook = std::move(new_hook);
    }

private:
    [[noreturn]] void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return !waiting.empty(); });
            garbage item = std::move(waiting.front());
            waiting.pop_front();
            const std::function<void(text::text_document&)> before = hook;
            lock.unlock();
            if (before && item.text) {
                before(*item.text);
            }
            // A text leaves its lines in the allocator's free lists; a buffer this
            // large is mostly mapped apart and goes back to the system as it is
            // freed. A trim after it would only make the next read fault its
            // pages in afresh.
            trim_due = trim_due || item.text != nullptr;
            item = {};
            lock.lock();
            if (waiting.empty() && trim_due) {
                // What was freed goes back to the system, as a close on the window's thread does.
                trim_due = false;
                lock.unlock();
                release_free_memory();
                lock.lock();
            }
        }
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<garbage> waiting;
    std::function<void(text::text_document&)> hook;
    bool trim_due = false; ///< run by the thread only
};

/// Hands `item` to the thread; what it cannot take is freed here.
void hand_over(garbage&& item) noexcept
{
    try {
        if (disposal_thread* thread = disposal_thread::instance()) {
            thread->push(item);
        }
    } catch (...) {
        // No room to queue it: freed here after all.
    }
}

} // namespace

void dispose_text(std::unique_ptr<text::text_document> text) noexcept
{
    if (!text || text->model.line_count() < text_disposal_from_lines) {
        return;
    }
    text->popups.clear();
    hand_over({std::move(text), {}});
}

void dispose_bytes(std::vector<std::byte>&& bytes) noexcept
{
    if (bytes.capacity() < bytes_disposal_from) {
        std::vector<std::byte>().swap(bytes);
        return;
    }
    hand_over({nullptr, std::move(bytes)});
}

void set_text_disposal_hook(std::function<void(text::text_document&)> hook)
{
    if (disposal_thread* thread = disposal_thread::instance()) {
        thread->set_hook(std::move(hook));
    }
}

} // namespace penwise
