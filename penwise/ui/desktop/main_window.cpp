/*
 * Builds the session's main window and ties it to the document manager, whose signals drive the
 * title, the save actions, the recent files menu and the progress dialog. The constructor creates
 * docks, toolbars and menus in a fixed order, because later steps use what earlier ones made, and
 * restores the stored layout last. From then on moves and resizes write the layout back to the
 * settings. Closing is a two-pass flow: the first close event starts saving all documents, and a
 * second, posted one is let through once that has succeeded.
 */
#include "penwise/ui/desktop/main_window.hpp"

#include "penwise/core/version.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/ui/about_dialog.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/acc/account_dialog.hpp"
#include "penwise/ui/chat/chat_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_settings_dialog.hpp"
#include "penwise/ui/docs/cloud_documents_widget.hpp"
#include "penwise/ui/docs/document_edit_actions.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/main_status_bar.hpp"
#include "penwise/ui/progress_dialog.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/text_segments.hpp"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

namespace penwise::ui::desktop {

namespace {

const QString recent_files_key = QStringLiteral("files/recent");
const QString geometry_key = QStringLiteral("ui/main_window/geometry");
const QString state_key = QStringLiteral("ui/main_window/state");

// A standard key can have several bindings on one platform, or none, as Quit has on Windows. The
// empty sequence returned then leaves the action without a shortcut.
QKeySequence first_binding(QKeySequence::StandardKey key)
{
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    return bindings.isEmpty() ? QKeySequence() : bindings.first();
}

} // namespace

main_window::main_window(desktop_application& app) : docks_main_window(nullptr), app_(app)
{
    app_.set_main_widget(this);
    setObjectName(QStringLiteral("ui/main_window"));
    update_window_title();

    // The manager must exist before the window is built; the constructor uses it throughout
    // without a null check.
    multi_document_manager& manager = *app_.multi_doc_manager();
    selection_connection_ = manager.after_document_selected.connect([this] {
        update_window_title();
        update_save_actions_enabled();
    });
    modified_connection_ = manager.modified_changed.connect([this](bool) { update_window_title(); });
    // A cloud document takes its name from its list entry: a rename changes the
    // entry and announces no `name_changed`.
    if (cloud_document_list* list = app_.documents()) {
        cloud_item_connection_ =
            list->item_changed.connect([this](const cloud_document_list_item*) { update_window_title(); });
    }

    // Before the menus (View > Panels lists it) and before the saved layout is restored.
    if (selected_ai_chat* chat = app_.selected_chat()) {
        chat_dock_ = new selected_chat_dock_widget(*chat, this);
        addDockWidget(Qt::RightDockWidgetArea, chat_dock_);
        track_dock_widget(chat_dock_);
    }

    // Default size and centred position for a first start; a stored geometry replaces both further
    // down. On a 1920 by 1080 screen the window goes to x = (1920 - 1000) / 2 = 460 and y = (1080
    // - 600) / 2 = 240.
    resize(1000, 600);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - 1000) / 2, (area.height() - 600) / 2);
    }

    setCentralWidget(new document_list_widget(app_, manager, nullptr));
    // Docks exist before the menus (View > Panels lists them) and the restored layout.
    documents_dock_ = new cloud_documents_dock_widget(app_, this);
    addDockWidget(Qt::LeftDockWidgetArea, documents_dock_);
    track_dock_widget(documents_dock_);

    // Both toolbars must exist before the menus, since View > Toolbars takes their toggle actions.
    // The menus in turn must exist before the save actions are updated and the recent files and
    // text actions are filled in.
    create_edit_toolbar();
    create_text_actions_toolbar();
    create_main_menu();
    update_save_actions_enabled(); // the session's first document was selected before the window existed
    setStatusBar(new main_status_bar(manager, app_, this));

    blocked_start_connection_ = manager.blocked_operation_started.connect(
        [this](const std::wstring& caption) { on_blocked_operation_started(caption); });
    blocked_finish_connection_ =
        manager.blocked_operation_finished.connect([this] { on_blocked_operation_finished(); });
    recent_files_connection_ = manager.recent_files_changed.connect([this] {
        update_recent_files_menu();
        save_recent_files();
    });
    // Runs after the connection above, so that a change announced while the stored list is loaded
    // already reaches the menu.
    load_recent_files();

    add_text_actions_to_edit_menu();
    add_text_actions_to_toolbar();
    if (text_actions_actions* commands = app_.text_action_commands()) {
        text_actions_connection_ = commands->changed.connect([this] {
            add_text_actions_to_edit_menu();
            add_text_actions_to_toolbar();
        });
    }

    // With nothing stored yet, both calls get an empty array and leave the defaults in place.
    // `restoreState` matches docks and toolbars by object name, so they must all have been created
    // by now, and its version number must equal the one in `save_state`.
    restoreGeometry(app_.qt_settings().value(geometry_key).toByteArray());
    restoreState(app_.qt_settings().value(state_key).toByteArray(), 0);
    // Until this is set `save_state` does nothing; otherwise move and resize events during
    // construction could overwrite the stored layout with the defaults.
    state_restored_ = true;
    // The restored layout may have tabbed docks together; their tab bars are fitted out on the
    // next turn of the event loop.
    QTimer::singleShot(0, this, [this] { setup_dock_tab_bars(); });
}

main_window::~main_window()
{
    // The slots capture this window, so they are cut off before anything is torn down; no signal
    // can then reach a half-destroyed window.
    selection_connection_.disconnect();
    modified_connection_.disconnect();
    cloud_item_connection_.disconnect();
    loaded_connection_.disconnect();
    name_connection_.disconnect();
    blocked_start_connection_.disconnect();
    blocked_finish_connection_.disconnect();
    recent_files_connection_.disconnect();
    text_actions_connection_.disconnect();
    // Released before Qt deletes the children, the dialog's window among them.
    progress_dialog_.reset();
}

void main_window::create_edit_toolbar()
{
    edit_toolbar_ = addToolBar(tr("Edit"));
    // The object name identifies the toolbar in the saved layout. Changing it makes a stored
    // position for this toolbar go unrecognised.
    edit_toolbar_->setObjectName(QStringLiteral("ui/main_window/edit_toolbar"));
    edit_toolbar_->setIconSize(QSize(24, 24));
    if (document_edit_actions* actions = app_.edit_actions()) {
        // The same QAction objects also go into the Edit menu, so enabled state and shortcuts are
        // shared between the two places.
        for (QAction* action : actions->actions()) {
            edit_toolbar_->addAction(action);
        }
    }
}

void main_window::create_text_actions_toolbar()
{
    text_actions_toolbar_ = addToolBar(tr("Text Actions"));
    text_actions_toolbar_->setObjectName(QStringLiteral("ui/main_window/text_actions_toolbar"));
    text_actions_toolbar_->setIconSize(QSize(24, 24));
    text_actions_toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    // `actionAt` gives null for a click beside the buttons, and that null is passed on. The
    // position is relative to the toolbar and has to be mapped to the screen for the menu.
    connect(text_actions_toolbar_, &QToolBar::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (text_actions_actions* commands = app_.text_action_commands()) {
            commands->show_context_menu_for(text_actions_toolbar_->actionAt(pos),
                                            text_actions_toolbar_->mapToGlobal(pos));
        }
    });
}

void main_window::add_text_actions_to_edit_menu()
{
    // The previous commands left the menu when they were deleted by the rebuild.
    if (text_actions_actions* commands = app_.text_action_commands()) {
        commands->add_actions(text_actions_menu_, false, nullptr);
    }
}

void main_window::add_text_actions_to_toolbar()
{
    if (text_actions_actions* commands = app_.text_action_commands()) {
        commands->add_toolbar_actions(text_actions_toolbar_);
    }
}

// Needs the docks and both toolbars. It creates the submenus and save actions that the update
// methods later use without checking for null.
void main_window::create_main_menu()
{
    QStyle* look = style();
    QMenu* file_menu = menuBar()->addMenu(tr("File"));
    QAction* new_action = file_menu->addAction(look->standardIcon(QStyle::SP_FileIcon), tr("New"));
    new_action->setShortcut(first_binding(QKeySequence::New));
    connect(new_action, &QAction::triggered, this, [this] { app_.new_document(); });
    QAction* open_action = file_menu->addAction(look->standardIcon(QStyle::SP_DialogOpenButton), tr("Open..."));
    open_action->setShortcut(first_binding(QKeySequence::Open));
    connect(open_action, &QAction::triggered, this, [this] { app_.open(); });
    recent_files_menu_ = file_menu->addMenu(tr("Open Recent"));
    recent_files_menu_->setToolTipsVisible(true);
    file_menu->addSeparator();
    save_action_ = file_menu->addAction(look->standardIcon(QStyle::SP_DialogSaveButton), tr("Save"));
    save_action_->setShortcut(first_binding(QKeySequence::Save));
    connect(save_action_, &QAction::triggered, this, [this] {
        multi_document_manager* manager = app_.multi_doc_manager();
        manager->save(manager->selected_document(), {});
    });
    save_as_action_ = file_menu->addAction(look->standardIcon(QStyle::SP_DialogSaveButton), tr("Save As..."));
    save_as_action_->setShortcut(first_binding(QKeySequence::SaveAs));
    connect(save_as_action_, &QAction::triggered, this, [this] {
        multi_document_manager* manager = app_.multi_doc_manager();
        manager->save_as(manager->selected_document(), {});
    });
    file_menu->addSeparator();
    QAction* exit_action = file_menu->addAction(look->standardIcon(QStyle::SP_DialogCloseButton), tr("Exit"));
    exit_action->setShortcut(first_binding(QKeySequence::Quit));
    // Goes through `closeEvent`, so Exit saves the documents just as closing the window does.
    connect(exit_action, &QAction::triggered, this, [this] { close(); });

    edit_menu_ = menuBar()->addMenu(tr("Edit"));
    if (document_edit_actions* actions = app_.edit_actions()) {
        for (QAction* action : actions->actions()) {
            edit_menu_->addAction(action);
        }
    }
    edit_menu_->addSeparator();
    text_actions_menu_ = edit_menu_->addMenu(tr("Text Actions"));
    edit_menu_->addSeparator();

    QMenu* view_menu = menuBar()->addMenu(tr("View"));
    QMenu* panels_menu = view_menu->addMenu(tr("Panels"));
    // The documents panel first, although the chat dock was made first.
    for (QDockWidget* dock : {documents_dock_, chat_dock_}) {
        if (dock) {
            panels_menu->addAction(dock->toggleViewAction());
        }
    }
    QMenu* toolbars_menu = view_menu->addMenu(tr("Toolbars"));
    toolbars_menu->addAction(edit_toolbar_->toggleViewAction());
    toolbars_menu->addAction(text_actions_toolbar_->toggleViewAction());

    QMenu* tools_menu = menuBar()->addMenu(tr("Tools"));
    QAction* settings_action = tools_menu->addAction(tr("Settings..."));
    connect(settings_action, &QAction::triggered, this, [this] {
        (new desktop_settings_dialog(this, app_))->show_self_disposing();
    });

    QMenu* account_menu = menuBar()->addMenu(tr("Account"));
    QAction* account_action =
        account_menu->addAction(load_icon(QStringLiteral("account-settings")), tr("Account Settings..."));
    connect(account_action, &QAction::triggered, this, [this] {
        auto* dialog = new account_dialog(app_, this);
        dialog->sign_out_requested.connect([this] { post_logout(); });
        dialog->show_self_disposing();
    });
    account_menu->addSeparator();
    QAction* logout_action = account_menu->addAction(load_icon(QStringLiteral("logout")), tr("Logout..."));
    connect(logout_action, &QAction::triggered, this, [this] { post_logout(); });

    QMenu* help_menu = menuBar()->addMenu(tr("Help"));
    QAction* about_action = help_menu->addAction(tr("About..."));
    connect(about_action, &QAction::triggered, this, [this] {
        (new about_dialog(this))->show_self_disposing();
    });
}

void main_window::post_logout()
{
    // The sign-out deletes this window: it runs once the handler has returned,
    // and only once however often it was asked for meanwhile.
    desktop_application& app = app_;
    // The posted function holds the application and a guarded pointer instead of `this`, because
    // the window may be gone when it runs. If two requests are queued, the first deletes the
    // window and the second finds a null pointer.
    app.post([&app, window = QPointer<main_window>(this)] {
        if (window) {
            app.logout();
        }
    });
}

void main_window::update_window_title()
{
    const document* selected = nullptr;
    if (const multi_document_manager* manager = app_.multi_doc_manager()) {
        selected = manager->selected_document();
    }
    // The name is shortened for display by `quoted_name`; without a selected document the title
    // says "Untitled".
    const QString name = selected ? quoted_name(QString::fromStdWString(selected->name()), fontMetrics(),
                                                name_wide_line_characters)
                                  : tr("Untitled");
    QString title = tr("%1 - %2").arg(QString::fromStdWString(product_name()), name);
    const multi_document_manager* manager = app_.multi_doc_manager();
    if (manager && manager->modified()) {
        title += QStringLiteral(" *");
    }
    setWindowTitle(title);
}

void main_window::update_save_actions_enabled()
{
    // Both connections belong to the previously selected document. They are dropped before the
    // early returns below, so no path leaves the window listening to a document that is no longer
    // selected.
    loaded_connection_.disconnect();
    name_connection_.disconnect();
    document* selected = app_.multi_doc_manager()->selected_document();
    if (selected) {
        // Save As renames the document after its modified flag is cleared.
        name_connection_ = selected->name_changed.connect([this](const std::wstring&) { update_window_title(); });
    }
    if (!selected) {
        save_action_->setEnabled(false);
        save_as_action_->setEnabled(false);
        return;
    }
    // A loadable document is a wrapper, so the checks below must look at the document inside it.
    // While that is null, both actions stay off and the `loaded` signal calls this method again;
    // that second run drops the connection and gets past this block if a document has arrived.
    if (auto* loadable = dynamic_cast<loadable_document*>(selected)) {
        selected = loadable->document();
        if (!selected) {
            // Nothing to save while it loads, nor after its load failed.
            loaded_connection_ = loadable->loaded.connect([this](document*) { update_save_actions_enabled(); });
            save_action_->setEnabled(false);
            save_as_action_->setEnabled(false);
            return;
        }
    }
    save_action_->setEnabled(true);
    // Tested on the unwrapped document: a loaded local file gets both actions, any other loaded
    // document only Save.
    save_as_action_->setEnabled(dynamic_cast<file_document*>(selected) != nullptr);
}

void main_window::load_recent_files()
{
    // A missing key reads as an empty list, so a first start simply sets no recent files.
    const QStringList stored = app_.qt_settings().value(recent_files_key).toStringList();
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(stored.size()));
    for (const QString& entry : stored) {
        files.push_back(path_from_qstring(entry));
    }
    app_.multi_doc_manager()->set_recent_files(std::move(files));
}

void main_window::update_recent_files_menu()
{
    // An entry may be the one whose handler runs now: it goes on a later turn.
    for (QAction* entry : recent_files_menu_->actions()) {
        recent_files_menu_->removeAction(entry);
        entry->deleteLater();
    }
    const auto& files = app_.multi_doc_manager()->recent_files();
    // The empty menu shows one disabled line and ends here, without the separator and the clear
    // command.
    if (files.empty()) {
        recent_files_menu_->addAction(tr("No recent files"))->setEnabled(false);
        return;
    }
    // A long name is elided in the middle, so that no name widens the menu; the
    // whole path is the entry's tip, in lines twice as wide at most. An
    // ampersand is shown, not a mnemonic.
    const QFontMetrics metrics = recent_files_menu_->fontMetrics();
    // With an average character width of 7 pixels, names are cut at 48 * 7 = 336 pixels and tip
    // lines wrap at 672.
    const int max_name_width = metrics.averageCharWidth() * 48;
    const QFontMetrics tip_metrics(QToolTip::font());
    for (const std::filesystem::path& path : files) {
        const QString name = metrics.elidedText(qstring_from_path(path.filename()), Qt::ElideMiddle, max_name_width);
        // Ampersands are doubled after eliding, so that they neither count twice in the width nor
        // get split by the cut: "R&D.txt" becomes "R&&D.txt" and is displayed as "R&D.txt".
        QAction* entry = recent_files_menu_->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setToolTip(wrapped(qstring_from_path(path), tip_metrics, 2 * max_name_width));
        entry->setStatusTip(qstring_from_path(path));
        // The path is captured by value, as the manager's list may have changed by the time the
        // entry is chosen.
        connect(entry, &QAction::triggered, this, [this, path] { app_.open_file(path); });
    }
    recent_files_menu_->addSeparator();
    QAction* clear = recent_files_menu_->addAction(tr("Clear Recent Files"));
    connect(clear, &QAction::triggered, this, [this] { app_.multi_doc_manager()->set_recent_files({}); });
}

void main_window::save_recent_files()
{
    const auto& recent = app_.multi_doc_manager()->recent_files();
    QStringList list;
    for (const std::filesystem::path& path : recent) {
        list.append(qstring_from_path(path));
    }
    app_.qt_settings().setValue(recent_files_key, list);
}

void main_window::save_state()
{
    if (!state_restored_) {
        return;
    }
    app_.qt_settings().setValue(geometry_key, saveGeometry());
    app_.qt_settings().setValue(state_key, saveState(0));
}

void main_window::on_blocked_operation_started(const std::wstring& caption)
{
    // The new dialog is complete before it is swapped in, and a dialog left from an earlier start
    // is destroyed only after the swap. `progress_dialog_` therefore never refers to a dialog
    // being destroyed.
    auto dialog = std::make_unique<progress_dialog>(this);
    dialog->set_title(tr("Saving document"));
    dialog->set_caption(QString::fromStdWString(caption));
    // The user cannot dismiss the dialog; the finish signal takes it down.
    dialog->set_close_enabled(false);
    std::swap(progress_dialog_, dialog);
    dialog.reset();
    progress_dialog_->show();
}

void main_window::on_blocked_operation_finished()
{
    // A finish without a matching start has no dialog to close.
    if (!progress_dialog_) {
        return;
    }
    progress_dialog_->accept();
    progress_dialog_.reset();
}

bool main_window::eventFilter(QObject* watched, QEvent* event)
{
    // Moving a dock need not move or resize the main window, so the layout is saved from here too.
    // Only docks passed to `track_dock_widget` are watched.
    if (event->type() == QEvent::Move && qobject_cast<QDockWidget*>(watched)) {
        save_state();
    }
    return docks_main_window::eventFilter(watched, event);
}

void main_window::moveEvent(QMoveEvent* event)
{
    save_state();
    docks_main_window::moveEvent(event);
}

void main_window::resizeEvent(QResizeEvent* event)
{
    save_state();
    docks_main_window::resizeEvent(event);
}

// The first close event is refused and starts the saving. Further ones are refused without
// starting a second save while `closing_` is set. If saving succeeds, a posted `close()` comes
// back here with `close_approved_` set and is accepted; if it fails, the window stays open and the
// next close starts over.
void main_window::closeEvent(QCloseEvent* event)
{
    if (close_approved_) {
        // The approval counts for one close only, so a later one saves the documents again.
        close_approved_ = false;
        docks_main_window::closeEvent(event);
        return;
    }
    event->ignore();
    if (closing_) {
        return;
    }
    // Set before the call, because the callback may run before `save_all` returns. Setting it
    // afterwards would then leave it true and refuse every later close.
    closing_ = true;
    app_.multi_doc_manager()->save_all([this](bool saved) {
        closing_ = false;
        if (!saved) {
            return;
        }
        close_approved_ = true;
        // Posted because the callback may still be running inside the refused close event, where a
        // nested `close()` would not start a new one.
        QTimer::singleShot(0, this, [this] { close(); });
    });
}

} // namespace penwise::ui::desktop
