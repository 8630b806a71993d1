// The actions list editor: its buttons, the default actions, the rows as a
// working copy of the list, and the "Edit Actions" dialog that saves them.
#include "actions_support.hpp"
#include "case_name.hpp"
#include "penwise/ui/actions/action_dialogs.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/actions/icon_select_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "user_input.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <functional>
#include <ostream>

namespace {

using penwise::text_action_info;
using penwise::ui::actions_edit_widget;
using names = std::vector<std::wstring>;

// Exercises the list editor through the texts of its actions, as a user would pick them, and
// compares the resulting rows with the list they were copied from. The editor takes its rows from
// the list when it is built, and the list must stay as it was until the dialog saves. The button
// table runs short step sequences against a fresh editor and checks names, current row, number of
// change reports and whether the rows differ from the list. The last two tests take the same
// editor through its dialog, where Ok either stores the rows or is refused with a message.
void press(QWidget& editor, const QString& text)
{
    for (QAction* action : editor.findChildren<QAction*>()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    FAIL() << "no list action " << text.toStdString();
}

void select_row(actions_edit_widget& editor, int row) { editor.list()->setCurrentRow(row); }

// Reads the rows back through actions(), so the comparison covers what would be saved and not the
// texts drawn in the list widget.
names row_names(const actions_edit_widget& editor)
{
    names out;
    for (const text_action_info& info : editor.actions()) {
        out.push_back(info.name);
    }
    return out;
}

TEST(default_actions, AreTheThreeBuiltInOnesWithTheirIcons)
{
    const auto infos = penwise::ui::default_action_infos();
    ASSERT_EQ(infos.size(), 3U);
    const std::vector<std::pair<std::wstring, std::wstring>> expected{
        {L"Check Grammar", L"Ctrl+G"}, {L"Improve Text", L"Ctrl+I"}, {L"Enrich Text", L"Ctrl+E"}};
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].name, expected[i].first);
        EXPECT_EQ(infos[i].shortcut, expected[i].second);
        ASSERT_TRUE(infos[i].icon.has_value());
        EXPECT_EQ(infos[i].icon->format(), "svg");
        // Loading the icon to a pixmap shows that its data can really be drawn; a matching format
        // string alone would not.
        EXPECT_FALSE(penwise::ui::load_icon(*infos[i].icon).pixmap(24, 24).isNull());
        EXPECT_TRUE(infos[i].display_in_toolbar);
        // An empty text from actions_problem means the record is acceptable. Each default is
        // passed alone here, so clashes between defaults are not covered by this line.
        EXPECT_TRUE(penwise::ui::actions_problem({infos[i]}).isEmpty());
    }
    EXPECT_EQ(infos[0].prompt, L"Check grammar/spelling in text");
    EXPECT_TRUE(text_action_info{}.display_in_toolbar) << "a new record is meant for the toolbar";
}

// One scenario: the steps to perform and the state expected afterwards. A current value of -1
// means that no row is selected, as Qt reports it.
struct button_row {
    const char* name;
    bool start_empty;
    std::function<void(actions_edit_widget&)> steps;
    names expected;
    int current;
    int changes;
    bool differs_from_list;
};

void PrintTo(const button_row& row, std::ostream* out) { *out << row.name; }

struct list_buttons : testing::TestWithParam<button_row> {
    penwise::test::fake_list_env env;
};

TEST_P(list_buttons, EditTheWorkingCopyOnly)
{
    const button_row& row = GetParam();
    // The fixture's list starts with the three defaults, so an empty start has to be saved first.
    // Saving completes through a callback, hence the wait before the editor copies the list.
    if (row.start_empty) {
        bool saved = false;
        penwise::async::operation_handle emptied = env.list.save_actions({}, [&](const auto&) { saved = true; });
        ASSERT_TRUE(penwise::test::wait_until([&] { return saved; }));
    }
    const names before = env.names();
    actions_edit_widget editor(env.list.actions(), nullptr);
    int changes = 0;
    // Connected after the editor is built, so the count covers the row's steps and nothing from
    // the construction.
    editor.changed.connect([&] { ++changes; });
    row.steps(editor);

    EXPECT_EQ(row_names(editor), row.expected);
    EXPECT_EQ(editor.list()->currentRow(), row.current);
    // The form beside the list is usable exactly when a row is selected.
    EXPECT_EQ(editor.editor()->isEnabled(), row.current >= 0);
    EXPECT_EQ(changes, row.changes);
    EXPECT_EQ(env.list.are_actions_changed(editor.actions()), row.differs_from_list);
    EXPECT_EQ(env.names(), before) << "the list itself is untouched";
}

// Must stay above button_rows, which copies it: within one source file, namespace-scope objects
// are initialised from top to bottom.
const names defaults{L"Check Grammar", L"Improve Text", L"Enrich Text"};

const button_row button_rows[] = {
    {"empty_list_starts_disabled", true, [](actions_edit_widget&) {}, {}, -1, 0, false},
    {"add_on_empty_list", true, [](actions_edit_widget& e) { press(e, QStringLiteral("Add")); }, {L"New Action"}, 0,
     1, true},
    {"add_defaults_twice", false,
     [](actions_edit_widget& e) {
         // Three rows at the start and three more per press give nine, with two reports. Defaults
         // are appended even when the same names are already there, and the current row stays 0.
         press(e, QStringLiteral("Add Default Actions"));
         press(e, QStringLiteral("Add Default Actions"));
     },
     {L"Check Grammar", L"Improve Text", L"Enrich Text", L"Check Grammar", L"Improve Text", L"Enrich Text",
      L"Check Grammar", L"Improve Text", L"Enrich Text"},
     0, 2, true},
    {"add_defaults_on_empty_selects_the_first", true,
     [](actions_edit_widget& e) { press(e, QStringLiteral("Add Default Actions")); }, defaults, 0, 1, true},
    {"reset_to_defaults", false,
     [](actions_edit_widget& e) {
         // Add gives four rows, Remove takes out Enrich Text at row 2, and Reset replaces what is
         // left. That makes three reports, while selecting a row adds none. The rows then equal
         // the list again, so nothing counts as different.
         press(e, QStringLiteral("Add"));
         select_row(e, 2);
         press(e, QStringLiteral("Remove"));
         press(e, QStringLiteral("Reset to Defaults"));
     },
     defaults, 0, 3, false},
    {"move_up_and_down_again", false,
     [](actions_edit_widget& e) {
         select_row(e, 1);
         // The selection travels with the moved row: from 1 to 0 and back to 1. Both moves are
         // reported although the final order equals the list, because differing from the list is
         // judged by content and not by counting changes.
         press(e, QStringLiteral("Move Up"));
         press(e, QStringLiteral("Move Down"));
     },
     defaults, 1, 2, false},
    {"moving_is_a_change", false,
     [](actions_edit_widget& e) {
         select_row(e, 0);
         press(e, QStringLiteral("Move Down"));
     },
     {L"Improve Text", L"Check Grammar", L"Enrich Text"}, 1, 1, true},
    {"move_up_at_the_top_does_nothing", false,
     [](actions_edit_widget& e) {
         // With no row above, the step is neither reported nor wraps round to the end.
         select_row(e, 0);
         press(e, QStringLiteral("Move Up"));
     },
     defaults, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(actions, list_buttons, testing::ValuesIn(button_rows), penwise::test::case_name{});

struct list_editor : testing::Test {
    penwise::test::fake_list_env env;
};

TEST_F(list_editor, AddedDefaultsLeaveTakenShortcutsOut)
{
    actions_edit_widget editor(env.list.actions(), nullptr);
    press(editor, QStringLiteral("Add Default Actions"));
    const auto rows = editor.actions();
    ASSERT_EQ(rows.size(), 6U);
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_TRUE(rows[i].shortcut.empty()) << i;
        EXPECT_EQ(rows[i].icon, rows[i - 3].icon);
    }
    EXPECT_TRUE(penwise::ui::actions_problem(rows).isEmpty());
}

TEST_F(list_editor, TypingReachesTheRowAtOnceAndTheIconIsKept)
{
    actions_edit_widget editor(env.list.actions(), nullptr);
    int changes = 0;
    editor.changed.connect([&] { ++changes; });
    select_row(editor, 1);
    QTest::keyClicks(editor.editor()->prompt_field(), QStringLiteral("!!"));
    EXPECT_EQ(changes, 2);
    // The text cursor stands at the start after the form is filled, so the typed characters land
    // in front of the stored prompt.
    EXPECT_EQ(editor.actions()[1].prompt, L"!!Improve text");
    EXPECT_EQ(editor.actions()[1].icon, env.list.actions()[1]->icon());
    editor.editor()->name_field()->setText(QStringLiteral("Polish"));
    EXPECT_EQ(editor.list()->item(1)->text(), QStringLiteral("Polish"));

    // The new row is appended at index 3 and becomes the current one, so the icon picker call
    // below acts on it.
    press(editor, QStringLiteral("Add"));
    editor.editor()->icon_picker()->on_icon_selected(std::nullopt);
    const QIcon blank = editor.list()->item(3)->icon();
    EXPECT_FALSE(blank.isNull()) << "a blank space keeps names aligned";
    // value(0) yields an invalid size when the icon offers none, so the check fails cleanly
    // instead of reading past an empty list.
    EXPECT_EQ(blank.availableSizes().value(0), QSize(24, 24));
}

TEST_F(list_editor, DialogSavesTheRowsAsTheWholeList)
{
    auto* made = new penwise::ui::actions_edit_dialog(env.list, nullptr);
    // The dialog frees itself after closing, so this guarded pointer is how the test learns that
    // it is gone; the raw pointer must not be used after that.
    QPointer<QWidget> window = made->widget();
    made->show_self_disposing();
    press(*made->editor(), QStringLiteral("Add"));
    ASSERT_TRUE(penwise::test::click(penwise::test::dialog_button(*made, QDialogButtonBox::Ok)));
    ASSERT_TRUE(penwise::test::wait_until([&] { return window.isNull(); }));
    EXPECT_EQ(env.names(), (names{L"Check Grammar", L"Improve Text", L"Enrich Text", L"New Action"}));
    EXPECT_EQ(env.served().size(), 4U);
}

TEST_F(list_editor, DialogRefusesDuplicateShortcuts)
{
    auto* made = new penwise::ui::actions_edit_dialog(env.list, nullptr);
    QPointer<QWidget> window = made->widget();
    made->show_self_disposing();
    select_row(*made->editor(), 2);
    made->editor()->editor()->set_info(text_action_info{L"Enrich Text", L"Enrich text", std::nullopt, L"Ctrl+G", true});
    // set_info fills the form silently, so the signal is raised by hand to make the editor take
    // the new values into row 2.
    made->editor()->editor()->changed();
    ASSERT_TRUE(penwise::test::click(penwise::test::dialog_button(*made, QDialogButtonBox::Ok)));
    EXPECT_EQ(penwise::test::box_texts(),
              (std::vector<std::string>{"Error|The shortcut Ctrl+G is already used by the action \"Check Grammar\"."}));
    // The refused dialog stays open and usable with its three rows, while the stored action still
    // has Ctrl+E.
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(made->editor()->actions().size(), 3U);
    EXPECT_EQ(env.list.actions()[2]->shortcut(), L"Ctrl+E");
    // The message has to go before the dialog beneath it can be cancelled as a user would do it.
    penwise::test::close_boxes();
    ASSERT_TRUE(penwise::test::click(penwise::test::dialog_button(*made, QDialogButtonBox::Cancel)));
    EXPECT_TRUE(penwise::test::wait_until([&] { return window.isNull(); }));
}

} // namespace
