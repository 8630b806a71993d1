// The text-action commands over a real text document with its assistant on
// the in-memory fake: the disabled look without a selection, running an action
// into one undo step, the context-menu rows, and the toolbar's right-click menu.
#include "actions_support.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/actions/text_action_menu_widget.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/text_segments.hpp"
#include "case_name.hpp"

#include "../documents/scripted_ui.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWidgetAction>

#include <ostream>

namespace {

using penwise::test::wait_until;
using penwise::ui::text_actions_actions;

// Runs the text-action commands against a real document whose assistant answers from an in-memory
// fake. The fixture ties together an action list, a document manager and a toolbar; selecting a
// document and then some text decides whether an action runs, and a run appears as an entry in the
// document's popups before its reply replaces the selection. Later fixtures put the same commands
// into a context menu and press its rows. Saving and running finish through the event loop, so the
// tests wait for a visible result before they check it.
std::vector<QAction*> listed(const QList<QAction*>& actions) { return {actions.begin(), actions.end()}; }

/// A document manager over one open document, selected or not.
class one_document_manager : public penwise::document_manager {
public:
    using penwise::document_manager::document_manager;
    // Not owned: the fixture keeps the document and must outlive any use through this pointer.
    penwise::document* doc = nullptr;

    [[nodiscard]] penwise::document* selected_document() const override { return doc; }
    [[nodiscard]] bool modified() const override { return false; }
    void select(penwise::document* selected)
    {
        // The two hooks must enclose the assignment, so that code reacting to the first still sees
        // the old document and code reacting to the second sees the new one.
        before_document_selected();
        doc = selected;
        after_document_selected();
    }
};

std::unique_ptr<penwise::file_ai_text_document> text_file(penwise::net::cloud_client& cloud, const std::wstring& text)
{
    auto& queue = penwise::test::app_queue();
    auto model = std::make_unique<penwise::text::text_document>();
    // The agent is given a reference to the model. Handing the unique_ptr over to the document
    // further down does not move the model itself, so that reference stays valid.
    auto agent = std::make_unique<penwise::text::text_agent>(
        std::make_unique<penwise::cloud_agent_impl>(cloud, L"chat", queue), queue, *model,
        penwise::text::doc_access_mode::read);
    model->set_plain_text(text);
    // Setting the text counts as an edit, so the flag is cleared to start from an unmodified
    // document.
    model->set_modified(false);
    return std::make_unique<penwise::file_ai_text_document>(std::filesystem::path(), L"Untitled-1", queue,
                                                            std::move(model), std::move(agent),
                                                            penwise::ai_text_document::history_type{});
}

struct commands_fixture : testing::Test {
    // Declared first and so destroyed last: the members below hold references to its settings,
    // cloud client or action list. The same order applies further down, where the manager needs
    // the documents and the commands need the manager.
    penwise::test::fake_list_env env;
    QTemporaryDir dir;
    penwise::cloud_document_list documents{
        penwise::test::app_queue(), env.settings, std::make_unique<penwise::cloud_document_storage>(env.cloud),
        std::make_unique<penwise::filesystem_document_storage>(dir.filePath(QStringLiteral("local")).toStdString(),
                                                               env.settings, penwise::test::app_queue(), "local")};
    penwise::test::scripted_ui manager_ui{penwise::test::app_queue()};
    one_document_manager manager{documents, manager_ui};
    std::unique_ptr<penwise::file_ai_text_document> doc = text_file(env.cloud, L"Hello world");
    text_actions_actions commands{manager, env.list};
    QToolBar toolbar;

    commands_fixture()
    {
        commands.add_toolbar_actions(&toolbar);
        // A changed list means new toolbar entries, so the toolbar is filled again at each report.
        // Tests can therefore check the toolbar itself as well as the commands' own lists.
        commands.changed.connect([this] { commands.add_toolbar_actions(&toolbar); });
    }
    ~commands_fixture() override
    {
        // This runs before any member is destroyed. Message boxes go first and then the remaining
        // dialogs, which are rejected from inside the event loop; the final call processes what
        // closing them has queued.
        penwise::test::close_boxes();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QDialog*>(widget); window && window->isVisible()) {
                penwise::test::run_from_loop(window, [window] { window->reject(); });
            }
        }
        penwise::test::process_pending_events();
    }

    penwise::text::text_document& text() { return doc->text_doc(); }
    // Both ends lie in paragraph 0. With the text "Hello world", select(0, 5) covers "Hello".
    void select(unsigned from, unsigned to) { text().controller.select_text_impl({0, from}, {0, to}); }
    [[nodiscard]] std::vector<QString> texts(const std::vector<QAction*>& actions) const
    {
        std::vector<QString> out;
        for (QAction* action : actions) {
            // Separators have no useful text, so they become "|" and their position can be
            // compared along with the names.
            out.push_back(action->isSeparator() ? QStringLiteral("|") : action->text());
        }
        return out;
    }
    /// Waits until the running action has replaced the selection.
    bool action_applied()
    {
        // The fake's reply begins with this fixed prefix. The selections used here start at the
        // beginning of the text, so the prefix opens the whole document once the reply is in.
        return wait_until([&] { return text().plain_text().starts_with(L"[Fake AI response to: "); });
    }
};

TEST_F(commands_fixture, EmptyListOffersOnlyTheTwoCommands)
{
    bool saved = false;
    penwise::async::operation_handle emptied = env.list.save_actions({}, [&](const auto&) { saved = true; });
    ASSERT_TRUE(wait_until([&] { return saved; }));
    // The separator is kept even with no actions in front of it, and the toolbar and a plain menu
    // show the same three entries.
    const std::vector<QString> expected{QStringLiteral("|"), QStringLiteral("New Action\u2026"),
                                        QStringLiteral("Edit Actions\u2026")};
    EXPECT_EQ(texts(commands.all_actions()), expected);
    EXPECT_EQ(texts(listed(toolbar.actions())), expected);
    QMenu menu;
    commands.add_actions(&menu, false, nullptr);
    EXPECT_EQ(texts(listed(menu.actions())), expected);
}

TEST_F(commands_fixture, ActionsWithoutIconStayOutOfTheToolbar)
{
    bool saved = false;
    penwise::async::operation_handle handle = env.list.save_actions(
        {penwise::text_action_info{L"Plain", L"p", std::nullopt, L"Ctrl+Shift+P", true},
         penwise::ui::default_action_infos()[0]},
        [&](const auto&) { saved = true; });
    ASSERT_TRUE(wait_until([&] { return saved; }));
    EXPECT_EQ(texts(commands.all_actions()).front(), QStringLiteral("Plain"));
    EXPECT_EQ(commands.all_actions().front()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    EXPECT_EQ(texts(commands.toolbar_actions()).front(), QStringLiteral("Check Grammar"));
    // Check Grammar, the separator and the two commands; Plain is the one left out.
    EXPECT_EQ(commands.toolbar_actions().size(), 4U);
}

TEST_F(commands_fixture, WithoutSelectionNothingRunsAndTheToolbarSaysWhy)
{
    // The same action object is checked through several selection changes, so the commands must
    // update it in place and not replace it.
    QAction* check = commands.toolbar_actions().front();
    EXPECT_EQ(check->toolTip(), QStringLiteral("Select text to run this action")) << "no document";

    manager.select(doc.get());
    EXPECT_FALSE(commands.can_run_actions());
    EXPECT_EQ(check->toolTip(), QStringLiteral("Select text to run this action"));
    EXPECT_TRUE(check->isEnabled()) << "clickable, but does nothing";
    // Taken while nothing is selected, to be compared with the icon after text has been selected.
    const QImage disabled_look = check->icon().pixmap(24, 24).toImage();
    check->trigger();
    penwise::test::process_pending_events();
    EXPECT_TRUE(text().popups.empty());

    // Selecting text is enough to switch the look and the tip; no rebuild is asked for.
    select(0, 5);
    EXPECT_TRUE(commands.can_run_actions());
    EXPECT_EQ(check->toolTip(), QStringLiteral("Check Grammar"));
    EXPECT_NE(check->icon().pixmap(24, 24).toImage(), disabled_look);

    manager.select(nullptr);
    EXPECT_EQ(check->toolTip(), QStringLiteral("Select text to run this action")) << "no document";
}

// The toolbar's tip of an action quotes its name in a few short lines, whatever
// its length.
TEST_F(commands_fixture, TheTipOfAHugeNameIsAFewShortLines)
{
    const QString head = QStringLiteral("Head of the name ");
    const QString tail = QStringLiteral(" tail of the name");
    // Distinct ends around 100,000 equal characters let the checks below tell which part of the
    // name was cut.
    const QString name = head + QString(100'000, QLatin1Char('n')) + tail;
    bool saved = false;
    penwise::async::operation_handle handle = env.list.save_actions(
        {penwise::text_action_info{name.toStdWString(), L"p", penwise::ui::default_action_infos()[0].icon, L"", true}},
        [&](const auto&) { saved = true; });
    ASSERT_TRUE(wait_until([&] { return saved; }));
    manager.select(doc.get());
    select(0, 5);
    QAction* action = commands.toolbar_actions().front();
    const QString tip = action->toolTip();
    const QStringList lines = tip.split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), 12);
    const QFontMetrics metrics(QToolTip::font());
    for (const QString& line : lines) {
        // The limit is 64 average characters of the tooltip font. The line is trimmed first, since
        // a break after a space leaves that space at its end.
        EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), metrics.averageCharWidth() * 64) << line.toStdString();
    }
    const QString joined = QString(tip).remove(QLatin1Char('\n')); // lines broken after a space
    EXPECT_TRUE(joined.startsWith(head));
    EXPECT_TRUE(joined.endsWith(tail));
    // One ellipsis with both ends intact means that the cut was made once, in the middle.
    EXPECT_EQ(tip.count(QChar(0x2026)), 1);
}

// While the selected document's editor still takes its text in, no text action
// can run whatever is selected: the text actions are disabled, in the menus and
// the toolbar alike, and the toolbar says why, also after a rebuild meanwhile;
// once the editor holds the text they follow the selection again. When the
// editor fails to take the text in, they stay disabled and say it did not load.
TEST_F(commands_fixture, WhileTheEditorTakesTheTextInTheActionsAreDisabledAndSayWhy)
{
    manager.select(doc.get());
    select(0, 5);
    text().set_editor_fill(penwise::text::editor_fill::filling);
    // Looks the actions up anew at each call, because a rebuild may replace them. Valid data marks
    // a text action; the separator and the two commands carry none and are skipped.
    const auto text_actions = [this] {
        std::vector<QAction*> found;
        for (QAction* action : commands.all_actions()) {
            if (action->data().isValid()) {
                found.push_back(action);
            }
        }
        return found;
    };
    // A fatal assertion leaves just this lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well. The non-empty check keeps the loop from passing without having
    // looked at anything.
    const auto expect_enabled = [&](bool enabled) {
        ASSERT_FALSE(text_actions().empty());
        for (QAction* action : text_actions()) {
            EXPECT_EQ(action->isEnabled(), enabled) << action->text().toStdString();
        }
        EXPECT_TRUE(commands.new_action()->isEnabled());
        EXPECT_TRUE(commands.edit_actions()->isEnabled());
    };
    // The first pass checks actions that existed when loading began, the second those created
    // while it was still going on.
    for (const bool rebuilt : {false, true}) {
        SCOPED_TRACE(rebuilt ? "rebuilt" : "as built");
        if (rebuilt) {
            commands.rebuild_actions();
        }
        ASSERT_NO_FATAL_FAILURE(expect_enabled(false));
        QAction* check = commands.toolbar_actions().front();
        EXPECT_EQ(check->toolTip(), QStringLiteral("Wait until the document has loaded"));
        // The button is checked besides the action because this state is really disabled, unlike a
        // missing selection, where the button stays clickable.
        EXPECT_FALSE(toolbar.widgetForAction(check)->isEnabled());
        check->trigger();
        penwise::test::process_pending_events();
        EXPECT_TRUE(text().popups.empty());
    }

    text().set_editor_fill(penwise::text::editor_fill::whole);
    ASSERT_NO_FATAL_FAILURE(expect_enabled(true));
    EXPECT_EQ(commands.toolbar_actions().front()->toolTip(), QStringLiteral("Check Grammar"));
    // An empty selection changes the tip but leaves the actions enabled, so the two reasons for
    // not running stay distinct.
    text().controller.select_text_impl({0, 0}, {0, 0});
    EXPECT_EQ(commands.toolbar_actions().front()->toolTip(), QStringLiteral("Select text to run this action"));
    ASSERT_NO_FATAL_FAILURE(expect_enabled(true));

    // Text is selected again so that the failed load is the one remaining reason why nothing can
    // run.
    select(0, 5);
    text().set_editor_fill(penwise::text::editor_fill::failed);
    ASSERT_NO_FATAL_FAILURE(expect_enabled(false));
    EXPECT_FALSE(commands.can_run_actions());
    EXPECT_EQ(commands.toolbar_actions().front()->toolTip(), QStringLiteral("The document did not load"));
}

TEST_F(commands_fixture, SelectionRunsTheActionIntoOneUndoStep)
{
    manager.select(doc.get());
    select(0, 5);
    commands.toolbar_actions().front()->trigger();
    ASSERT_EQ(text().popups.size(), 1U);
    // The popup appears as soon as the action is triggered, before the reply has arrived, which is
    // why the replaced text needs a wait of its own.
    EXPECT_NE(dynamic_cast<penwise::text::text_action*>(text().popups.front().get()), nullptr);
    ASSERT_TRUE(action_applied());
    EXPECT_TRUE(text().plain_text().ends_with(L" world")) << "only the selection was replaced";
    // A single undo must bring back the original text, however many edits the reply was written
    // in.
    text().controller.undo();
    EXPECT_EQ(text().plain_text(), L"Hello world");
}

// ---- context-menu rows ----

struct context_rows : commands_fixture {
    // Allocated on the heap because it deletes itself on close, as set in the constructor. The
    // guard beside it turns null at that moment and tells the other members whether the menu still
    // exists.
    penwise::ui::text_document_context_menu* menu = new penwise::ui::text_document_context_menu;
    QPointer<QMenu> guard = menu;

    context_rows()
    {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        manager.select(doc.get());
    }
    // Deletes a menu that the test left open; after a close the guard is null and the delete does
    // nothing. This happens before the base fixture takes down the commands and the document that
    // the rows refer to.
    ~context_rows() override { delete guard.data(); }

    void open_menu()
    {
        // Tests select their text before calling this, since the rows are built for the state at
        // that moment. The agent passed here is the one the rows will run on.
        commands.add_actions(menu, true, &doc->text_agent());
        menu->popup(QPoint(100, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    }
    QWidgetAction* row_action(int index) { return qobject_cast<QWidgetAction*>(menu->actions().at(index)); }
    penwise::ui::text_action_menu_widget* row(int index)
    {
        // Yields null when the row's widget is of another type, which the tests check with
        // ASSERT_NE before clicking on it.
        return dynamic_cast<penwise::ui::text_action_menu_widget*>(row_action(index)->defaultWidget());
    }
    // A closed menu may be hidden or already deleted. The null test comes first so that a deleted
    // menu is not asked for its visibility.
    bool menu_closed() { return wait_until([&] { return guard.isNull() || !guard->isVisible(); }); }
};

TEST_F(context_rows, AreDisabledWithoutASelection)
{
    open_menu();
    // Three action rows, the separator at 3, New Action at 4 and Edit Actions at 5.
    ASSERT_EQ(menu->actions().size(), 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(row_action(i)->isEnabled()) << i;
    }
    EXPECT_EQ(menu->actions().at(4)->text(), QStringLiteral("New Action\u2026"));
    EXPECT_TRUE(menu->actions().at(4)->isEnabled());
}

TEST_F(context_rows, ClickOnTheRowRunsTheActionOnTheEditorsAgent)
{
    select(0, 5);
    open_menu();
    penwise::ui::text_action_menu_widget* first = row(0);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::RightButton, {}, QPoint(10, first->height() / 2));
    EXPECT_TRUE(text().popups.empty()) << "a right click runs nothing";
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, first->height() / 2));
    EXPECT_TRUE(menu_closed());
    // The click reaches a widget inside a menu item, so the row and the menu could both react to
    // it; one popup shows that they do not run the action twice.
    EXPECT_EQ(text().popups.size(), 1U) << "run once";
    ASSERT_TRUE(action_applied());
}

TEST_F(context_rows, ARowWhoseAgentWasReplacedWhileTheMenuWasOpenRunsNothing)
{
    select(0, 5);
    open_menu();
    // A new chat replaces the document's agent while the menu is still open.
    auto& queue = penwise::test::app_queue();
    // The rows were built with the previous agent. Replacing it ends that agent, so a row has to
    // notice the change when clicked: the menu closes as usual, but no popup appears.
    doc->replace_agent(std::make_unique<penwise::text::text_agent>(
                           std::make_unique<penwise::cloud_agent_impl>(env.cloud, L"new chat", queue), queue, text(),
                           penwise::text::doc_access_mode::read),
                       {});
    penwise::ui::text_action_menu_widget* first = row(0);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, first->height() / 2));
    EXPECT_TRUE(menu_closed());
    EXPECT_TRUE(text().popups.empty());
}

TEST_F(context_rows, EnterOnTheHighlightedRowRunsItToo)
{
    select(0, 5);
    open_menu();
    menu->setActiveAction(row_action(1));
    // The key goes to the menu and not to the row's widget, so this covers the path through the
    // menu's own activation.
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(menu_closed());
    EXPECT_EQ(text().popups.size(), 1U);
    ASSERT_TRUE(action_applied());
}

TEST_F(context_rows, EditButtonOpensTheEditDialogForThatAction)
{
    select(0, 5);
    open_menu();
    penwise::ui::text_action_menu_widget* second = row(1);
    int runs = 0;
    // Counts the row's own trigger signal, to show that a click on the button inside the row is
    // not also taken as a click on the row.
    second->triggered.connect([&] { ++runs; });
    second->edit_button()->click();
    EXPECT_TRUE(menu_closed());
    QDialog* edit = nullptr;
    // The dialog opens after the menu has closed, so it is searched for repeatedly among the
    // visible top-level windows. The fixture's destructor rejects it afterwards.
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QDialog*>(widget); window && window->isVisible() &&
                                                                   window->windowTitle() == QStringLiteral("Edit action")) {
                edit = window;
            }
        }
        return edit != nullptr;
    }));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(text().popups.empty());
}

TEST_F(context_rows, RowLooksLikeAMenuItemOfItsMenu)
{
    select(0, 5);
    open_menu();
    penwise::ui::text_action_menu_widget* first = row(0);
    // As tall as the menu's own "New Action…" item.
    EXPECT_EQ(first->height(), menu->actionGeometry(menu->actions().at(4)).height());
    // Clears any highlight left from opening the menu, so that the last check can be met by the
    // pointer entering the row alone.
    menu->setActiveAction(nullptr);
    QTest::mouseMove(first, QPoint(5, 5));
    // The enter event is sent by hand, so the result does not depend on where the real mouse
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(105, 105));
    QApplication::sendEvent(first, &enter);
    EXPECT_EQ(menu->activeAction(), row_action(0));
}

// ---- names in the menus ----

struct menu_name_case {
    const char* name;
    QString action_name;
    QString shown; ///< the name as the menus show it, or empty when it is elided
};

void PrintTo(const menu_name_case& c, std::ostream* os) { *os << c.name; }

// The parameter comes through WithParamInterface because context_rows already derives from
// testing::Test; TestWithParam would add a second Test base.
struct menu_name : context_rows, testing::WithParamInterface<menu_name_case> {};

// Whatever an action's name, the Edit menu's submenu and the editor's context
// menu keep a normal width, show the name on one line (its line breaks and tabs
// as spaces: a tab would move the rest into the shortcut column) and a long one
// elided in the middle; the context menu opens at the pointer with its shortcut
// column on the screen.
TEST_P(menu_name, is_one_line_and_keeps_the_menus_narrow)
{
    const menu_name_case& c = GetParam();
    bool saved = false;
    penwise::async::operation_handle handle = env.list.save_actions(
        {penwise::text_action_info{c.action_name.toStdWString(), L"p", penwise::ui::default_action_infos()[0].icon,
                                   L"Ctrl+Shift+G", true}},
        [&](const auto&) { saved = true; });
    ASSERT_TRUE(wait_until([&] { return saved; }));
    select(0, 5);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Keeps the chosen pointer position clear of the screen's edges, so a menu that fits has no
    // reason to be shifted from it.
    constexpr int pointer_offset = 40;
    const auto expect_shown = [&](const QString& text) {
        EXPECT_FALSE(text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\t')) ||
                     text.contains(QLatin1Char('\r')));
        // Short names have one exact expected text. An elided name depends on the cut, so it is
        // checked by its length, its single ellipsis and its two ends.
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(text.toStdString(), c.shown.toStdString());
            return;
        }
        EXPECT_LT(text.size(), 200);
        EXPECT_EQ(text.count(QChar(0x2026)), 1) << "an ellipsis in place of the name's middle";
        EXPECT_TRUE(text.startsWith(QStringLiteral("Head of the name"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("tail of the name"))) << text.toStdString();
    };

    // About a line of a name, the icon, the shortcut and the row's buttons.
    const int normal_width =
        QFontMetrics(QApplication::font("QMenu")).averageCharWidth() * penwise::ui::name_line_characters + 200;
    // Checks the precondition of the width tests: on a narrower screen a menu of normal width
    // could not open at the pointer and still fit.
    ASSERT_LT(normal_width, screen.width() - pointer_offset);

    QMenu submenu;
    commands.add_actions(&submenu, false, nullptr);
    ASSERT_FALSE(submenu.actions().isEmpty());
    expect_shown(submenu.actions().front()->text());
    // The submenu is never shown, so its size hint stands for the width it would take.
    EXPECT_LT(submenu.sizeHint().width(), normal_width) << "the submenu keeps a normal width";

    commands.add_actions(menu, true, &doc->text_agent());
    const QPoint pointer = screen.topLeft() + QPoint(pointer_offset, pointer_offset);
    menu->popup(pointer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    expect_shown(row_action(0)->text());
    // A menu too wide for the screen would be pushed aside by Qt, so an unchanged corner also
    // shows that the width was kept in bounds.
    EXPECT_EQ(menu->geometry().topLeft(), pointer) << "opened at the pointer";
    EXPECT_LT(menu->width(), normal_width);
    EXPECT_TRUE(screen.contains(menu->geometry())) << "the shortcut column on the screen";
    EXPECT_LE(menu->actionGeometry(row_action(0)).right(), menu->rect().right());
}

// Each control character becomes one space, so "\r\n" gives two. The last case repeats a
// 13-character piece 2,300 times, which makes 29,900 characters between the two ends, with line
// breaks and tabs spread all through the name.
INSTANTIATE_TEST_SUITE_P(
    tables, menu_name,
    testing::Values(
        menu_name_case{"short", QStringLiteral("Check Grammar"), QStringLiteral("Check Grammar")},
        menu_name_case{"line_break", QStringLiteral("Fix\nspelling"), QStringLiteral("Fix spelling")},
        menu_name_case{"tab", QStringLiteral("Fix\tspelling"), QStringLiteral("Fix spelling")},
        menu_name_case{"windows_line_end", QStringLiteral("Fix\r\nspelling"), QStringLiteral("Fix  spelling")},
        menu_name_case{"30000_characters",
                       QStringLiteral("Head of the name ") + QString(30'000, QLatin1Char('n')) +
                           QStringLiteral(" tail of the name"),
                       QString()},
        menu_name_case{"30000_characters_of_lines",
                       QStringLiteral("Head of the name\n") + QStringLiteral("a line\tof it\n").repeated(2'300) +
                           QStringLiteral("tail of the name"),
                       QString()}),
    penwise::test::case_name());

// ---- the toolbar's right-click menu ----

/// Picks the entry `index` of the next popup menu from the keyboard.
void pick_from_next_menu(int index)
{
    // Must be scheduled before the menu is opened, because opening it blocks in the menu's own
    // loop, and the timer fires there. The index is captured by value, as this function has
    // returned by then.
    QTimer::singleShot(0, [index] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Without a popup there is nothing to pick, and the test that asked for it fails on its
        // own wait.
        if (popup == nullptr) {
            return;
        }
        popup->setActiveAction(popup->actions().at(index));
        QTest::keyClick(popup, Qt::Key_Return);
    });
}

TEST_F(commands_fixture, HideActionTakesItOffTheToolbarOnly)
{
    QAction* enrich = commands.toolbar_actions().at(2);
    ASSERT_EQ(enrich->text(), QStringLiteral("Enrich Text"));
    pick_from_next_menu(2);
    commands.show_context_menu_for(enrich, QPoint(50, 50));
    // The flag is saved through the asynchronous list, so the wait is for the stored action to
    // change. The events processed next let the commands and the toolbar follow.
    ASSERT_TRUE(wait_until([&] { return !env.list.actions()[2]->display_in_toolbar(); }));
    penwise::test::process_pending_events();

    EXPECT_EQ(texts(commands.toolbar_actions()),
              (std::vector<QString>{QStringLiteral("Check Grammar"), QStringLiteral("Improve Text"), QStringLiteral("|"),
                                    QStringLiteral("New Action\u2026"), QStringLiteral("Edit Actions\u2026")}));
    EXPECT_EQ(commands.all_actions().at(2)->text(), QStringLiteral("Enrich Text")) << "still in the menus";
    // Two actions, the separator and the two commands, seen on the toolbar itself after it was
    // refilled.
    EXPECT_EQ(toolbar.actions().size(), 5);
    // Hiding must change just the flag; a save that rebuilt the record carelessly could drop the
    // shortcut or the icon.
    const auto& kept = *env.list.actions()[2];
    EXPECT_EQ(kept.shortcut(), L"Ctrl+E");
    EXPECT_TRUE(kept.icon().has_value());
}

TEST_F(commands_fixture, CommandsAndSeparatorGetNoMenu)
{
    // Would block in the menu's own loop if one were shown; the timer would then end it.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "a menu was shown";
            popup->close();
        }
    });
    commands.show_context_menu_for(commands.new_action(), QPoint(10, 10));
    commands.show_context_menu_for(commands.edit_actions(), QPoint(10, 10));
    // Index 3 is the separator, behind the three default actions.
    commands.show_context_menu_for(commands.toolbar_actions().at(3), QPoint(10, 10));
    commands.show_context_menu_for(nullptr, QPoint(10, 10));
    // Lets the timer run while the test is still active; with no menu open it finds no popup and
    // does nothing.
    penwise::test::process_pending_events();
}

TEST_F(commands_fixture, WithoutAnActiveWindowDialogsBelongToTheMainWindow)
{
    auto& app = *dynamic_cast<penwise::ui::ui_application*>(QCoreApplication::instance());
    auto main = std::make_unique<QWidget>();
    app.set_main_widget(main.get());
    // An active window could be chosen as the dialog's parent instead, so the fallback to the main
    // widget can be tested only without one.
    if (QApplication::activeWindow() != nullptr) {
        GTEST_SKIP() << "a window is active";
    }
    commands.new_action()->trigger();
    QPointer<QDialog> opened;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* window = qobject_cast<QDialog*>(widget);
            window && window->isVisible() && window->windowTitle() == QStringLiteral("New action")) {
            // The guarded pointer is needed because the dialog is expected to be destroyed during
            // this test.
            opened = window;
        }
    }
    ASSERT_FALSE(opened.isNull());
    EXPECT_EQ(opened->parentWidget(), main.get());
    // Qt deletes a widget's children with it, so a dialog parented to the main widget goes at the
    // same time.
    main.reset();
    penwise::test::process_pending_events();
    EXPECT_TRUE(opened.isNull()) << "no dialog outlives the session's window";
    // The application still holds the address of the destroyed widget, so it is reset before later
    // tests can use it.
    app.set_main_widget(nullptr);
}

} // namespace
