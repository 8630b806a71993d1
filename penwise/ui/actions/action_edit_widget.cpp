/*
 * Shows one text action as editable fields and turns those fields back into a record. Both
 * set_action and set_info go through fill, which raises updating_ so that the field signals it
 * triggers do not come out as changed. User edits reach the same handlers with the flag down and
 * are passed on by emit_changed. The toolbar box depends on the icon: fill and on_icon_changed
 * both disable and untick it when there is none.
 */
#include "penwise/ui/actions/action_edit_widget.hpp"

#include "penwise/ui/actions/icon_select_widget.hpp"
#include "penwise/ui/plain_text_field.hpp"
#include "penwise/ui/ui_style.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::action_edit_widget", text); }

/// A key sequence field that holds one key combination: each key pressed
/// replaces the one before.
class single_key_edit : public QKeySequenceEdit {
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    // The base class appends each key to the sequence, so the last combination is the one just
    // pressed. With Ctrl+K held and Ctrl+G pressed, count is 2 and keys[1], Ctrl+G, replaces the
    // whole sequence.
    void keyPressEvent(QKeyEvent* event) override
    {
        QKeySequenceEdit::keyPressEvent(event);
        const QKeySequence keys = keySequence();
        if (keys.count() > 1) {
            setKeySequence(QKeySequence(keys[static_cast<uint>(keys.count() - 1)]));
        }
    }
};

} // namespace

action_edit_widget::action_edit_widget(QWidget* parent) : form_widget(parent, true, -1)
{
    name_ = new QLineEdit;
    add_row(translated("Name:"), name_, nullptr, true);
    connect(name_, &QLineEdit::textChanged, this, [this] { emit_changed(); });

    icon_ = new icon_select_widget(nullptr);
    add_row(translated("Icon:"), icon_, nullptr, true);
    icon_->icon_changed.connect([this] { on_icon_changed(); });

    shortcut_ = new single_key_edit;
    shortcut_->setClearButtonEnabled(true);
    add_row(translated("Shortcut:"), shortcut_, nullptr, true);
    connect(shortcut_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& keys) {
        // One key combination at most, also from a stored text of several.
        if (keys.count() > 1) {
            // A stored "Ctrl+K, Ctrl+G" is cut to Ctrl+K, the first combination, unlike typing,
            // which keeps the last. Setting the shorter sequence emits this signal again with one
            // combination, and that nested call reports the change; returning here avoids a second
            // report.
            shortcut_->setKeySequence(QKeySequence(keys[0]));
            return;
        }
        emit_changed();
    });

    toolbar_ = new QCheckBox(translated("Display in toolbar"));
    // The form starts without an icon, so the flag cannot be set yet.
    toolbar_->setEnabled(false);
    toolbar_->setChecked(false);
    add_widget(toolbar_);
    connect(toolbar_, &QCheckBox::toggled, this, [this] { emit_changed(); });

    prompt_ = new plain_text_field;
    QSizePolicy policy = prompt_->sizePolicy();
    // Lets the prompt take the spare height when the form grows.
    policy.setVerticalStretch(1);
    prompt_->setSizePolicy(policy);
    install_auto_hide_scrollbars(prompt_);
    add_row(translated("Prompt:"), prompt_, nullptr, true);
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] { emit_changed(); });
}

action_edit_widget::~action_edit_widget() = default;

void action_edit_widget::fill(const std::wstring& name, const std::wstring& prompt,
                              const std::optional<app_icon>& icon, const std::wstring& shortcut,
                              bool display_in_toolbar)
{
    // These setters emit the same signals as typing does, so the flag must be up before the first
    // one and down after the last.
    updating_ = true;
    name_->setText(QString::fromStdWString(name));
    prompt_->setPlainText(QString::fromStdWString(prompt));
    icon_->set_icon(icon);
    shortcut_->setKeySequence(
        QKeySequence::fromString(QString::fromStdWString(shortcut), QKeySequence::PortableText));
    // Set here because set_icon does not emit icon_changed, and that handler would tick the box
    // for any icon. An icon with a stored false flag therefore stays unticked, and a true flag
    // without an icon is dropped.
    toolbar_->setEnabled(icon.has_value());
    toolbar_->setChecked(icon.has_value() && display_in_toolbar);
    updating_ = false;
}

void action_edit_widget::set_action(const text_action* action)
{
    if (action == nullptr) {
        fill({}, {}, std::nullopt, {}, false);
        return;
    }
    fill(action->name(), action->prompt(), action->icon(), action->shortcut(), action->display_in_toolbar());
}

void action_edit_widget::set_info(const text_action_info& info)
{
    fill(info.name, info.prompt, info.icon, info.shortcut, info.display_in_toolbar);
}

text_action_info action_edit_widget::info() const
{
    text_action_info result;
    result.name = name_->text().toStdWString();
    result.prompt = prompt_->toPlainText().toStdWString();
    result.icon = icon_->icon();
    // Portable text is what fill parses, so a shortcut survives a round trip whatever the
    // platform's display form. An empty field gives an empty string.
    result.shortcut = shortcut_->keySequence().toString(QKeySequence::PortableText).toStdWString();
    result.display_in_toolbar = toolbar_->isChecked();
    return result;
}

void action_edit_widget::clear() { set_action(nullptr); }

void action_edit_widget::emit_changed()
{
    if (!updating_) {
        changed();
    }
}

QSize action_edit_widget::sizeHint() const
{
    // The preferred width is 50 times the width of "x" in the current font, so it follows the
    // font; the height comes from the layout.
    return QSize(50 * fontMetrics().horizontalAdvance(QLatin1Char('x')), QWidget::sizeHint().height());
}

void action_edit_widget::on_icon_changed()
{
    // Picking an icon ticks the box even if the user had unticked it before, and clearing the icon
    // unticks it. The flag holds back the box's own toggled signal, so one icon change gives one
    // changed signal.
    updating_ = true;
    const bool has_icon = icon_->icon().has_value();
    toolbar_->setEnabled(has_icon);
    toolbar_->setChecked(has_icon);
    updating_ = false;
    emit_changed();
}

} // namespace penwise::ui
