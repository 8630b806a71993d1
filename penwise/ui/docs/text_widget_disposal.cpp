#include "penwise/ui/docs/text_widget_disposal.hpp"

#include "penwise/core/disposal_queue.hpp"
#include "penwise/documents/text_disposal.hpp"

#include <QTextDocument>
#include <QThread>

#include <cstddef>
#include <memory>

namespace penwise::ui {

namespace {

/// A text widget's document, deleted on the thread it was moved to.
class document_item : public disposal_queue::item {
public:
    explicit document_item(QTextDocument* doc) : doc_(doc) {}
    ~document_item() override { delete doc_; }

private:
    QTextDocument* doc_;
};

/// The thread that runs a queue; the documents handed to the queue belong to it.
class deleting_thread : public QThread {
public:
    explicit deleting_thread(disposal_queue& queue) : queue_(queue) {}

protected:
    void run() override { queue_.run(); }

private:
    disposal_queue& queue_;
};

/// Used on the GUI thread only. Never destroyed, so that what the queue keeps
/// at exit stays reachable until the process ends.
struct disposal_state {
    disposal_queue queue;
    deleting_thread* thread = nullptr; ///< started at first use
    bool ended = false;
};

disposal_state& state()
{
    static auto* const made = new disposal_state;
    return *made;
}

} // namespace

void dispose_text_widget_document(QTextDocument* doc)
{
    if (doc == nullptr) {
        return;
    }
    disposal_state& s = state();
    if (!s.ended) {
        if (static_cast<std::size_t>(doc->blockCount()) < text_disposal_from_lines) {
            delete doc;
            return;
        }
        if (s.thread == nullptr) {
            s.thread = new deleting_thread(s.queue);
            s.thread->start();
        }
        if (!s.thread->isRunning()) {
            delete doc; // no thread could be started
            return;
        }
        doc->moveToThread(s.thread);
    }
    // Once ended, the queue keeps it undeleted.
    try {
        std::unique_ptr<disposal_queue::item> thing = std::make_unique<document_item>(doc);
        s.queue.push(thing, true);
    } catch (...) {
        // No memory to queue it: left to the system.
    }
}

void end_text_widget_disposal()
{
    disposal_state& s = state();
    s.ended = true;
    s.queue.end();
    if (s.thread != nullptr) {
        s.thread->wait();
    }
}

bool wait_for_text_widget_disposal(std::chrono::milliseconds timeout)
{
    return state().queue.wait_until_idle(timeout);
}

} // namespace penwise::ui
