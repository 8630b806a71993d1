#pragma once

#include "penwise/ui/actions/action_checks.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <QIcon>
#include <QPoint>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QToolBar;

namespace penwise {
class document;
class document_manager;
class text_action_list;
} // namespace penwise

namespace penwise::text {
class text_agent;
}

namespace penwise::ui {

/// The user's text actions as Qt commands: one `QAction` per action for the
/// Edit menu's submenu and the toolbar, "New Action…" and "Edit Actions…",
/// rich rows for the editor's context menu, and the toolbar's right-click
/// menu. A menu shows an action's name on one line, a long one elided in the
/// middle; the toolbar's tip quotes it in a few lines. Rebuilt on every change
/// of the list; tracks whether an action can run (the selected document has
/// loaded, its editor holds the whole text, and it is an AI text document with
/// a selection). An action that cannot run stays
/// enabled and shows why in the toolbar, except while the selected document
/// loads (read, decoded, or taken in by its editor) and after its load failed:
/// then the text actions are disabled, and the toolbar says to wait, or that
/// the document did not load.
/// What is kept across events names an action by its id.
class text_actions_actions {
public:
    /// Emitted at the end of every rebuild; the previous `QAction`s are gone by then.
    boost::signals2::signal<void()> changed;

    text_actions_actions(document_manager& manager, text_action_list& list);
    ~text_actions_actions();
    text_actions_actions(const text_actions_actions&) = delete;
    text_actions_actions& operator=(const text_actions_actions&) = delete;

    [[nodiscard]] text_action_list& list() const { return list_; }
    [[nodiscard]] bool can_run_actions() const;
    void update_state();
    void rebuild_actions();
    void on_loaded_document_changed(document* doc);

    /// Plain: the shared actions, a separator, "New Action…", "Edit Actions…".
    /// Rich (a `text_document_context_menu` and its editor's agent): a row per
    /// action that runs on `agent`, then the same two commands as new entries.
    void add_actions(QMenu* menu, bool rich, text::text_agent* agent);
    void add_toolbar_actions(QToolBar* toolbar);
    /// The menu of a toolbar text action at `global_pos`; nothing for anything else.
    void show_context_menu_for(QAction* action, QPoint global_pos);

    [[nodiscard]] const std::vector<QAction*>& all_actions() const { return all_actions_; }
    [[nodiscard]] const std::vector<QAction*>& toolbar_actions() const { return toolbar_actions_; }
    [[nodiscard]] QAction* new_action() const { return new_action_; }
    [[nodiscard]] QAction* edit_actions() const { return edit_actions_; }

private:
    struct toolbar_action_icons {
        QAction* action;
        QIcon icon;
        QIcon disabled_icon;
        QString tip; ///< the action's name as its tip shows it
    };

    void run(const std::wstring& prompt);
    void clear_actions();

    document_manager& manager_;
    text_action_list& list_;
    std::vector<QAction*> all_actions_;
    std::vector<QAction*> toolbar_actions_;
    std::vector<toolbar_action_icons> toolbar_icons_;
    bool can_run_ = false;
    QAction* new_action_ = nullptr;
    QAction* edit_actions_ = nullptr;
    icon_cache icons_;
    boost::signals2::scoped_connection list_connection_;
    boost::signals2::scoped_connection document_connection_;
    boost::signals2::scoped_connection selection_connection_;
    boost::signals2::scoped_connection load_connection_;
};

/// Opens the dialogs of the text-action commands over `list`, parented to the
/// active window or, without one, to the main window. The edit, delete and
/// hide commands look the action up by `id` and report an action gone meanwhile.
void open_new_action_dialog(text_action_list& list);
void open_actions_edit_dialog(text_action_list& list);
void open_edit_action_dialog(text_action_list& list, int id, const std::wstring& name);
void open_delete_action_dialog(text_action_list& list, int id, const std::wstring& name);
void open_hide_action_dialog(text_action_list& list, int id, const std::wstring& name);

} // namespace penwise::ui
