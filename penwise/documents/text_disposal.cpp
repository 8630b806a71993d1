#include "penwise/documents/text_disposal.hpp"

#include "penwise/text/text_document.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace penwise {

namespace {

/// The texts waiting to be freed, and the thread that frees them.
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

    void push(std::unique_ptr<text::text_document>& text)
    {
        {
            const std::lock_guard lock(mutex);
            texts.push_back(std::move(text));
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
            ready.wait(lock, [this] { return !texts.empty(); });
            std::unique_ptr<text::text_document> text = std::move(texts.front());
            texts.pop_front();
            const std::function<void(text::text_document&)> before = hook;
            lock.unlock();
            if (before) {
                before(*text);
            }
            text.reset();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<text::text_document>> texts;
    std::function<void(text::text_document&)> hook;
};

} // namespace

void dispose_text(std::unique_ptr<text::text_document> text) noexcept
{
    if (!text || text->model.line_count() < text_disposal_from_lines) {
        return;
    }
    text->popups.clear();
    try {
        if (disposal_thread* thread = disposal_thread::instance()) {
            thread->push(text);
        }
    } catch (...) {
        // No room to queue it: freed here after all.
    }
}

void set_text_disposal_hook(std::function<void(text::text_document&)> hook)
{
    if (disposal_thread* thread = disposal_thread::instance()) {
        thread->set_hook(std::move(hook));
    }
}

} // namespace penwise
