/*
 * Checks which items form_widget puts into its layout and how much space lies between them. Each
 * table row builds a form through the public calls; describe then turns the finished layout into
 * one line of text, which is compared with the expected line. Group boxes are described by
 * recursion, so the inside of a section shows up in the same string. A last test compares the
 * label fonts with the application font.
 */
#include "penwise/ui/form_widget.hpp"
#include "penwise/ui/ui_theme.hpp"
#include "case_name.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSpacerItem>

#include <functional>
#include <string>
#include <vector>

namespace {

using penwise::ui::form_widget;

// One line per layout item, from the top: "label:A", "field:A", "gap:10",
// "group:T[...]", "widget:A", "centered:A", "stretch".
std::string describe(QLayout* layout);

// The order of the checks matters: the specific widget types come first, and what matches none of
// them falls through to the plain "widget:" form.
std::string describe_item(QLayoutItem* item)
{
    if (QSpacerItem* spacer = item->spacerItem()) {
        // A stretch is a spacer too, and its expanding vertical policy is what tells it from a
        // fixed gap.
        if (spacer->sizePolicy().verticalPolicy() == QSizePolicy::Expanding) {
            return "stretch";
        }
        return "gap:" + std::to_string(spacer->sizeHint().height());
    }
    // Null when the item is a nested layout, which the casts below accept and the last line prints
    // as "?".
    QWidget* widget = item->widget();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return "group:" + group->title().toStdString() + "[" + describe(group->layout()) + "]";
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return "label:" + label->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return "field:" + edit->objectName().toStdString();
    }
    if (widget && qobject_cast<QHBoxLayout*>(widget->layout())) {
        QLayout* row = widget->layout();
        // A centered widget is recognised by its shape: a host widget whose row holds spacer,
        // widget, spacer.
        if (row->count() == 3 && row->itemAt(0)->spacerItem() && row->itemAt(2)->spacerItem()) {
            return "centered:" + row->itemAt(1)->widget()->objectName().toStdString();
        }
    }
    return "widget:" + (widget ? widget->objectName().toStdString() : std::string("?"));
}

std::string describe(QLayout* layout)
{
    std::string text;
    for (int i = 0; i < layout->count(); ++i) {
        text += (i ? " " : "") + describe_item(layout->itemAt(i));
    }
    return text;
}

// Made without a parent; the form takes it over when it is added to the layout.
QLineEdit* field(const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QWidget* plain(const char* name)
{
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

struct form_row {
    const char* name;
    // The gap between neighbouring items, where -1 selects the default of 10. A section gets three
    // times the gap around it: 30 by default, 18 for a spacing of 6.
    int spacing;
    std::function<void(form_widget&)> build;
    std::string expected;
};

class form_layout : public testing::TestWithParam<form_row> {};

TEST_P(form_layout, spaces_items_by_the_fixed_rule)
{
    form_widget form(nullptr, false, GetParam().spacing);
    GetParam().build(form);
    EXPECT_EQ(describe(form.layout()), GetParam().expected);
    EXPECT_EQ(form.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    // The layout's own spacing must be zero, because the gaps are separate spacer items; any
    // spacing here would add to them without showing in the description.
    EXPECT_EQ(form.layout()->spacing(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    rows, form_layout,
    testing::Values(
        form_row{"two_rows", -1,
                 [](form_widget& f) {
                     f.add_row(QStringLiteral("A"), field("a"), nullptr, false);
                     f.add_row(QStringLiteral("B"), field("b"), nullptr, false);
                 },
                 "label:A field:a gap:10 label:B field:b"},
        form_row{"row_with_note", -1,
                 [](form_widget& f) {
                     // The note follows its field with no gap item, since both belong to one row.
                     f.add_row(QStringLiteral("A"), field("a"), new QLabel(QStringLiteral("note")), false);
                 },
                 "label:A field:a label:note"},
        form_row{"titled_section_between_rows", -1,
                 [](form_widget& f) {
                     f.add_row(QStringLiteral("A"), field("a"), nullptr, false);
                     f.start_section(QStringLiteral("S"));
                     // Within the group the count starts afresh: no gap before B, and the usual 10
                     // between B and C.
                     f.add_row(QStringLiteral("B"), field("b"), nullptr, false);
                     f.add_row(QStringLiteral("C"), field("c"), nullptr, false);
                     f.end_section();
                     f.add_row(QStringLiteral("D"), field("d"), nullptr, false);
                 },
                 "label:A field:a gap:30 group:S[label:B field:b gap:10 label:C field:c] gap:30 label:D field:d"},
        form_row{"section_first", -1,
                 [](form_widget& f) {
                     // Nothing precedes this section and nothing follows it, so no 30 appears on
                     // either side; a gap comes in only between two items.
                     f.start_section(QStringLiteral("S"));
                     f.add_widget(plain("w"));
                     f.end_section();
                 },
                 "group:S[widget:w]"},
        form_row{"explicit_spacing_replaces_the_gap", -1,
                 [](form_widget& f) {
                     f.add_widget(plain("x"));
                     // The 20 stands in place of the default 10 and is not added to it.
                     f.add_spacing(20);
                     f.add_widget(plain("y"));
                 },
                 "widget:x gap:20 widget:y"},
        form_row{"untitled_section_only_spaces", -1,
                 [](form_widget& f) {
                     f.add_widget(plain("x"));
                     // Without a title there is no group box: y goes straight into the outer
                     // layout, and just the wider gaps of 30 mark the section.
                     f.start_section(QString());
                     f.add_widget(plain("y"));
                     f.end_section();
                     f.add_widget(plain("z"));
                     // The stretch comes right after z, with no gap in front of it.
                     f.add_stretch(1);
                 },
                 "widget:x gap:30 widget:y gap:30 widget:z stretch"},
        form_row{"spacing_six", 6,
                 [](form_widget& f) {
                     f.add_widget(plain("x"));
                     f.add_widget(plain("y"));
                     // The wide gap follows the form's spacing: 3 * 6 = 18.
                     f.start_section(QStringLiteral("S"));
                     f.add_widget(plain("z"));
                     f.end_section();
                 },
                 "widget:x gap:6 widget:y gap:18 group:S[widget:z]"},
        form_row{"header_after_content", -1,
                 [](form_widget& f) {
                     f.add_widget(plain("x"));
                     // Title and subtitle sit closer together, at 5, while the header as a whole
                     // keeps the normal 10 to its neighbours.
                     f.add_header(QStringLiteral("Title"), new QLabel(QStringLiteral("Sub")));
                     f.add_centered_widget(plain("c"));
                 },
                 "widget:x gap:10 label:Title gap:5 label:Sub gap:10 centered:c"}),
    penwise::test::case_name{});

TEST(form_fonts, note_and_header_use_the_theme_fonts)
{
    form_widget form(nullptr, false, -1);
    auto* note = new QLabel(QStringLiteral("note"));
    auto* subtitle = new QLabel(QStringLiteral("Sub"));
    form.add_header(QStringLiteral("Title"), subtitle);
    form.add_row(QStringLiteral("A"), field("a"), note, false);
    // The expected sizes are relative to the application font: with a base of 10 points, notes and
    // subtitles have 8 and the title 14.
    const int base = QApplication::font().pointSize();
    EXPECT_EQ(note->font().pointSize(), base - 2);
    EXPECT_EQ(subtitle->font().pointSize(), base - 2);
    EXPECT_EQ(subtitle->alignment(), Qt::AlignHCenter);
    // The header was added first, so its title is the first layout item with no gap before it.
    auto* title = qobject_cast<QLabel*>(form.layout()->itemAt(0)->widget());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().pointSize(), base + 4);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->alignment(), Qt::AlignHCenter);
    EXPECT_FALSE(title->wordWrap());
}

} // namespace
