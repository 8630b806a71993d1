#pragma once

#include "penwise/ui/desktop/docks_main_window.hpp"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>

class QDockWidget;
class QMenu;
class QToolBar;

namespace penwise::ui {
class progress_dialog;
}

namespace penwise::ui::desktop {

class desktop_application;

/// The top-level window of a signed-in session: menus, the Edit and Text Actions
/// toolbars, the status bar, the title of the selected document, recent files,
/// the stored geometry and layout, and the close flow that saves all documents
/// first. No meta-object of its own: its texts use the context of `docks_main_window`.
class main_window : public docks_main_window {
public:
    explicit main_window(desktop_application& app);
    ~main_window() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    /// "Quorvel - " and the selected document's name, " *" appended while modified.
    void update_window_title();
    /// Enables Save for any selected document that has loaded (a tab still
    /// loading, or whose load failed, has nothing to save), and Save As exactly
    /// for a loaded local file.
    void update_save_actions_enabled();
    void update_recent_files_menu();
    void save_recent_files();
    /// Writes geometry and layout, once the constructor has restored them.
    void save_state();
    void on_blocked_operation_started(const std::wstring& caption);
    void on_blocked_operation_finished();

    [[nodiscard]] QMenu* recent_files_menu() const { return recent_files_menu_; }
    [[nodiscard]] QToolBar* edit_toolbar() const { return edit_toolbar_; }
    [[nodiscard]] QToolBar* text_actions_toolbar() const { return text_actions_toolbar_; }
    [[nodiscard]] progress_dialog* blocked_operation_dialog() const { return progress_dialog_.get(); }
    [[nodiscard]] QMenu* text_actions_menu() const { return text_actions_menu_; }

    /// Puts the text-action commands into the "Text Actions" submenu.
    void add_text_actions_to_edit_menu();
    /// Puts the toolbar's text-action commands into the text-actions toolbar.
    void add_text_actions_to_toolbar();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void create_edit_toolbar();
    void create_text_actions_toolbar();
    void create_main_menu();
    void load_recent_files();
    /// Starts the sign-out from the event loop.
    void post_logout();

    desktop_application& app_;
    std::unique_ptr<progress_dialog> progress_dialog_;
    bool state_restored_ = false;
    bool closing_ = false;
    bool close_approved_ = false;
    QAction* save_action_ = nullptr;
    QAction* save_as_action_ = nullptr;
    QMenu* recent_files_menu_ = nullptr;
    QMenu* edit_menu_ = nullptr;
    QMenu* text_actions_menu_ = nullptr;
    QToolBar* edit_toolbar_ = nullptr;
    QToolBar* text_actions_toolbar_ = nullptr;
    // Qt children; the chat dock exists only when the session has a selected chat.
    QDockWidget* chat_dock_ = nullptr;
    QDockWidget* documents_dock_ = nullptr;
    boost::signals2::scoped_connection selection_connection_;
    boost::signals2::scoped_connection modified_connection_;
    boost::signals2::scoped_connection cloud_item_connection_;
    boost::signals2::scoped_connection loaded_connection_;
    boost::signals2::scoped_connection name_connection_;
    boost::signals2::scoped_connection blocked_start_connection_;
    boost::signals2::scoped_connection blocked_finish_connection_;
    boost::signals2::scoped_connection recent_files_connection_;
    boost::signals2::scoped_connection text_actions_connection_;
};

} // namespace penwise::ui::desktop
