/*
 * Tests the fonts, colours, style sheet and dialogs that ui_theme provides. Fonts are derived from
 * the application font, so they are asked for again after each change to it. The dialog tests open
 * a box, get control back at once, then answer it and look at what its callback recorded. The last
 * suite fixes the order of click, callback and deletion for three kinds of box. Font and style
 * sheet belong to the whole process, so tests that change them put them back.
 */
#include "penwise/ui/ui_theme.hpp"
#include "case_name.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using penwise::ui::ui_theme;

// The static pointer is dereferenced unchecked, so the theme has to exist before a test calls
// this.
ui_theme& theme() { return *ui_theme::theme_; }

// Finds shown windows of one type without knowing their parent, which the question test needs
// because it opens its box with a null parent. Hidden widgets are skipped, so a closed box that is
// not yet deleted does not count.
template <class T>
std::vector<T*> visible_top_levels()
{
    std::vector<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* typed = qobject_cast<T*>(widget); typed && typed->isVisible()) {
            found.push_back(typed);
        }
    }
    return found;
}

// Sets the application font for one test and restores the previous one.
struct application_font_fixture : testing::Test {
    // Initialised before the test body runs and restored in the destructor, so a failed assertion
    // that leaves the body early cannot leak a changed font into later tests.
    QFont saved = QApplication::font();
    ~application_font_fixture() override { QApplication::setFont(saved); }
};

// The font is made by a function and not stored, because it must be derived after the test has set
// the application font to ten points. QFont reports -1 for whichever of point size and pixel size
// was not used to set it, so each row has -1 in one of them.
struct font_row {
    const char* name;
    std::function<QFont()> make;
    int point_size;
    int pixel_size;
    bool bold;
};

class theme_font : public application_font_fixture, public testing::WithParamInterface<font_row> {};

TEST_P(theme_font, follows_a_ten_point_application_font)
{
    QFont base = QApplication::font();
    base.setPointSize(10);
    QApplication::setFont(base);
    const QFont font = GetParam().make();
    EXPECT_EQ(font.pointSize(), GetParam().point_size);
    EXPECT_EQ(font.pixelSize(), GetParam().pixel_size);
    EXPECT_EQ(font.weight() == QFont::Weight(700), GetParam().bold);
}

INSTANTIATE_TEST_SUITE_P(
    rows, theme_font,
    testing::Values(font_row{"small", [] { return theme().small_text_font(); }, 8, -1, false},
                    font_row{"panel_header", [] { return theme().panel_header_font(); }, 7, -1, false},
                    font_row{"large", [] { return theme().large_text_font(); }, 14, -1, false},
                    font_row{"large_header", [] { return theme().large_header_text_font(); }, 14, -1, true},
                    font_row{"x_large", [] { return theme().x_large_text_font(); }, -1, 36, false}),
    penwise::test::case_name{});

// The small font is two points below the application font, 20 giving 18 and 12 giving 10. The
// second change would expose a font cached at the first call.
TEST_F(application_font_fixture, fonts_follow_a_later_application_font)
{
    QFont base = QApplication::font();
    base.setPointSize(20);
    QApplication::setFont(base);
    EXPECT_EQ(theme().small_text_font().pointSize(), 18);
    base.setPointSize(12);
    QApplication::setFont(base);
    EXPECT_EQ(theme().small_text_font().pointSize(), 10);
}

TEST(theme_colors, are_the_fixed_values)
{
    EXPECT_EQ(theme().header_panel_color(), QColor(0xf3, 0xf3, 0xf3));
    EXPECT_EQ(theme().border_color(), QColor(0xcc, 0xcc, 0xcc));
    EXPECT_EQ(theme().section_header_color(), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(theme().section_header_line_color(), QColor(0xaa, 0xaa, 0xaa));
    EXPECT_FALSE(theme().is_web());
}

TEST(theme_init_app, sets_the_dock_separator_sheet)
{
    const QString saved = qApp->styleSheet();
    theme().init_app(*qApp);
    EXPECT_EQ(qApp->styleSheet(),
              QStringLiteral("QMainWindow::separator { background-color: #cccccc; width: 1px; height: 1px; }"));
    qApp->setStyleSheet(saved);
}

TEST(theme_boxes, question_reports_the_clicked_button_and_deletes_itself)
{
    std::vector<QMessageBox::StandardButton> answers;
    // The callback writes to a local vector by reference, so the box has to be answered before the
    // test ends. An empty vector right after the call shows that show_question does not wait for
    // the answer.
    theme().show_question(nullptr, QStringLiteral("Close"), QStringLiteral("Save?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                          [&](QMessageBox::StandardButton button) { answers.push_back(button); });
    EXPECT_TRUE(answers.empty()) << "returns before the box is answered";
    const auto boxes = visible_top_levels<QMessageBox>();
    ASSERT_EQ(boxes.size(), 1u);
    QPointer<QMessageBox> box = boxes.front();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Close"));
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Yes));
    EXPECT_EQ(answers, std::vector<QMessageBox::StandardButton>{QMessageBox::Yes});
}

TEST(theme_boxes, question_labels_the_given_buttons_and_still_reports_the_standard_one)
{
    QWidget parent;
    std::vector<QMessageBox::StandardButton> answers;
    theme().show_question(&parent, QStringLiteral("Changed"), QStringLiteral("Replace?"),
                          QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel,
                          {{QMessageBox::Save, QStringLiteral("Replace")}},
                          [&](QMessageBox::StandardButton button) { answers.push_back(button); });
    QMessageBox* box = parent.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->button(QMessageBox::Save)->text(), QStringLiteral("Replace"));
    EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Save));
    EXPECT_EQ(answers, std::vector<QMessageBox::StandardButton>{QMessageBox::Save});
}

TEST(theme_boxes, critical_returns_at_once_and_each_call_shows_a_box)
{
    QWidget parent;
    theme().show_critical(&parent, QStringLiteral("Error"), QStringLiteral("first"));
    theme().show_critical(&parent, QStringLiteral("Error"), QStringLiteral("second"));
    // Neither box has been answered, so both must be open at the same time; a second error does
    // not replace the first or wait for it. They are children of the local parent and go away with
    // it.
    const auto boxes = parent.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 2);
    for (QMessageBox* box : boxes) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
    }
    int calls = 0;
    theme().show_critical(&parent, QStringLiteral("Error"), QStringLiteral("third"), [&] { ++calls; });
    // Children are listed in the order they were added, so the last one is the box just opened,
    // even though the first two are still there.
    QMessageBox* third = parent.findChildren<QMessageBox*>().back();
    ASSERT_TRUE(penwise::test::answer(third, QMessageBox::Ok));
    EXPECT_EQ(calls, 1);
    theme().show_information(&parent, QStringLiteral("Info"), QStringLiteral("done"));
    EXPECT_EQ(parent.findChildren<QMessageBox*>().back()->icon(), QMessageBox::Information);
}

TEST(theme_boxes, font_box_calls_back_only_when_accepted)
{
    QWidget parent;
    std::vector<QFont> chosen;
    QFont initial = QApplication::font();
    initial.setPointSize(17);
    theme().show_font_dialog(initial, &parent, [&](const QFont& font) { chosen.push_back(font); });
    QPointer<QFontDialog> box = parent.findChild<QFontDialog*>();
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isModal());
    ASSERT_TRUE(penwise::test::end_dialog(box, QDialog::Rejected));
    EXPECT_TRUE(chosen.empty());

    theme().show_font_dialog(initial, &parent, [&](const QFont& font) { chosen.push_back(font); });
    // findChild returns the first match, so the rejected dialog must be gone by now or it would be
    // found again in place of the new one.
    box = parent.findChild<QFontDialog*>();
    ASSERT_FALSE(box.isNull());
    ASSERT_TRUE(penwise::test::end_dialog(box, QDialog::Accepted));
    ASSERT_EQ(chosen.size(), 1u);
    // Accepting without a change returns the initial font, whose size of 17 differs from the
    // application font's usual size and so shows that it was passed on.
    EXPECT_EQ(chosen.front().pointSize(), 17);
}

// A box's callback may run a nested loop (a modal file dialog, say): it runs
// once the click has returned, and the box is deleted only after it.
struct callback_row {
    const char* name;
    /// Shows the box over `parent` with `called` as its callback; returns the button that answers it.
    std::function<QAbstractButton*(QWidget& parent, const std::function<void()>& called)> open;
};

void PrintTo(const callback_row& row, std::ostream* os) { *os << row.name; }

class theme_box_callback : public testing::TestWithParam<callback_row> {};

TEST_P(theme_box_callback, runs_after_the_click_and_before_the_box_is_deleted)
{
    QWidget parent;
    QPointer<QDialog> box;
    bool click_returned = false;
    int calls = 0;
    bool box_alive_in_callback = false;
    // The callback captures box by reference, so it sees the pointer assigned below, after open
    // has returned. The QPointer turns null when the dialog is deleted.
    QAbstractButton* button = GetParam().open(parent, [&] {
        ++calls;
        EXPECT_TRUE(click_returned) << "called from inside the click";
        // The timer ends the nested loop as soon as it runs. Whether the box is alive is read
        // after that loop, so a deletion carried out during it would be noticed.
        QEventLoop nested; // as a modal dialog opened here runs one
        QTimer::singleShot(0, &nested, &QEventLoop::quit);
        nested.exec();
        box_alive_in_callback = !box.isNull();
    });
    ASSERT_NE(button, nullptr);
    box = qobject_cast<QDialog*>(button->window());
    ASSERT_FALSE(box.isNull());
    // The click is made from the event loop, as a user's would be, and the flag is set right after
    // it. A callback run directly by click() would find the flag still false.
    ASSERT_TRUE(penwise::test::run_from_loop(button, [&] {
        button->click();
        click_returned = true;
    }));
    EXPECT_EQ(calls, 0) << "not inside the click";
    ASSERT_TRUE(penwise::test::wait_until([&] { return box.isNull(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(box_alive_in_callback) << "deleted only after its callback";
}

INSTANTIATE_TEST_SUITE_P(
    boxes, theme_box_callback,
    testing::Values(
        callback_row{"question",
                     [](QWidget& parent, const std::function<void()>& called) -> QAbstractButton* {
                         // The callback holds a copy of called, not a reference: the argument is a
                         // temporary that ends when open returns, while the callback runs later.
                         theme().show_question(&parent, QStringLiteral("Close"), QStringLiteral("Save?"),
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                               [called](QMessageBox::StandardButton) { called(); });
                         return parent.findChild<QMessageBox*>()->button(QMessageBox::Yes);
                     }},
        callback_row{"critical",
                     [](QWidget& parent, const std::function<void()>& called) -> QAbstractButton* {
                         theme().show_critical(&parent, QStringLiteral("Error"), QStringLiteral("failed"), called);
                         return parent.findChild<QMessageBox*>()->button(QMessageBox::Ok);
                     }},
        callback_row{"font",
                     [](QWidget& parent, const std::function<void()>& called) -> QAbstractButton* {
                         theme().show_font_dialog(QApplication::font(), &parent,
                                                  [called](const QFont&) { called(); });
                         // QFontDialog has no accessor for its buttons, so OK is reached through
                         // the button box among its children.
                         return parent.findChild<QFontDialog*>()->findChild<QDialogButtonBox*>()->button(
                             QDialogButtonBox::Ok);
                     }}),
    penwise::test::case_name());

} // namespace
