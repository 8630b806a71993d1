#pragma once

#include "penwise/app/text_action.hpp"
#include "penwise/ui/form_widget.hpp"

#include <boost/signals2/signal.hpp>

class QCheckBox;
class QKeySequenceEdit;
class QLineEdit;
class QPlainTextEdit;

namespace penwise::ui {

class icon_select_widget;

/// The fields of one text action: name, icon, shortcut, the toolbar flag and
/// the prompt. Keeps nothing of what it was filled from; `info` reads the
/// fields. The toolbar flag can be set only while the action has an icon.
class action_edit_widget : public form_widget {
public:
    /// The user changed a field; never emitted while the form is being filled.
    boost::signals2::signal<void()> changed;

    explicit action_edit_widget(QWidget* parent);
    ~action_edit_widget() override;

    /// Fills the fields from `action`, or empties them for null. Emits nothing.
    void set_action(const text_action* action);
    /// Fills the fields from `info`. Emits nothing.
    void set_info(const text_action_info& info);
    /// The fields as a record; the name and the prompt as typed.
    [[nodiscard]] text_action_info info() const;
    void clear();
    /// Emits `changed` unless the fields are being filled.
    void emit_changed();

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QLineEdit* name_field() const { return name_; }
    [[nodiscard]] QPlainTextEdit* prompt_field() const { return prompt_; }
    [[nodiscard]] icon_select_widget* icon_picker() const { return icon_; }
    [[nodiscard]] QKeySequenceEdit* shortcut_field() const { return shortcut_; }
    [[nodiscard]] QCheckBox* toolbar_box() const { return toolbar_; }

private:
    void fill(const std::wstring& name, const std::wstring& prompt, const std::optional<app_icon>& icon,
              const std::wstring& shortcut, bool display_in_toolbar);
    void on_icon_changed();

    QLineEdit* name_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    icon_select_widget* icon_ = nullptr;
    QKeySequenceEdit* shortcut_ = nullptr;
    QCheckBox* toolbar_ = nullptr;
    bool updating_ = false;
};

} // namespace penwise::ui
