#pragma once

#include "penwise/ui/form_widget.hpp"

class QBoxLayout;
class QVBoxLayout;

namespace penwise::ui::desktop {

/// Desktop form layout: every label above its field, titled sections as group
/// boxes; all gaps come from the spacer items that `form_widget` asks for.
class desktop_form_widget_impl : public form_widget_impl {
public:
    explicit desktop_form_widget_impl(QWidget* form);

    int section_spacing(int spacing) const override;
    void start_section(const QString& title) override;
    void end_section() override;
    void add_row(const QString& label, QWidget* field, bool compact) override;
    void add_widget(QWidget* widget) override;
    void add_field_widget(QWidget* widget) override;
    void add_spacing(int pixels) override;
    void add_stretch(int stretch) override;

private:
    QVBoxLayout* main_layout_;
    QBoxLayout* current_layout_;
};

} // namespace penwise::ui::desktop
