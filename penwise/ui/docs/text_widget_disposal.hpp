#pragma once

#include <chrono>

class QTextDocument;

namespace penwise::ui {

/// Deletes `doc`, the document of a text widget that is gone: one of many
/// blocks (each with its own layout once the widget changed width) is moved to
/// a thread that deletes such documents one after another, taking each one's
/// text out a few blocks at a time first (`freeing_pace`), so that closing a
/// large text does not hold up the window; a smaller one is deleted here. After
/// `end_text_widget_disposal` none is deleted any more, nor the rest of one
/// being taken apart: the system takes their memory back at exit. `doc` must have no parent, no text widget, cursor or
/// layout paint device left that refers to it, and belong to this thread.
void dispose_text_widget_document(QTextDocument* doc);

/// At exit, before the text widgets go: waits for the step of a deletion in
/// progress and ends the thread; documents still waiting, and those handed over later, are
/// left undeleted.
void end_text_widget_disposal();

/// For tests: waits until that thread has deleted all it was given and given
/// the memory back, at most `timeout`; false when it had not by then.
bool wait_for_text_widget_disposal(std::chrono::milliseconds timeout);

} // namespace penwise::ui
