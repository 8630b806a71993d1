/*
 * Fills a form from top to bottom by adding to current_layout_, which is the main column or,
 * between start_section and end_section, the column of a group box. The layouts make the added
 * widgets children of the form or the box.
 */
#include "penwise/ui/desktop/desktop_form_widget_impl.hpp"

#include <QGroupBox>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace penwise::ui::desktop {

// current_layout_ is initialised from main_layout_, so main_layout_ must stay declared first in
// the class.
desktop_form_widget_impl::desktop_form_widget_impl(QWidget* form)
    : main_layout_(new QVBoxLayout(form)), current_layout_(main_layout_)
{
    main_layout_->setContentsMargins(0, 0, 0, 0);
    main_layout_->setSpacing(0);
}

int desktop_form_widget_impl::section_spacing(int spacing) const
{
    return 3 * spacing;
}

void desktop_form_widget_impl::start_section(const QString& title)
{
    // A section without a title gets no box, and its rows go on in the current layout.
    if (title.isEmpty()) {
        return;
    }
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(0);
    // The box goes into the main column, so a section started inside another one follows it
    // instead of nesting.
    main_layout_->addWidget(group);
    current_layout_ = layout;
}

void desktop_form_widget_impl::end_section()
{
    current_layout_ = main_layout_;
}

void desktop_form_widget_impl::add_row(const QString& label, QWidget* field, bool /*compact*/)
{
    current_layout_->addWidget(new QLabel(label));
    current_layout_->addWidget(field);
}

void desktop_form_widget_impl::add_widget(QWidget* widget)
{
    current_layout_->addWidget(widget);
}

void desktop_form_widget_impl::add_field_widget(QWidget* widget)
{
    current_layout_->addWidget(widget);
}

void desktop_form_widget_impl::add_spacing(int pixels)
{
    current_layout_->addItem(new QSpacerItem(0, pixels, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

void desktop_form_widget_impl::add_stretch(int /*stretch*/)
{
    current_layout_->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

} // namespace penwise::ui::desktop
