#include "penwise/ui/docs/text_widget_disposal.hpp"

#include "penwise/documents/text_disposal.hpp"

#include <QTextDocument>
#include <QThread>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace penwise::ui {

namespace {

/// Deletes the documents handed to it, one after another, until told to end.
class document_deleter : public QThread {
public:
    void push(QTextDocument* doc)
    {
        {
            const std::lock_guard lock(mutex);
            waiting.push_back(doc);
        }
        ready.notify_one();
    }

    /// Ends the thread once the document it deletes now is gone; adds those still waiting to `left`.
    void finish(std::vector<QTextDocument*>& left)
    {
        {
            const std::lock_guard lock(mutex);
            ending = true;
            left.insert(left.end(), waiting.begin(), waiting.end());
            waiting.clear();
        }
        ready.notify_one();
        wait();
    }

protected:
    void run() override
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return ending || !waiting.empty(); });
            if (ending) {
                return;
            }
            QTextDocument* doc = waiting.front();
            waiting.pop_front();
            lock.unlock();
            delete doc; // it belongs to this thread now
            lock.lock();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QTextDocument*> waiting;
    bool ending = false;
};

/// Used on the GUI thread only. Never destroyed, so that what it keeps stays
/// reachable until the process ends.
struct disposal_state {
    document_deleter* deleter = nullptr; ///< started at first use
    bool ended = false;
    std::vector<QTextDocument*> left; ///< given up at exit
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
    if (s.ended) {
        s.left.push_back(doc);
        return;
    }
    if (static_cast<std::size_t>(doc->blockCount()) < text_disposal_from_lines) {
        delete doc;
        return;
    }
    if (s.deleter == nullptr) {
        s.deleter = new document_deleter;
        s.deleter->start();
    }
    if (!s.deleter->isRunning()) {
        delete doc; // no thread could be started
        return;
    }
    doc->moveToThread(s.deleter);
    try {
        s.deleter->push(doc);
    } catch (...) {
        // No memory to queue it: left to the system.
    }
}

void end_text_widget_disposal()
{
    disposal_state& s = state();
    s.ended = true;
    if (s.deleter != nullptr && s.deleter->isRunning()) {
        s.deleter->finish(s.left);
    }
}

} // namespace penwise::ui
