/*
 * Drives list_edit_widget through its toolbar, its list model and synthetic drag events. A small
 * subclass stores strings and supplies the hooks that move a value between the list and a line
 * edit. A harness shows the widget, counts its changed signals and finds the toolbar actions by
 * text; both the fixture and the command table build on it. The tests look at values, current row,
 * editor text and signal count together, because a command has to keep all four in step.
 */
#include "penwise/ui/icons.hpp"
#include "penwise/ui/list_edit_widget.hpp"
#include "case_name.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QToolBar>

#include <functional>
#include <memory>
#include <vector>

namespace {

using penwise::ui::list_edit_widget;

// Values are strings; the editor is a line edit that shows the selected value.
class string_list_edit : public list_edit_widget {
public:
    // The base constructor runs before editor_ is set, and a virtual call made from there would
    // not reach the overrides below.
    explicit string_list_edit(QLineEdit* editor) : list_edit_widget(editor, nullptr), editor_(editor) {}

    int created = 0;
    std::vector<QString> loaded;

protected:
    // Returns what the editor holds now, so an edit made there counts as the value of the selected
    // item.
    QVariant save_item() override { return editor_->text(); }
    // Enables the editor again, because disable_edit may have switched it off while nothing was
    // selected.
    void load_item(const QVariant& value) override
    {
        loaded.push_back(value.toString());
        editor_->setText(value.toString());
        editor_->setEnabled(true);
    }
    void disable_edit() override
    {
        editor_->clear();
        editor_->setEnabled(false);
    }
    // Counts up before formatting, so the first new item is "new 1".
    QVariant create_new() override { return QStringLiteral("new %1").arg(++created); }
    // Upper case keeps the text in the list different from the value: "a" is shown as "A", and a
    // test can tell which of the two it got.
    QString item_name(const QVariant& value) override { return value.toString().toUpper(); }

private:
    QLineEdit* editor_;
};

// A shown list editor and the number of `changed` signals it emitted.
struct list_edit_harness {
    // Must be declared before the widget, which receives this pointer when it is initialised.
    QLineEdit* editor = new QLineEdit;
    string_list_edit widget{editor};
    int changes = 0;

    list_edit_harness()
    {
        widget.changed.connect([this] { ++changes; });
        widget.resize(500, 300);
        // The drag tests need real row positions, so the widget is shown.
        widget.show();
    }

    // Searches the toolbar by visible text and returns null when nothing matches.
    QAction* action(const QString& text) const
    {
        for (QAction* a : widget.findChild<QToolBar*>()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }

    // The text has to name an existing action, because the result is used without a check.
    void trigger(const char* text) const { action(QString::fromLatin1(text))->trigger(); }

    std::vector<QString> values() const
    {
        std::vector<QString> out;
        for (const QVariant& v : widget.items()) {
            out.push_back(v.toString());
        }
        return out;
    }

    // Uses add_item, which emits no changed signal, so the counter is still 0 when a test begins
    // its own steps. The first entry added becomes the current row.
    void fill(std::initializer_list<const char*> entries)
    {
        for (const char* entry : entries) {
            widget.add_item(QString::fromLatin1(entry));
        }
    }
};

// The harness is a plain struct of its own so that the table rows below can take it without being
// gtest fixtures.
struct list_edit_fixture : testing::Test, list_edit_harness {};

TEST_F(list_edit_fixture, starts_empty_with_the_editor_and_remove_disabled)
{
    EXPECT_TRUE(values().empty());
    EXPECT_FALSE(action(QStringLiteral("Remove"))->isEnabled());
    // These three stay enabled on an empty list, where Move Up and Move Down have no effect.
    for (const char* always : {"Add", "Move Up", "Move Down"}) {
        EXPECT_TRUE(action(QString::fromLatin1(always))->isEnabled()) << always;
    }
}

TEST_F(list_edit_fixture, added_items_keep_their_order_and_the_first_is_selected)
{
    fill({"a", "b", "c"});
    EXPECT_EQ(values(), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(widget.list()->currentRow(), 0);
    EXPECT_EQ(widget.list()->item(1)->text(), QStringLiteral("B"));
    EXPECT_EQ(editor->text(), QStringLiteral("a"));
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_TRUE(action(QStringLiteral("Remove"))->isEnabled());
    EXPECT_EQ(changes, 0) << "add_item is not a user change";
    EXPECT_TRUE(widget.list()->item(0)->icon().isNull()) << "no icon without item_icon";
}

struct command_row {
    const char* name;
    std::function<void(list_edit_harness&)> act;
    std::vector<QString> expected;
    // The row expected to be current afterwards, or -1 for an empty list, in which case the editor
    // is not compared.
    int current_row;
    // How many changed signals the commands may emit; a command that moves nothing must leave it
    // at 0.
    int changes;
};

class list_edit_commands : public testing::TestWithParam<command_row> {};

TEST_P(list_edit_commands, change_the_list_and_report_it)
{
    list_edit_harness f;
    GetParam().act(f);
    // Values come first: the row checked next is also used as an index into the expected values.
    EXPECT_EQ(f.values(), GetParam().expected);
    EXPECT_EQ(f.widget.list()->currentRow(), GetParam().current_row);
    EXPECT_EQ(f.changes, GetParam().changes);
    if (GetParam().current_row >= 0) {
        EXPECT_EQ(f.editor->text(), GetParam().expected[static_cast<std::size_t>(GetParam().current_row)])
            << "the editor shows the current item";
    }
}

INSTANTIATE_TEST_SUITE_P(
    rows, list_edit_commands,
    testing::Values(
        command_row{"add_appends_and_selects",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b"});
                        f.trigger("Add");
                    },
                    {"a", "b", "new 1"}, 2, 1},
        command_row{"move_up_middle",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b", "c"});
                        f.widget.list()->setCurrentRow(2);
                        // The moved item stays selected: "c" goes from row 2 to row 1, and the
                        // current row goes with it.
                        f.trigger("Move Up");
                    },
                    {"a", "c", "b"}, 1, 1},
        command_row{"move_down_first",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b", "c"});
                        // No row is chosen here because filling the list has already selected row
                        // 0.
                        f.trigger("Move Down");
                    },
                    {"b", "a", "c"}, 1, 1},
        command_row{"move_up_first_does_nothing",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b"});
                        f.trigger("Move Up");
                    },
                    {"a", "b"}, 0, 0},
        command_row{"move_down_last_does_nothing",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b"});
                        f.widget.list()->setCurrentRow(1);
                        f.trigger("Move Down");
                    },
                    {"a", "b"}, 1, 0},
        command_row{"remove_selected",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b", "c"});
                        // Once "b" is gone, "c" moves up into row 1 and becomes the current item,
                        // so the row number stays the same.
                        f.widget.list()->setCurrentRow(1);
                        f.trigger("Remove");
                    },
                    {"a", "c"}, 1, 1},
        // A drop inside the list moves the dragged row through the model, as here.
        command_row{"drag_last_onto_first_row",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b", "c"});
                        f.widget.list()->setCurrentRow(2);
                        // The last argument is the row to insert before, so 0 puts "c" at the top.
                        // ASSERT_TRUE is possible here because the lambda returns nothing.
                        ASSERT_TRUE(f.widget.list()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
                    },
                    {"c", "a", "b"}, 0, 1},
        command_row{"drag_first_below_the_last_row",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b", "c"});
                        // A destination of 3, one past the last row, means the end of the list.
                        // "a" lands on row 2, since its own old place closes up behind it.
                        ASSERT_TRUE(f.widget.list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
                    },
                    {"b", "c", "a"}, 2, 1},
        command_row{"commands_on_an_empty_list_do_nothing",
                    [](list_edit_harness& f) {
                        // With no current item the commands must neither crash nor emit a signal.
                        f.trigger("Remove");
                        f.trigger("Move Up");
                        f.trigger("Move Down");
                    },
                    {}, -1, 0},
        command_row{"update_current_replaces_the_value",
                    [](list_edit_harness& f) {
                        f.fill({"a", "b"});
                        f.widget.list()->setCurrentRow(1);
                        // Replaces the stored value and its text in the list, but sends no changed
                        // signal, as the call comes from the program and not from the user.
                        f.widget.update_current(QStringLiteral("bee"));
                        EXPECT_EQ(f.widget.list()->item(1)->text(), QStringLiteral("BEE"));
                        // The editor is given the same text, so that save_item returns the new
                        // value and the check of the editor text holds.
                        f.editor->setText(QStringLiteral("bee"));
                    },
                    {"a", "bee"}, 1, 0}),
    penwise::test::case_name{});

TEST_F(list_edit_fixture, removing_the_only_item_disables_editor_and_remove)
{
    fill({"a"});
    trigger("Remove");
    EXPECT_TRUE(values().empty());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_TRUE(editor->text().isEmpty());
    EXPECT_FALSE(action(QStringLiteral("Remove"))->isEnabled());
    // Removing the item is one change, even though the editor is cleared and disabled along with
    // it.
    EXPECT_EQ(changes, 1);
}

TEST_F(list_edit_fixture, clear_items_empties_and_disables)
{
    fill({"a", "b"});
    widget.clear_items();
    EXPECT_TRUE(values().empty());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_FALSE(action(QStringLiteral("Remove"))->isEnabled());
    // A null item is allowed and gives an invalid QVariant.
    EXPECT_EQ(widget.item_data(nullptr), QVariant());
    EXPECT_EQ(changes, 0);
}

TEST_F(list_edit_fixture, extra_actions_follow_one_separator_before_the_trailing_spacer)
{
    int first = 0;
    widget.add_list_action(penwise::ui::load_icon(QStringLiteral("library-add-blue")), QStringLiteral("Defaults"),
                           [&] { ++first; });
    // The callback is empty on purpose: triggering this action below must do nothing and must not
    // throw.
    widget.add_list_action(QIcon(), QStringLiteral("Reset"), {});
    const QList<QAction*> actions = widget.findChild<QToolBar*>()->actions();
    // spacer, Add, Remove, Move Up, Move Down, separator, Defaults, Reset, spacer
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Move Down"));
    EXPECT_TRUE(actions[5]->isSeparator());
    EXPECT_EQ(actions[6]->text(), QStringLiteral("Defaults"));
    EXPECT_EQ(actions[7]->text(), QStringLiteral("Reset"));
    // The trailing spacer has neither text nor separator style, which is how it is told apart from
    // the actions before it.
    EXPECT_TRUE(actions[8]->text().isEmpty());
    EXPECT_FALSE(actions[8]->isSeparator());
    actions[6]->trigger();
    actions[7]->trigger();
    EXPECT_EQ(first, 1);
}

TEST_F(list_edit_fixture, list_accepts_internal_moves_only)
{
    QListWidget* list = widget.list();
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_TRUE(list->dragEnabled());
    EXPECT_TRUE(list->viewport()->acceptDrops());
    EXPECT_TRUE(list->property("penwise-auto-hide-scrollbar-controller").toBool());
}

// Sends a drag move over `row` (or below the last row for -1) and reports
// whether the list left the event accepted.
bool drag_over(QListWidget* list, int row)
{
    QPoint pos;
    if (row >= 0) {
        pos = list->visualItemRect(list->item(row)).center();
    } else {
        // Needs at least one row, because the position is worked out from the last one.
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        // 20 pixels below the last row is empty space in the list, so no item lies under the
        // pointer.
        pos = QPoint(last.center().x(), last.bottom() + 20);
    }
    QMimeData data;
    // Qt delivers drag moves only to the widget that accepted the drag's enter.
    QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Accepted up front, like the move event below, so that a false result can come only from the
    // list refusing it.
    enter.accept();
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent event(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.accept();
    QCoreApplication::sendEvent(list->viewport(), &event);
    return event.isAccepted();
}

TEST_F(list_edit_fixture, drags_that_would_not_move_the_item_are_refused)
{
    fill({"a", "b", "c"});
    QListWidget* list = widget.list();
    // Lets the pending layout work finish, so that the row rectangles used by drag_over are the
    // final ones.
    penwise::test::process_pending_events();
    // The current row stands for the dragged item. Putting row 0 just ahead of row 1 would leave
    // a, b, c as it was, so the drag is refused.
    list->setCurrentRow(0);
    EXPECT_FALSE(drag_over(list, 1)) << "onto the row right below";
    list->setCurrentRow(2);
    EXPECT_FALSE(drag_over(list, -1)) << "last item below the list";
    // This drop would change the order to c, a, b, so the event has to stay accepted.
    EXPECT_TRUE(drag_over(list, 0)) << "the last item onto the first row goes on to the list view";
}

} // namespace
