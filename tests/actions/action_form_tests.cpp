// The action editor form: the toolbar flag's rule, which changes are reported,
// and the fields' round trip.
#include "actions_support.hpp"
#include "case_name.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/icon_select_widget.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <optional>
#include <ostream>

namespace {

using penwise::app_icon;
using penwise::text_action;
using penwise::text_action_info;
using penwise::ui::action_edit_widget;

// Drives the action editor form without showing it and checks what it displays, what it reports
// and what it hands back. The tests fill the form from a stored action or a plain record, then act
// on its fields as a user would. A counter connected to the form's changed signal runs alongside,
// so filling the form can be told apart from editing it. The toolbar box depends on the icon:
// without one it is disabled and unticked, whatever flag came in.
const app_icon pen("PHN2Zy8+", "svg");

struct flag_row {
    const char* name;
    bool has_icon;
    bool flag;
    bool box_enabled;
    bool box_ticked;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const flag_row& row, std::ostream* out) { *out << row.name; }

struct toolbar_flag : testing::TestWithParam<flag_row> {
    action_edit_widget form{nullptr};
    int changes = 0;
    toolbar_flag()
    {
        form.changed.connect([this] { ++changes; });
    }
    [[nodiscard]] std::optional<app_icon> icon() const
    {
        return GetParam().has_icon ? std::optional<app_icon>(pen) : std::nullopt;
    }
    void expect_box()
    {
        const flag_row& row = GetParam();
        EXPECT_EQ(form.toolbar_box()->isEnabled(), row.box_enabled);
        EXPECT_EQ(form.toolbar_box()->isChecked(), row.box_ticked);
        EXPECT_EQ(form.info().display_in_toolbar, row.box_ticked);
        // The counter was connected before the form was filled, so a report sent by set_action or
        // set_info would show up here.
        EXPECT_EQ(changes, 0) << "filling reports nothing";
    }
};

TEST_P(toolbar_flag, FromAStoredAction)
{
    const text_action action(7, L"Name", L"Prompt", icon(), L"Ctrl+I", GetParam().flag);
    form.set_action(&action);
    expect_box();
}

TEST_P(toolbar_flag, FromARecord)
{
    form.set_info(text_action_info{L"Name", L"Prompt", icon(), L"Ctrl+I", GetParam().flag});
    expect_box();
}

// The third row is the telling one: the incoming flag is true, but with no icon the box is off and
// info() reads back false.
const flag_row flag_rows[] = {
    {"icon_and_flag", true, true, true, true},
    {"icon_without_flag", true, false, true, false},
    {"flag_without_icon_is_off", false, true, false, false},
    {"neither", false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(actions, toolbar_flag, testing::ValuesIn(flag_rows), penwise::test::case_name{});

struct form_fixture : testing::Test {
    action_edit_widget form{nullptr};
    int changes = 0;
    form_fixture()
    {
        form.changed.connect([this] { ++changes; });
    }
};

TEST_F(form_fixture, ChoosingAndClearingTheIconTicksAndUnticksTheBoxOnce)
{
    form.set_info(text_action_info{L"Name", L"Prompt", pen, L"", false});
    ASSERT_TRUE(form.toolbar_box()->isEnabled());
    ASSERT_FALSE(form.toolbar_box()->isChecked());

    // Choosing an icon ticks the box as a side effect, yet the two updates must arrive as one
    // report, so the count is 1 and not 2.
    form.icon_picker()->on_icon_selected(app_icon("PHN2Zz48L3N2Zz4=", "svg"));
    EXPECT_TRUE(form.toolbar_box()->isChecked());
    EXPECT_EQ(changes, 1);

    // Clearing the icon disables and unticks the box, again within a single report.
    form.icon_picker()->on_icon_selected(std::nullopt);
    EXPECT_FALSE(form.toolbar_box()->isEnabled());
    EXPECT_FALSE(form.toolbar_box()->isChecked());
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(form.info().icon.has_value());
}

TEST_F(form_fixture, EveryUserEditIsReportedAndReadBackAsTyped)
{
    form.set_info(text_action_info{L"", L"", pen, L"Ctrl+I", true});
    EXPECT_EQ(form.shortcut_field()->keySequence(), QKeySequence(QStringLiteral("Ctrl+I")));
    EXPECT_EQ(form.info().shortcut, L"Ctrl+I");

    // Four characters, spaces included, give four reports. The spaces must survive into info(),
    // which does not trim the name.
    QTest::keyClicks(form.name_field(), QStringLiteral(" Go "));
    EXPECT_EQ(changes, 4) << "one per keystroke";
    // Inserted in one call, so five characters add one report, unlike the typed name above.
    form.prompt_field()->insertPlainText(QStringLiteral("Do it"));
    EXPECT_EQ(changes, 5);
    form.toolbar_box()->setChecked(false);
    EXPECT_EQ(changes, 6);
    form.shortcut_field()->clear();
    EXPECT_EQ(changes, 7);

    const text_action_info read = form.info();
    EXPECT_EQ(read.name, L" Go ");
    EXPECT_EQ(read.prompt, L"Do it");
    EXPECT_TRUE(read.shortcut.empty());
    EXPECT_FALSE(read.display_in_toolbar);

    QTest::keyClick(form.shortcut_field(), Qt::Key_G, Qt::ControlModifier);
    QTest::keyClick(form.shortcut_field(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(form.info().shortcut, L"Ctrl+H") << "one key combination at most, the last one pressed";
    // The two shortcuts pressed above may have raised the counter by a number this test does not
    // fix, so it is set to a known value before clear() is checked for silence.
    changes = 7;

    form.clear();
    EXPECT_EQ(changes, 7);
    EXPECT_TRUE(form.info().name.empty());
    EXPECT_FALSE(form.toolbar_box()->isEnabled());
}

} // namespace
