/*
 * Turns the list of text actions into `QAction`s and hands them to menus and toolbars. A change of
 * the list deletes all shared `QAction`s and builds new ones, after which `changed` tells the
 * holders to fetch them again. Signals for the selected document, its load state and its selection
 * all lead to `update_state`, which caches in `can_run_` whether a prompt may start. Rich menus
 * get entries of their own that start the agent they were given instead of going through `run`.
 * Dialogs opened for an existing action look its id up first, as the entry may have gone since the
 * command was shown.
 */
#include "penwise/ui/actions/text_actions_actions.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/actions/action_dialogs.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/actions/text_action_menu_widget.hpp"
#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/text_segments.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <memory>

namespace penwise::ui {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("penwise::ui::text_actions_actions", text); }

QKeySequence portable(const std::wstring& shortcut)
{
    // Read in Qt's portable form, so the stored text means the same keys in any interface
    // language.
    return QKeySequence::fromString(QString::fromStdWString(shortcut), QKeySequence::PortableText);
}

/// The action with `id` now, or null after the error box that says it has gone.
text_action* look_up(text_action_list& list, int id, const std::wstring& name)
{
    text_action* action = list.find_action(id);
    if (action == nullptr) {
        show_action_error(dialog_parent(), action_gone_text(name));
    }
    return action;
}

} // namespace

void open_new_action_dialog(text_action_list& list) { (new new_action_dialog(list, dialog_parent()))->show_self_disposing(); }

void open_actions_edit_dialog(text_action_list& list)
{
    (new actions_edit_dialog(list, dialog_parent()))->show_self_disposing();
}

void open_edit_action_dialog(text_action_list& list, int id, const std::wstring& name)
{
    if (const text_action* action = look_up(list, id, name)) {
        (new edit_action_dialog(list, action, dialog_parent()))->show_self_disposing();
    }
}

void open_delete_action_dialog(text_action_list& list, int id, const std::wstring& name)
{
    if (const text_action* action = look_up(list, id, name)) {
        (new delete_action_dialog(list, action, dialog_parent()))->show_self_disposing();
    }
}

void open_hide_action_dialog(text_action_list& list, int id, const std::wstring& name)
{
    if (const text_action* action = look_up(list, id, name)) {
        // The name, prompt, icon and shortcut are passed on as they are now; only the last field
        // is fixed, at false.
        text_action_info hidden{action->name(), action->prompt(), action->icon(), action->shortcut(), false};
        (new update_action_dialog(list, action, std::move(hidden), dialog_parent()))->show_self_disposing();
    }
}

text_actions_actions::text_actions_actions(document_manager& manager, text_action_list& list)
    : manager_(manager), list_(list)
{
    list_connection_ = list_.changed.connect([this] { rebuild_actions(); });
    document_connection_ =
        manager_.selected_loaded_document_changed.connect([this](document* doc) { on_loaded_document_changed(doc); });
    load_connection_ = manager_.selected_load_state_changed.connect([this](load_state) { update_state(); });
    // The first build comes before the document is examined, so that `update_state` finds the
    // actions it has to set.
    rebuild_actions();
    // The signal reports later changes only; a document that is already selected has to be picked
    // up here.
    on_loaded_document_changed(manager_.selected_loaded_document());
}

text_actions_actions::~text_actions_actions()
{
    // The connections are cut before the actions are deleted, so no signal can rebuild or update
    // them during destruction. Left to the members' own destructors, this would happen only after
    // the body.
    list_connection_.disconnect();
    document_connection_.disconnect();
    selection_connection_.disconnect();
    load_connection_.disconnect();
    clear_actions();
}

void text_actions_actions::clear_actions()
{
    // `all_actions_` holds every shared action, and the toolbar's vectors point into the same set,
    // so deleting through this one frees each exactly once. Qt takes a deleted action out of the
    // menus and toolbars that show it.
    for (QAction* action : all_actions_) {
        delete action;
    }
    all_actions_.clear();
    toolbar_actions_.clear();
    toolbar_icons_.clear();
    new_action_ = nullptr;
    edit_actions_ = nullptr;
}

void text_actions_actions::rebuild_actions()
{
    clear_actions();
    for (const auto& entry : list_.actions()) {
        const text_action& action = *entry;
        // Both conditions count: an action marked for the toolbar but without an icon appears in
        // `all_actions_` only.
        const bool in_toolbar = action.icon().has_value() && action.display_in_toolbar();
        QIcon icon;
        QIcon disabled_icon;
        if (action.icon()) {
            icon = icons_.icon(*action.icon());
            disabled_icon = icons_.disabled_icon(*action.icon());
        }
        const QString name = QString::fromStdWString(action.name());
        // A long name is elided in the middle, so that it does not widen the menus.
        auto* qaction = new QAction(icon, menu_quoted_name(name));
        // The id marks a text action: `update_state` tells it from separators and commands by this
        // data, and `show_context_menu_for` finds the list entry through it.
        qaction->setData(action.id());
        if (!action.shortcut().empty()) {
            qaction->setShortcut(portable(action.shortcut()));
            // The shortcut works only while a widget that holds the action, or one of its
            // children, has the focus.
            qaction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        all_actions_.push_back(qaction);
        // The prompt is copied, so the command does not depend on the list entry. The bare `this`
        // holds because the destructor deletes the action.
        QObject::connect(qaction, &QAction::triggered, [this, prompt = action.prompt()] { run(prompt); });
        if (in_toolbar) {
            toolbar_actions_.push_back(qaction);
            toolbar_icons_.push_back({qaction, icon, disabled_icon, name_tip(name)});
        }
    }
    icons_.prune();

    auto* separator = new QAction;
    separator->setSeparator(true);
    // Push order is display order, as menus and toolbars are filled from front to back.
    all_actions_.push_back(separator);
    toolbar_actions_.push_back(separator);

    new_action_ = new QAction(load_icon(QStringLiteral("action-add")), tr("New Action\u2026"));
    QObject::connect(new_action_, &QAction::triggered, [this] { open_new_action_dialog(list_); });
    all_actions_.push_back(new_action_);
    toolbar_actions_.push_back(new_action_);

    edit_actions_ = new QAction(load_icon(QStringLiteral("actions")), tr("Edit Actions\u2026"));
    QObject::connect(edit_actions_, &QAction::triggered, [this] { open_actions_edit_dialog(list_); });
    all_actions_.push_back(edit_actions_);
    toolbar_actions_.push_back(edit_actions_);

    // New actions start out enabled with their normal icon. They get the current state before
    // `changed` lets others place them.
    update_state();
    changed();
}

void text_actions_actions::run(const std::wstring& prompt)
{
    // An action stays enabled without a selection, so a click or shortcut can arrive when nothing
    // can run; it ends here.
    if (!can_run_) {
        return;
    }
    // The document is fetched at the moment of the click, so one shared action serves whichever
    // document is selected.
    if (auto* doc = dynamic_cast<ai_text_document*>(manager_.selected_loaded_document())) {
        doc->text_agent().start_action(prompt);
    }
}

bool text_actions_actions::can_run_actions() const
{
    // Anything short of fully loaded rules an action out, even if the document already has a
    // selection.
    if (manager_.selected_load_state() != load_state::loaded) {
        return false;
    }
    auto* doc = dynamic_cast<ai_text_document*>(manager_.selected_loaded_document());
    return doc != nullptr && doc->text_doc().has_selection();
}

void text_actions_actions::update_state()
{
    // Refreshed before the icons and tips below, which depend on it, as does the check in `run`.
    can_run_ = can_run_actions();
    // While the selected document loads, and once its load has failed, no
    // action can run whatever is selected: the actions are disabled then, and say why.
    const load_state load = manager_.selected_load_state();
    const bool usable = load != load_state::loading && load != load_state::failed;
    for (QAction* action : all_actions_) {
        if (action->data().isValid()) { // a text action, not a separator or a dialog's command
            action->setEnabled(usable);
        }
    }
    const QString why = load == load_state::loading  ? tr("Wait until the document has loaded")
                        : load == load_state::failed ? tr("The document did not load")
                                                     : tr("Select text to run this action");
    for (const toolbar_action_icons& entry : toolbar_icons_) {
        // With a loaded document and no selection, the action is enabled but wears the disabled
        // icon and the "Select text" tip. While loading, it is disabled as well and the tip says
        // to wait.
        entry.action->setIcon(can_run_ ? entry.icon : entry.disabled_icon);
        entry.action->setToolTip(can_run_ ? entry.tip : why);
    }
}

void text_actions_actions::on_loaded_document_changed(document* doc)
{
    // The previous document's selection is let go first, also when the new document is null or of
    // another type. Otherwise it would go on driving the state.
    selection_connection_.disconnect();
    if (auto* text_doc = dynamic_cast<ai_text_document*>(doc)) {
        selection_connection_ = text_doc->text_doc().selection.changed.connect([this] { update_state(); });
    }
    // Needed for every kind of document, since losing an AI text document also changes what can
    // run.
    update_state();
}

void text_actions_actions::add_actions(QMenu* menu, bool rich, text::text_agent* agent)
{
    auto* context_menu = qobject_cast<text_document_context_menu*>(menu);
    // A rich request for a menu of another class falls back to the plain form.
    if (!rich || context_menu == nullptr) {
        for (QAction* action : all_actions_) {
            // The menu shows the shared action without owning it, so the next rebuild takes it out
            // of the menu again.
            menu->addAction(action);
        }
        return;
    }
    // The callbacks below capture the list itself and not `this`, so they do not need this object
    // when they run. The list has to outlive the menu.
    text_action_list& list = list_;
    // The menu may outlive the agent's document only until it closes; rows act
    // through ids, never through the list's entries.
    const QPointer<QMenu> guard(menu);
    for (const auto& entry : list_.actions()) {
        // Copies, because the list entry may be replaced or removed while the menu is open.
        const int id = entry->id();
        const std::wstring name = entry->name();
        const std::wstring prompt = entry->prompt();
        auto* widget_action = new QWidgetAction(menu);
        if (entry->icon()) {
            widget_action->setIcon(icons_.icon(*entry->icon()));
        }
        widget_action->setText(menu_quoted_name(QString::fromStdWString(name)));
        if (!entry->shortcut().empty()) {
            widget_action->setShortcut(portable(entry->shortcut()));
        }
        // Unlike a shared action, this one is disabled whenever nothing can run. The value is
        // taken once, as `update_state` does not reach the menu's own actions.
        widget_action->setEnabled(can_run_);
        auto* row = new text_action_menu_widget(widget_action, context_menu, nullptr);
        // The row is created without a parent; the widget action takes ownership here and belongs
        // to the menu itself.
        widget_action->setDefaultWidget(row);
        menu->addAction(widget_action);

        // The open menu lets the event loop run: a chat reset may replace the agent meanwhile.
        const std::weak_ptr<ai::agent*> alive = agent ? agent->lifetime_token() : std::weak_ptr<ai::agent*>();
        // The menu closes before the prompt starts. `agent` is a bare pointer, so `alive` is
        // tested before it is used; without an agent the row only closes the menu.
        const auto run_row = [guard, agent, alive, prompt] {
            if (guard) {
                guard->close();
            }
            if (agent != nullptr && !alive.expired()) {
                agent->start_action(prompt);
            }
        };
        row->triggered.connect(run_row);
        // Enter on the highlighted row triggers the widget action itself.
        QObject::connect(widget_action, &QAction::triggered, widget_action, run_row);
        // Editing and deleting need no agent. If the action has gone by then, the lookup by id
        // shows the error box with the copied name.
        row->edit_requested.connect([guard, &list, id, name] {
            if (guard) {
                guard->close();
            }
            open_edit_action_dialog(list, id, name);
        });
        row->delete_requested.connect([guard, &list, id, name] {
            if (guard) {
                guard->close();
            }
            open_delete_action_dialog(list, id, name);
        });
    }
    menu->addSeparator();
    // Made for this menu and owned by it, so a rebuild of the shared actions leaves these two
    // entries in place.
    QAction* add = menu->addAction(load_icon(QStringLiteral("action-add")), tr("New Action\u2026"));
    QObject::connect(add, &QAction::triggered, add, [guard, &list] {
        if (guard) {
            guard->close();
        }
        open_new_action_dialog(list);
    });
    QAction* edit = menu->addAction(load_icon(QStringLiteral("actions")), tr("Edit Actions\u2026"));
    QObject::connect(edit, &QAction::triggered, edit, [guard, &list] {
        if (guard) {
            guard->close();
        }
        open_actions_edit_dialog(list);
    });
}

void text_actions_actions::add_toolbar_actions(QToolBar* toolbar)
{
    for (QAction* action : toolbar_actions_) {
        toolbar->addAction(action);
        if (action->isSeparator()) {
            continue;
        }
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action))) {
            // The button is fixed at its present preferred size, so a later change of icon or tip
            // does not resize it.
            button->setFixedSize(button->sizeHint());
        }
    }
}

void text_actions_actions::show_context_menu_for(QAction* action, QPoint global_pos)
{
    if (action == nullptr) {
        return;
    }
    // The pointer is only compared until it proves to be a toolbar text action. Separators and the
    // two dialog commands are not in this vector and get no menu.
    const bool in_toolbar = std::any_of(toolbar_icons_.begin(), toolbar_icons_.end(),
                                        [action](const toolbar_action_icons& entry) { return entry.action == action; });
    if (!in_toolbar) {
        return;
    }
    const int id = action->data().toInt();
    const text_action* found = list_.find_action(id);
    if (found == nullptr) {
        return;
    }
    // Copied now, as the entry behind `found` may be gone once the menu returns.
    const std::wstring name = found->name();
    QMenu menu;
    QAction* edit = menu.addAction(load_icon(QStringLiteral("edit-16")), tr("Edit Action\u2026"));
    QAction* remove = menu.addAction(load_icon(QStringLiteral("delete-trash")), tr("Delete Action"));
    QAction* hide = menu.addAction(load_icon(QStringLiteral("hide-16")), tr("Hide Action"));
    // The list may change while the menu runs: the chosen entry looks the action up again.
    text_action_list& list = list_;
    // From here on only the local copies are used: a rebuild during the menu may have deleted
    // `action`. A dismissed menu returns null, which matches none of the entries.
    const QAction* chosen = menu.exec(global_pos);
    if (chosen == edit) {
        open_edit_action_dialog(list, id, name);
    } else if (chosen == remove) {
        open_delete_action_dialog(list, id, name);
    } else if (chosen == hide) {
        open_hide_action_dialog(list, id, name);
    }
}

} // namespace penwise::ui
