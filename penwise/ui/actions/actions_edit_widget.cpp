/*
 * Edits a working copy of all text actions and saves it as a whole. Each row is a text_action_info
 * inside a QVariant; the overrides turn rows into form contents, names and icons, and form
 * contents back into rows. A form edit rewrites the current row through on_editor_changed and then
 * emits changed. The dialog reads the rows on OK, skips the save when nothing differs, checks them
 * together and sends them in one request, with both successful routes ending in on_saved.
 */
#include "penwise/ui/actions/actions_edit_widget.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/actions/action_dialogs.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/icons.hpp"

#include <QCoreApplication>
#include <QMetaType>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::actions_edit_widget", text); }

// The trailing true is the toolbar flag: the defaults are shown in the toolbar.
text_action_info default_info(const wchar_t* name, const wchar_t* prompt, const char* icon, const wchar_t* shortcut)
{
    return text_action_info{name, prompt, load_app_icon(QString::fromLatin1(icon)), shortcut, true};
}

} // namespace

std::vector<text_action_info> default_action_infos()
{
    return {
        default_info(L"Check Grammar", L"Check grammar/spelling in text", "spell-check-blue", L"Ctrl+G"),
        default_info(L"Improve Text", L"Improve text", "edit-arrow-up-blue", L"Ctrl+I"),
        default_info(L"Enrich Text", L"Enrich text", "auto-awesome-blue", L"Ctrl+E"),
    };
}

QVariant info_to_variant(const text_action_info& info) { return QVariant::fromValue(info); }

text_action_info variant_to_info(const QVariant& value)
{
    const QMetaType type = QMetaType::fromType<text_action_info>();
    // The exact type is read directly. Otherwise a conversion is tried if Qt knows one, and an
    // invalid variant or a failed conversion ends in an empty record, so callers need no error
    // path.
    if (value.metaType() == type) {
        return value.value<text_action_info>();
    }
    text_action_info converted;
    if (value.isValid() && QMetaType::canConvert(value.metaType(), type) &&
        QMetaType::convert(value.metaType(), value.constData(), type, &converted)) {
        return converted;
    }
    return text_action_info{};
}

// ---- list editor ----

actions_edit_widget::actions_edit_widget(const std::vector<std::unique_ptr<text_action>>& actions, QWidget* parent)
    : actions_edit_widget(actions, parent, new action_edit_widget(nullptr))
{
}

// The editor arrives as a parameter because the base class needs it before editor_ is initialized;
// the public constructor creates it and delegates here.
actions_edit_widget::actions_edit_widget(const std::vector<std::unique_ptr<text_action>>& actions, QWidget* parent,
                                         action_edit_widget* editor)
    : list_edit_widget(editor, parent), editor_(editor)
{
    qRegisterMetaType<text_action_info>("penwise::text_action_info");
    list()->setIconSize(QSize(24, 24));
    // Rows without an icon get a transparent one of the list's icon size, so their names line up
    // with the others.
    QPixmap blank(24, 24);
    blank.fill(Qt::transparent);
    blank_icon_ = QIcon(blank);

    for (const auto& action : actions) {
        add_item(info_to_variant(text_action_info{action->name(), action->prompt(), action->icon(),
                                                  action->shortcut(), action->display_in_toolbar()}));
    }
    // Without rows there is no record to load, so the form is emptied and locked until load_item
    // enables it again.
    if (actions.empty()) {
        disable_edit();
    }
    // Connected after the rows are in place, so filling the list cannot reach on_editor_changed.
    editor_->changed.connect([this] { on_editor_changed(); });
    add_list_action(load_icon(QStringLiteral("library-add-blue")), translated("Add Default Actions"),
                    [this] { on_add_defaults_clicked(); });
    add_list_action(load_icon(QStringLiteral("reset-settings-blue")), translated("Reset to Defaults"),
                    [this] { on_reset_to_defaults_clicked(); });
}

actions_edit_widget::~actions_edit_widget() = default;

std::vector<text_action_info> actions_edit_widget::actions() const
{
    std::vector<text_action_info> infos;
    for (const QVariant& value : items()) {
        infos.push_back(variant_to_info(value));
    }
    return infos;
}

void actions_edit_widget::on_editor_changed()
{
    // The whole form is written to the current row, whichever field changed. During a reset the
    // signal is held back, because the reset emits changed once itself at the end.
    update_current(info_to_variant(editor_->info()));
    if (!resetting_) {
        changed();
    }
}

void actions_edit_widget::on_add_defaults_clicked()
{
    std::vector<text_action_info> held = actions();
    for (text_action_info info : default_action_infos()) {
        // A default never takes a shortcut another row holds already.
        for (const text_action_info& row : held) {
            if (same_shortcut(row.shortcut, info.shortcut)) {
                info.shortcut.clear();
                break;
            }
        }
        // Appended after the inner loop has ended, since growing the vector would invalidate that
        // loop's iterators.
        held.push_back(info);
        add_item(info_to_variant(info));
    }
    changed();
}

void actions_edit_widget::on_reset_to_defaults_clicked()
{
    // No shortcut check is needed here: the rows are cleared first, and the defaults use three
    // different shortcuts.
    resetting_ = true;
    clear_items();
    for (const text_action_info& info : default_action_infos()) {
        add_item(info_to_variant(info));
    }
    resetting_ = false;
    changed();
}

QVariant actions_edit_widget::save_item() { return info_to_variant(editor_->info()); }

void actions_edit_widget::load_item(const QVariant& value)
{
    editor_->set_info(variant_to_info(value));
    // Needed after disable_edit, which leaves the form locked when the list has no rows.
    editor_->setEnabled(true);
}

void actions_edit_widget::disable_edit()
{
    editor_->clear();
    editor_->setEnabled(false);
}

QVariant actions_edit_widget::create_new()
{
    // A new row starts with no shortcut, so it cannot collide with another row, and with
    // placeholder text for both the name and the prompt.
    return info_to_variant(text_action_info{translated("New Action").toStdWString(), translated("New Action Prompt").toStdWString(),
                                            load_app_icon(QStringLiteral("action-filled-blue-16")), L"", true});
}

QString actions_edit_widget::item_name(const QVariant& value)
{
    return QString::fromStdWString(variant_to_info(value).name);
}

QIcon actions_edit_widget::item_icon(const QVariant& value)
{
    const text_action_info info = variant_to_info(value);
    return info.icon ? icons_.icon(*info.icon) : blank_icon_;
}

// ---- dialog ----

actions_edit_dialog::actions_edit_dialog(text_action_list& list, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), list_(list)
{
    set_title(translated("Edit Actions"));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // The editor copies the fields of the list's actions into its rows, so cancelling the dialog
    // leaves the list as it was.
    editor_ = new actions_edit_widget(list_.actions(), nullptr);
    layout->addWidget(editor_);
    set_body_widget(body);
}

actions_edit_dialog::~actions_edit_dialog() = default;

void actions_edit_dialog::apply()
{
    std::vector<text_action_info> records = editor_->actions();
    // Unchanged rows count as a success without a request, and they skip the checks below. The
    // timer uses the dialog's widget as its context, so the call is dropped if that widget is
    // destroyed first.
    if (!list_.are_actions_changed(records)) {
        // Reported on a later turn, never inside the click that started it.
        QTimer::singleShot(0, widget(), [this] { on_saved(true, {}); });
        return;
    }
    if (const QString problem = actions_problem(records); !problem.isEmpty()) {
        set_enabled(true);
        show_action_error(widget(), problem);
        return;
    }
    pending_ = list_.save_actions(std::move(records),
                                  [this](const async::async_result<std::vector<text_action*>>& result) {
                                      on_saved(result.value.has_value(), result.error);
                                  });
}

void actions_edit_dialog::on_saved(bool ok, const std::wstring& error) { end_apply(ok, error); }

} // namespace penwise::ui
