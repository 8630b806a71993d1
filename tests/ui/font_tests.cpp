/*
 * Checks the value holder for a font and the widget that lets the user pick one. The model signals
 * when its font really changes, while the widget signals on user actions: a click on Reset or an
 * accepted font dialog. The widget tests share a fixture with an 11 point current font, a 9 point
 * default and a counter of signals, and they reach the inner buttons and the preview through Qt's
 * child lookup.
 */
#include "penwise/ui/font_model.hpp"
#include "penwise/ui/font_select_widget.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QLineEdit>
#include <QPushButton>

namespace {

using penwise::ui::font_model;
using penwise::ui::font_select_widget;

// Differs from the application font in size alone, so two results compare equal when their sizes
// do.
QFont font_of(int points)
{
    QFont font = QApplication::font();
    font.setPointSize(points);
    return font;
}

TEST(font_model, announces_only_a_different_font_once_it_is_stored)
{
    font_model model(font_of(10));
    int changes = 0;
    int seen_size = 0;
    model.changed.connect([&] {
        ++changes;
        // Reads the model from inside the handler: seeing 13 here shows that the font is stored
        // before the signal goes out.
        seen_size = model.font().pointSize();
    });
    model.set_font(font_of(10));
    EXPECT_EQ(changes, 0);
    model.set_font(font_of(13));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(seen_size, 13);
    EXPECT_EQ(model.font(), font_of(13));
    model.set_font(font_of(13));
    EXPECT_EQ(changes, 1);
}

struct font_select_fixture : testing::Test {
    QFont current = font_of(11);
    QFont fallback = font_of(9);
    font_select_widget widget{current, fallback, nullptr};
    int changes = 0;

    font_select_fixture() { widget.changed.connect([this] { ++changes; }); }

    // Finds a button by its visible text and gives null when there is none.
    QPushButton* button(const char* text) const
    {
        for (QPushButton* b : widget.findChildren<QPushButton*>()) {
            if (b->text() == QString::fromLatin1(text)) {
                return b;
            }
        }
        return nullptr;
    }
    QLineEdit* preview() const { return widget.findChild<QLineEdit*>(); }
};

TEST_F(font_select_fixture, shows_the_current_font)
{
    EXPECT_EQ(widget.selected_font(), current);
    EXPECT_EQ(preview()->text(), QStringLiteral("%1 11pt").arg(current.family()));
    EXPECT_EQ(preview()->font(), current);
    EXPECT_TRUE(preview()->isReadOnly());
    EXPECT_EQ(preview()->height(), 50);
    // Reset is enabled because 11 points differs from the default of 9.
    EXPECT_TRUE(button("Reset")->isEnabled());
    EXPECT_EQ(changes, 0);
}

TEST_F(font_select_fixture, reset_goes_back_to_the_default_and_reports)
{
    button("Reset")->click();
    EXPECT_EQ(widget.selected_font(), fallback);
    EXPECT_FALSE(button("Reset")->isEnabled());
    EXPECT_EQ(changes, 1);
    widget.select_font(current);
    EXPECT_TRUE(button("Reset")->isEnabled());
    EXPECT_EQ(changes, 1) << "select_font emits nothing";
}

TEST_F(font_select_fixture, accepted_font_box_reports_even_the_same_font)
{
    button("Select...")->click();
    auto* box = widget.findChild<QFontDialog*>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(penwise::test::end_dialog(box, QDialog::Accepted));
    EXPECT_EQ(changes, 1);
    // The box was accepted untouched, so the size is still 11, yet the signal count rose to 1.
    EXPECT_EQ(widget.selected_font().pointSize(), 11);

    button("Select...")->click();
    box = widget.findChild<QFontDialog*>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(penwise::test::end_dialog(box, QDialog::Rejected));
    EXPECT_EQ(changes, 1);
}

TEST(font_select, pixel_sized_font_shows_minus_one_points)
{
    QFont pixel_font = QApplication::font();
    // Setting a pixel size makes QFont::pointSize() return -1, and the preview prints that number
    // as it is.
    pixel_font.setPixelSize(20);
    font_select_widget widget(pixel_font, pixel_font, nullptr);
    EXPECT_EQ(widget.findChild<QLineEdit*>()->text(), QStringLiteral("%1 -1pt").arg(pixel_font.family()));
    // The current font and the default are the same here, so there is nothing to reset.
    EXPECT_FALSE(widget.findChildren<QPushButton*>().at(1)->isEnabled());
}

} // namespace
