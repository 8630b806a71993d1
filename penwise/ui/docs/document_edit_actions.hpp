#pragma once

#include <boost/signals2/connection.hpp>

#include <QMetaObject>

#include <vector>

class QAction;

namespace penwise {
class ai_text_document;
class document;
class document_manager;
} // namespace penwise

namespace penwise::text {
class text_document;
}

namespace penwise::ui {

/// The edit commands on one text document, through its controller and history;
/// shared by the edit actions and the editor's context menu.
namespace edit_commands {
/// The caret and the anchor differ.
[[nodiscard]] bool has_selection(const text::text_document& doc);
/// The selected text on the clipboard, line breaks as '\n'.
void copy(text::text_document& doc);
/// Copy, then delete the selection as one undo entry.
void cut(text::text_document& doc);
/// Replaces the selection by the clipboard text ('\r' dropped).
void paste(text::text_document& doc);
/// Deletes the selection, or the character after the caret.
void erase(text::text_document& doc);
/// Collapses to the start, then selects the whole text.
void select_all(text::text_document& doc);
} // namespace edit_commands

/// Undo, Redo, Cut, Copy, Paste, Delete and Select All on the manager's
/// selected loaded document when it is a text document with an assistant whose
/// editor holds the whole text (all seven are off while it still takes the
/// text in); all edits go through that document's controller and undo
/// history. The list holds nine owned actions, two of them separators. Paste
/// follows the clipboard's change signal; the clipboard is not read on caret moves.
class document_edit_actions {
public:
    explicit document_edit_actions(document_manager& manager);
    ~document_edit_actions();
    document_edit_actions(const document_edit_actions&) = delete;
    document_edit_actions& operator=(const document_edit_actions&) = delete;

    /// Undo, Redo, separator, Cut, Copy, Paste, Delete, separator, Select All.
    [[nodiscard]] const std::vector<QAction*>& actions() const { return actions_; }

    QAction* undo_action() const { return undo_; }
    QAction* redo_action() const { return redo_; }
    QAction* cut_action() const { return cut_; }
    QAction* copy_action() const { return copy_; }
    QAction* paste_action() const { return paste_; }
    QAction* delete_action() const { return delete_; }
    QAction* select_all_action() const { return select_all_; }

    /// Rebinds to the new selected loaded document (may be null).
    void on_loaded_document_changed(document* doc);
    /// Recomputes the enabled state of the seven commands.
    void update_state();

private:
    /// The document the commands act on; null also while its editor fills.
    [[nodiscard]] ai_text_document* bound() const;
    void on_clipboard_changed();
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void erase();
    void select_all();

    document_manager& manager_;
    std::vector<QAction*> actions_;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* cut_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* select_all_ = nullptr;
    bool clipboard_has_text_ = false;
    QMetaObject::Connection clipboard_connection_;
    boost::signals2::scoped_connection manager_connection_;
    boost::signals2::scoped_connection can_undo_connection_;
    boost::signals2::scoped_connection can_redo_connection_;
    boost::signals2::scoped_connection selection_connection_;
    boost::signals2::scoped_connection filling_connection_;
};

} // namespace penwise::ui
