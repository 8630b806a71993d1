/*
 * Puts automatic gaps between form items while a theme-made back end does the actual layout. Two
 * flags carry the state from call to call: has_content_ says that the next item needs a gap,
 * section_boundary_ that this gap is a section gap. Adding an item calls insert_spacing before the
 * back end, so the order of calls decides the spacing.
 */
#include "penwise/ui/form_widget.hpp"

#include "penwise/ui/ui_theme.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace penwise::ui {

form_widget_impl::~form_widget_impl() = default;

void form_widget_impl::set_spacing(int spacing)
{
    spacing_ = spacing;
}

form_widget::form_widget(QWidget* parent, bool compact, int spacing)
    : QWidget(parent), compact_(compact), impl_(ui_theme::theme_->create_form(this))
{
    if (spacing < 0) {
        spacing = QApplication::style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing);
    }
    impl_->set_spacing(spacing);
}

form_widget::~form_widget() = default;

// With a spacing of 8, the first row gets no gap and the second gets 8; the first item after
// end_section gets section_spacing(8). Both flags are then set for a plain item, even when no gap
// was added.
void form_widget::insert_spacing()
{
    if (has_content_) {
        int gap = impl_->spacing_;
        if (section_boundary_) {
            gap = impl_->section_spacing(gap);
        }
        impl_->add_spacing(gap);
    }
    has_content_ = true;
    section_boundary_ = false;
}

void form_widget::add_row(const QString& label, QWidget* field, QLabel* note, bool compact)
{
    insert_spacing();
    impl_->add_row(label, field, compact || compact_);
    if (note) {
        note->setFont(ui_theme::theme_->small_text_font());
        // Bypasses insert_spacing, so the note stays attached to its field.
        impl_->add_field_widget(note);
    }
}

void form_widget::add_widget(QWidget* widget)
{
    insert_spacing();
    impl_->add_widget(widget);
}

void form_widget::add_centered_widget(QWidget* widget)
{
    auto* wrapper = new QWidget;
    auto* layout = new QHBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(widget);
    layout->addStretch(1);
    add_widget(wrapper);
}

void form_widget::add_header(const QString& title, QLabel* subtitle)
{
    insert_spacing();
    auto* title_label = new QLabel(title, this);
    title_label->setWordWrap(false);
    title_label->setAlignment(Qt::AlignHCenter);
    title_label->setFont(ui_theme::theme_->large_header_text_font());
    impl_->add_widget(title_label);
    if (subtitle) {
        // Goes straight to the back end and leaves the flags alone, so the next item still gets
        // its normal gap.
        impl_->add_spacing(5);
        subtitle->setAlignment(Qt::AlignHCenter);
        subtitle->setFont(ui_theme::theme_->small_text_font());
        impl_->add_widget(subtitle);
    }
}

void form_widget::start_section(const QString& title)
{
    // Must be set before insert_spacing, which turns it into the larger gap above the section,
    // provided something precedes it.
    section_boundary_ = true;
    insert_spacing();
    impl_->start_section(title);
    // The section starts as an empty container, so its first item gets no gap.
    has_content_ = false;
}

void form_widget::end_section()
{
    impl_->end_section();
    // Set even for an empty section, since the section itself is an item that the next one must
    // keep away from.
    has_content_ = true;
    section_boundary_ = true;
}

void form_widget::add_spacing(int pixels)
{
    impl_->add_spacing(pixels);
    has_content_ = false;
}

void form_widget::add_stretch(int stretch)
{
    // Leaves the flags unchanged, so an item after the stretch still gets its gap.
    impl_->add_stretch(stretch);
}

} // namespace penwise::ui
