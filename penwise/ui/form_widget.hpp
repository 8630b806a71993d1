#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace penwise::ui {

/// Layout back end of a form, made by the theme's `create_form`.
class form_widget_impl {
public:
    virtual ~form_widget_impl();

    /// Stores the gap between two items in `spacing_`.
    virtual void set_spacing(int spacing);
    /// The gap at a section boundary for the item gap `spacing`.
    virtual int section_spacing(int spacing) const = 0;
    virtual void start_section(const QString& title) = 0;
    virtual void end_section() = 0;
    virtual void add_row(const QString& label, QWidget* field, bool compact) = 0;
    virtual void add_widget(QWidget* widget) = 0;
    /// A widget that belongs to the row before it (a row's note).
    virtual void add_field_widget(QWidget* widget) = 0;
    virtual void add_spacing(int pixels) = 0;
    virtual void add_stretch(int stretch) = 0;

    /// The gap in pixels between two items; read by `form_widget`.
    int spacing_ = 0;
};

/// A vertical column of rows, widgets, headers and sections. Inserts the gap
/// before each item itself: `spacing` between items, the back end's section
/// spacing around a section, nothing before the first item of a container and
/// nothing after an explicit `add_spacing`.
class form_widget : public QWidget {
public:
    /// A negative `spacing` takes the application style's vertical layout spacing.
    form_widget(QWidget* parent, bool compact, int spacing);
    ~form_widget() override;

    /// A labelled row; `note` (may be null) goes right under the field in the small text font.
    void add_row(const QString& label, QWidget* field, QLabel* note, bool compact);
    void add_widget(QWidget* widget);
    void add_centered_widget(QWidget* widget);
    /// A centred title; `subtitle` (may be null) follows 5 pixels below.
    void add_header(const QString& title, QLabel* subtitle);
    void start_section(const QString& title);
    void end_section();
    /// A fixed gap that replaces the automatic one.
    void add_spacing(int pixels);
    void add_stretch(int stretch);

private:
    void insert_spacing();

    bool has_content_ = false;
    bool section_boundary_ = false;
    bool compact_ = false;
    std::unique_ptr<form_widget_impl> impl_;
};

} // namespace penwise::ui
