#include "penwise/ui/docs/text_widget_disposal.hpp"

#include "penwise/core/disposal_queue.hpp"
#include "penwise/documents/text_disposal.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <chrono>
#include <cstddef>
#include <memory>

namespace penwise::ui {

namespace {

/// Takes the text out of `doc` from its end, a few blocks at a time, paced
/// (`freeing_pace`): each block of a text the editor has laid out holds a
/// layout of its own, millions of small blocks of memory in all. Stops when
/// `queue` ends (the program is ending); false then.
bool free_blocks_paced(QTextDocument& doc, disposal_queue& queue)
{
    doc.setUndoRedoEnabled(false); // nothing taken out is kept for an undo
    constexpr int blocks_at_once = 256;
    // A block: its layout, and its places in the document's maps.
    constexpr std::size_t block_bytes = 300;
    freeing_pace pace;
    while (doc.blockCount() > blocks_at_once) {
        if (queue.ending()) {
            return false;
        }
        // Within an edit block a cursor lays out no block for its caret: no
        // text is shaped here, on a thread that is not the window's.
        QTextCursor cut(&doc);
        cut.beginEditBlock();
        const int from = doc.findBlockByNumber(doc.blockCount() - blocks_at_once).position() - 1; // its break too
        const int end = doc.characterCount() - 1;
        cut.setPosition(from);
        cut.setPosition(end, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        cut.endEditBlock();
        pace.freed(2 * static_cast<std::size_t>(end - from) + block_bytes * blocks_at_once);
    }
    return true;
}

/// A text widget's document, deleted on the thread it was moved to, unless
/// the program ends meanwhile.
class document_item : public disposal_queue::item {
public:
    document_item(QTextDocument* doc, disposal_queue& queue) : doc_(doc), queue_(queue) {}
    ~document_item() override
    {
        if (free_blocks_paced(*doc_, queue_)) {
            delete doc_;
        }
    }

private:
    QTextDocument* doc_;
    disposal_queue& queue_;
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
    std::unique_ptr<disposal_queue::item> thing;
    try {
        thing = std::make_unique<document_item>(doc, s.queue);
        s.queue.push(thing, true);
    } catch (...) {
        // No memory to queue it: left to the system, not deleted here (it belongs to the other thread).
        static_cast<void>(thing.release());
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
