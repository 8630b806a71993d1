/*
 * Runs against the one live desktop application behind shell_app and checks its main window:
 * menus, toolbars, title, status bar, saving, the settings dialog, text actions and the handling
 * of stray exceptions. The tests share that application's documents, recent files, settings and
 * account actions, so what one changes the next one meets; several therefore save a copy of the
 * old state and put it back at the end. Work that finishes on a later turn of the event loop is
 * awaited with wait_until, while effects of direct signals are checked right after the call. Timed
 * status texts are tested on a separate bar with a manual clock, so no real seconds pass.
 */
#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "penwise/core/log.hpp"
#include "penwise/core/memory_secret_storage.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_settings_dialog.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/font_model.hpp"
#include "penwise/ui/font_select_widget.hpp"
#include "penwise/ui/main_status_bar.hpp"
#include "penwise/ui/progress_dialog.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/ui_theme.hpp"
#include "shell_fixture.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcutEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using penwise::test::shell_app;
using penwise::ui::desktop::main_window;

// Looks the window up on each call instead of keeping a reference, and dereferences it unchecked:
// the main window must exist while a test uses this.
main_window& window() { return *shell_app->window(); }
penwise::multi_document_manager& manager() { return *shell_app->multi_doc_manager(); }

// Compares the exact text of the menu bar's actions and returns the menu of the first match, or
// null when no title fits. Tests that index into the result check it for null first.
QMenu* menu_titled(const QString& title)
{
    for (QAction* action : window().menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// ---- menus ----

struct entry {
    const char* text; // "-" for a separator
    // Without a value the entry must have no shortcut; the field does not mean that the shortcut
    // goes unchecked.
    std::optional<QKeySequence::StandardKey> shortcut = std::nullopt;
    // The state expected while a loaded document without edits is selected, which is why Undo and
    // Redo are listed as disabled.
    bool enabled = true;
    bool submenu = false;
};

// One top-level menu: `title` is the key it is looked up by, and `entries` is its whole content,
// separators included, in display order.
struct menu_case {
    const char* name;
    const char* title;
    std::vector<entry> entries;
};

class main_menu : public testing::TestWithParam<menu_case> {};

TEST_P(main_menu, holds_its_entries_in_order)
{
    const menu_case& c = GetParam();
    // The edit commands follow the first document, which loads on a later turn.
    ASSERT_TRUE(penwise::test::wait_until([] { return shell_app->doc_manager()->selected_loaded_document() != nullptr; }));
    QMenu* menu = menu_titled(QString::fromUtf8(c.title));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // Stops here on a different count, because the loop below indexes both lists with the same
    // `i`.
    ASSERT_EQ(static_cast<std::size_t>(actions.size()), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const entry& e = c.entries[i];
        QAction* action = actions[static_cast<qsizetype>(i)];
        SCOPED_TRACE(e.text);
        // For a separator just its kind is checked; the other fields of the row keep their
        // defaults and are skipped by the `continue`.
        if (std::string_view(e.text) == "-") {
            EXPECT_TRUE(action->isSeparator());
            continue;
        }
        EXPECT_EQ(action->text(), QString::fromUtf8(e.text));
        EXPECT_EQ(action->isEnabled(), e.enabled);
        EXPECT_EQ(action->menu() != nullptr, e.submenu);
        // Takes the first key binding the platform has for the standard command, so the table
        // holds no literal keys. value(0) yields an empty sequence where the platform binds none,
        // and the menu entry must then have none either.
        const QKeySequence expected =
            e.shortcut ? QKeySequence::keyBindings(*e.shortcut).value(0) : QKeySequence();
        EXPECT_EQ(action->shortcut(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    tables, main_menu,
    testing::Values(
        menu_case{"file",
                  "File",
                  {{"New", QKeySequence::New},
                   {"Open...", QKeySequence::Open},
                   {"Open Recent", std::nullopt, true, true},
                   {"-"},
                   {"Save", QKeySequence::Save},
                   {"Save As...", QKeySequence::SaveAs},
                   {"-"},
                   {"Exit", QKeySequence::Quit}}},
        menu_case{"edit",
                  "Edit",
                  {{"Undo", std::nullopt, false},
                   {"Redo", std::nullopt, false},
                   {"-"},
                   {"Cut", std::nullopt, false},
                   {"Copy", std::nullopt, false},
                   {"Paste", std::nullopt, false},
                   {"Delete", std::nullopt, false},
                   {"-"},
                   {"Select All"},
                   {"-"},
                   {"Text Actions", std::nullopt, true, true},
                   {"-"}}},
        menu_case{"view",
                  "View",
                  {{"Panels", std::nullopt, true, true}, {"Toolbars", std::nullopt, true, true}}},
        menu_case{"tools", "Tools", {{"Settings..."}}},
        menu_case{"account", "Account", {{"Account Settings..."}, {"-"}, {"Logout..."}}},
        menu_case{"help", "Help", {{"About..."}}}),
    penwise::test::case_name());

// Compares the complete list, so an added, missing or moved menu fails as well as a renamed one.
TEST(main_menu_bar, menus_in_order)
{
    QStringList titles;
    for (QAction* action : window().menuBar()->actions()) {
        titles << action->text();
    }
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Tools", "Account", "Help"}));
}

// Compares action pointers, not texts: the submenu must hold the toolbars' own toggle actions. Qt
// keeps those in step with a toolbar's visibility, so no extra code has to update the check marks.
TEST(main_menu_bar, toolbars_submenu_toggles_both_toolbars)
{
    QMenu* view = menu_titled(QStringLiteral("View"));
    ASSERT_NE(view, nullptr);
    // Index 1 relies on the View row of the table above, where Panels comes first and Toolbars
    // second.
    QMenu* toolbars = view->actions().at(1)->menu();
    ASSERT_EQ(toolbars->actions().size(), 2);
    EXPECT_EQ(toolbars->actions().at(0), window().edit_toolbar()->toggleViewAction());
    EXPECT_EQ(toolbars->actions().at(1), window().text_actions_toolbar()->toggleViewAction());
}

TEST(main_menu_bar, panels_submenu_lists_the_documents_panel_then_the_chat)
{
    QMenu* view = menu_titled(QStringLiteral("View"));
    ASSERT_NE(view, nullptr);
    QMenu* panels = view->actions().at(0)->menu();
    ASSERT_NE(panels, nullptr);
    // The docks are found by object name, so renaming either object breaks this lookup even though
    // nothing visible changes.
    auto* documents = window().findChild<QDockWidget*>(QStringLiteral("ui/cloud_documents_dock_widget"));
    auto* chat = window().findChild<QDockWidget*>(QStringLiteral("ui/selected_chat_dock_widget"));
    ASSERT_NE(documents, nullptr);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(panels->actions(), (QList<QAction*>{documents->toggleViewAction(), chat->toggleViewAction()}));
}

TEST(main_menu_bar, recent_files_keep_the_first_ten_stored_and_write_them_back)
{
    // Twelve paths were stored before the start: the two named note.txt, then numbers 3 to 12. The
    // first ten are therefore both note.txt files and numbers 3 to 10; 11 and 12 must be gone.
    const QStringList first_ten = penwise::test::stored_recent_files().mid(0, 10);
    // The settings were seeded with twelve paths, so finding ten here shows that the shortened
    // list was written back, not just cut in memory.
    EXPECT_EQ(shell_app->qt_settings().value(QStringLiteral("files/recent")).toStringList(), first_ten);
    const QList<QAction*> entries = window().recent_files_menu()->actions();
    ASSERT_EQ(entries.size(), 12); // ten files, a separator, "Clear Recent Files"
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entries.at(i)->toolTip(), first_ten.at(i));
        EXPECT_EQ(entries.at(i)->text(), first_ten.at(i).section(QLatin1Char('/'), -1));
    }
    // Both entries read "note.txt", for /srv/a and /srv/b; what tells them apart for the user is
    // the path in the tool tip.
    EXPECT_EQ(entries.at(0)->text(), entries.at(1)->text()) << "same file name, different folders";
    EXPECT_TRUE(entries.at(10)->isSeparator());
    EXPECT_EQ(entries.at(11)->text(), QStringLiteral("Clear Recent Files"));
}

TEST(main_menu_bar, recent_files_without_any_hold_one_disabled_entry_and_store_an_empty_list)
{
    // Position 11 follows ten files and a separator, so the list must still be full when this test
    // starts. value() gives null instead of reading past the end of a shorter menu.
    QAction* clear = window().recent_files_menu()->actions().value(11);
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    penwise::test::process_pending_events();
    // The entries are fetched again after the trigger, since the menu's content changes with the
    // list.
    const QList<QAction*> entries = window().recent_files_menu()->actions();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0)->text(), QStringLiteral("No recent files"));
    EXPECT_FALSE(entries.at(0)->isEnabled());
    const QVariant stored = shell_app->qt_settings().value(QStringLiteral("files/recent"));
    // An absent key would also convert to an empty string list. The validity check tells a stored
    // empty list from a key that was removed or never written.
    EXPECT_TRUE(stored.isValid());
    EXPECT_TRUE(stored.toStringList().isEmpty());
}

// A path to place in the recent list and the entry text it must produce. The expected text is the
// raw action text, so an ampersand appears doubled in it.
struct recent_entry_case {
    const char* name;
    QString path;
    QString text; ///< the entry's text; empty: the name elided in the middle
};

// Lets GoogleTest name the row in its messages instead of dumping the bytes of the struct.
void PrintTo(const recent_entry_case& c, std::ostream* os) { *os << c.name; }

class recent_file_entry : public testing::TestWithParam<recent_entry_case> {};

// However long a file's name, its entry keeps the menu narrow; the whole path
// is its tip, in lines that fit on the screen.
TEST_P(recent_file_entry, shows_a_bounded_name_and_the_whole_path_as_its_tip)
{
    const recent_entry_case& c = GetParam();
    penwise::multi_document_manager& files = *shell_app->multi_doc_manager();
    // A copy, not a reference, because the next call replaces the list; the copy is put back at
    // the end of the test.
    const std::deque<std::filesystem::path> before = files.recent_files();
    // With a single path in the list, the entry under test is the menu's first action.
    files.set_recent_files({penwise::ui::path_from_qstring(c.path)});
    QMenu* menu = window().recent_files_menu();
    QAction* entry = menu->actions().value(0);
    ASSERT_NE(entry, nullptr);
    const QString tip = entry->toolTip();
    // Wrapping may add line breaks but must not drop or alter a character: with the breaks taken
    // out, the tip has to equal the path exactly.
    EXPECT_EQ(QString(tip).remove(QLatin1Char('\n')), c.path) << tip.toStdString();
    // Tips are drawn in the tool tip font, which can differ from the menu's, so the line widths
    // are measured with that one.
    const QFontMetrics tip_metrics(QToolTip::font());
    const int screen_width = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const QString& line : tip.split(QLatin1Char('\n'))) {
        // Spaces at the ends of a line are left out of the measurement, so a break after a space
        // does not count that space towards the width.
        EXPECT_LE(tip_metrics.horizontalAdvance(line.trimmed()), screen_width) << line.toStdString();
    }
    // The status tip carries the path unbroken, unlike the tool tip.
    EXPECT_EQ(entry->statusTip(), c.path);
    // QMenu does not show the tips of its actions by default, so a correct tip text alone would
    // never reach the user.
    EXPECT_TRUE(menu->toolTipsVisible());
    if (c.text.isEmpty()) {
        const QString name = c.path.section(QLatin1Char('/'), -1);
        const QString shown = entry->text();
        // Required before the two checks below, which split the text at the ellipsis character and
        // need a part on either side of it.
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // The part before the ellipsis must begin the file name and the part after it must end the
        // name, whatever the exact point of the cut, which depends on the font.
        EXPECT_TRUE(name.startsWith(shown.section(QChar(0x2026), 0, 0))) << shown.toStdString();
        EXPECT_TRUE(name.endsWith(shown.section(QChar(0x2026), 1))) << shown.toStdString();
    } else {
        EXPECT_EQ(entry->text(), c.text);
    }
    // The bound is for the whole menu, in pixels, so it covers the fixed "Clear Recent Files"
    // entry too.
    EXPECT_LE(menu->sizeHint().width(), 700);
    files.set_recent_files({before.begin(), before.end()});
}

// The long name has 13 times 18 characters plus the 7 of "end.txt", 241 in all, and must be
// elided. The last row puts the length into the folders instead, 10 times 40 characters, so its
// entry stays "notes.txt" and the tip has to wrap. In the ampersand row, "&&" is how Qt displays a
// literal "&"; a single one would make the D a mnemonic.
INSTANTIATE_TEST_SUITE_P(
    tables, recent_file_entry,
    testing::Values(recent_entry_case{"short_name_whole", QStringLiteral("/srv/notes.txt"), QStringLiteral("notes.txt")},
                    recent_entry_case{"name_of_240_characters_elided",
                                      QStringLiteral("/srv/") + QStringLiteral("quarterly_minutes_").repeated(13) +
                                          QStringLiteral("end.txt"),
                                      QString()},
                    recent_entry_case{"ampersand_shown_not_a_mnemonic", QStringLiteral("/srv/R&D notes.txt"),
                                      QStringLiteral("R&&D notes.txt")},
                    recent_entry_case{"short_name_in_a_folder_path_of_400_characters",
                                      QStringLiteral("/srv/") +
                                          QStringLiteral("minutes of the quarterly board meetings/").repeated(10) +
                                          QStringLiteral("notes.txt"),
                                      QStringLiteral("notes.txt")}),
    penwise::test::case_name());

// ---- toolbars ----

struct toolbar_case {
    const char* name;
    // The key for findChild; it is not shown to the user, unlike `title`.
    const char* object_name;
    const char* title;
};

class main_toolbar : public testing::TestWithParam<toolbar_case> {};

TEST_P(main_toolbar, sits_at_the_top_with_its_name_title_and_icon_size)
{
    const toolbar_case& c = GetParam();
    auto* bar = window().findChild<QToolBar*>(QString::fromUtf8(c.object_name));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(bar->iconSize(), QSize(24, 24));
    // Asks the window for the area the bar is docked in, so a bar that exists but was added to
    // another edge fails.
    EXPECT_EQ(window().toolBarArea(bar), Qt::TopToolBarArea);
}

INSTANTIATE_TEST_SUITE_P(tables, main_toolbar,
                         testing::Values(toolbar_case{"edit", "ui/main_window/edit_toolbar", "Edit"},
                                         toolbar_case{"text_actions", "ui/main_window/text_actions_toolbar",
                                                      "Text Actions"}),
                         penwise::test::case_name());

TEST(main_toolbar_order, edit_comes_before_text_actions)
{
    // Direct children exclude toolbars nested in panels or editors. The result follows the
    // window's child list, so this checks the order in which the two bars joined the window;
    // further bars may follow them.
    const QList<QToolBar*> bars = window().findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(bars.size(), 2);
    EXPECT_EQ(bars.at(0), window().edit_toolbar());
    EXPECT_EQ(bars.at(1), window().text_actions_toolbar());
    EXPECT_EQ(window().objectName(), QStringLiteral("ui/main_window"));
}

// ---- title and Save As ----

penwise::text::text_document* loaded_text(penwise::document* doc)
{
    // Unwraps two layers: the tab's loadable_document, then the ai_text_document inside it. The
    // inner document is null until loading has succeeded, so tests poll this function to learn
    // that a document is ready. A null `doc` or another document type also gives null.
    auto* loadable = dynamic_cast<penwise::loadable_document*>(doc);
    if (!loadable || !loadable->document()) {
        return nullptr;
    }
    auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    return text ? &text->text_doc() : nullptr;
}

// Exact match on the entry's text, with null when it is missing. The File menu itself is taken for
// granted here.
QAction* file_menu_entry(const QString& text)
{
    for (QAction* action : menu_titled(QStringLiteral("File"))->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Looked up again on each call, so the tests hold no action pointer across changes to the window.
QAction* save_action() { return file_menu_entry(QStringLiteral("Save")); }
QAction* save_as_action() { return file_menu_entry(QStringLiteral("Save As...")); }

TEST(main_window_title, follows_selection_and_modified_state)
{
    // Expects the document opened at the start to be still selected and unmodified, so a test
    // running earlier must leave it that way.
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-1"));

    shell_app->new_document();
    penwise::document* second = manager().selected_document();
    ASSERT_NE(second, nullptr);
    // A new document is selected and named at once, before it has loaded.
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-2"));
    // A local file still loading: Save As waits for it.
    EXPECT_FALSE(save_as_action()->isEnabled());
    ASSERT_TRUE(penwise::test::wait_until([&] { return loaded_text(second) != nullptr; }));
    EXPECT_TRUE(save_as_action()->isEnabled());

    // Inserting text marks the document as modified, and the star must appear within the same
    // call: no events are processed in between.
    loaded_text(second)->controller.insert_chars(L"x");
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-2 *"));
    // Resets the flag but leaves the inserted "x" in place, which shows that the star follows the
    // flag and not the text.
    loaded_text(second)->set_modified(false);
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-2"));

    manager().set_selected_document(manager().open_documents().front().get());
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-1"));

    // The list is read again on each pass because closing removes the document from it; taking the
    // last one repeats until none is left.
    while (!manager().open_documents().empty()) {
        manager().close_document(manager().open_documents().back().get(), true);
    }
    // With no document selected the title has no number, and Save As has nothing to work on.
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled"));
    EXPECT_FALSE(save_as_action()->isEnabled());

    // The numbering goes on at 3 although no document is open any more. This also leaves the later
    // tests an open document.
    shell_app->new_document();
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Untitled-3"));
    penwise::test::process_pending_events();
}

/// Renames a cloud document as the rename dialog does and waits for the list to take it.
void rename_cloud_item(penwise::cloud_document_list_item* item, const std::wstring& name)
{
    bool renamed = false;
    // Passes the item's present chat id back unchanged, so the update alters just the name. The
    // callback sets the flag on success only; a rejected rename shows up as a failed wait.
    penwise::async::operation_handle handle = shell_app->documents()->update(
        item, name, item->chat_id, [&](const penwise::async::async_result<bool>& result) { renamed = result.succeeded(); });
    // The callback refers to the local `renamed`, and this wait keeps the function's frame alive
    // until it has run.
    ASSERT_TRUE(penwise::test::wait_until([&] { return renamed; }));
}

TEST(main_window_title, follows_a_rename_of_the_open_cloud_document)
{
    const auto& items = shell_app->documents()->items();
    // `items` is a reference to the live list, so its size grows while the wait runs the event
    // loop. Two documents are needed: one shown and one in the background.
    ASSERT_TRUE(penwise::test::wait_until([&] { return items.size() >= 2; })) << "the service's list arrives";
    penwise::cloud_document_list_item* shown = items[0].get();
    penwise::cloud_document_list_item* other = items[1].get();
    // Copies of the names, since the renames below change them inside the items.
    const std::wstring shown_name = shown->name;
    const std::wstring other_name = other->name;
    // The order matters: the document opened last is the selected one, so `shown` provides the
    // title and `other` stays open behind it.
    manager().open_cloud_document(other);
    manager().open_cloud_document(shown);
    penwise::document* doc = manager().selected_document();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return loaded_text(doc) != nullptr; }));
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - ") + QString::fromStdWString(shown_name));

    rename_cloud_item(shown, L"Renamed plan");
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Renamed plan"));
    rename_cloud_item(other, L"Renamed other");
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - Renamed plan")) << "another document's rename";

    // Restores the names through the same update call, which also checks that the title follows a
    // second rename.
    rename_cloud_item(shown, shown_name);
    rename_cloud_item(other, other_name);
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - ") + QString::fromStdWString(shown_name));
    // The other tests find the documents as they were.
    manager().close_document(doc, true);
    // Once `doc` is closed, the last tab is the one of `other`, as newly opened documents go to
    // the end of the list.
    manager().close_document(manager().open_documents().back().get(), true);
    penwise::test::process_pending_events();
}

// ---- status bar ----

penwise::ui::main_status_bar& status_bar() { return dynamic_cast<penwise::ui::main_status_bar&>(*window().statusBar()); }

TEST(status_bar, shows_ready_and_a_border_in_the_theme_colour)
{
    // Drops whatever text an earlier test left, so that the bar falls back to its resting text.
    status_bar().clearMessage();
    EXPECT_EQ(status_bar().currentMessage(), QStringLiteral("Ready."));
    EXPECT_EQ(status_bar().styleSheet(), QStringLiteral(".QStatusBar { border-top: 1px solid #cccccc; }"));
}

TEST(status_bar, started_text_stays_until_replaced_and_clear_brings_back_ready)
{
    // Raises the manager's signal directly; nothing is saved, and just the bar's reaction is
    // tested.
    manager().operation_started(L"Saving Untitled-1...");
    EXPECT_EQ(status_bar().currentMessage(), QStringLiteral("Saving Untitled-1..."));
    // Lets a turn of the event loop pass: a started text must not vanish merely because events are
    // handled.
    penwise::test::process_pending_events();
    EXPECT_EQ(status_bar().currentMessage(), QStringLiteral("Saving Untitled-1..."));
    status_bar().clearMessage();
    EXPECT_EQ(status_bar().currentMessage(), QStringLiteral("Ready."));
}

// A bar of its own on the virtual clock, fed by the session's document manager.
class timed_status_bar : public testing::Test {
protected:
    // Declared before `bar`, which takes a reference to it: the clock is built first and destroyed
    // last.
    penwise::test::manual_event_queue clock;
    // Connected to the same manager as the window's own bar, so the operations reported in these
    // tests reach that bar as well. It has no parent widget and belongs to the fixture.
    penwise::ui::main_status_bar bar{manager(), clock, nullptr};

    // Moves the manual clock forward by `ms` from where it stands, then reads the bar. Successive
    // calls add up.
    QString shown_after(int ms)
    {
        clock.manual().advance(std::chrono::milliseconds(ms));
        return bar.currentMessage();
    }
};

TEST_F(timed_status_bar, finished_text_shows_five_seconds_and_a_second_one_restarts_the_time)
{
    manager().operation_finished(L"Document Untitled-1 saved.");
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("Document Untitled-1 saved."));
    EXPECT_EQ(shown_after(2000), QStringLiteral("Document Untitled-1 saved."));

    // The first text would end at 5000 ms. This one arrives at 2000 and so must last until 7000.
    // The steps below read the bar at 5500, at 6999 and at 7000, where "Ready." returns.
    manager().operation_finished(L"Document Untitled-2 saved.");
    // Past the end of the first text's time, the second text is still shown.
    EXPECT_EQ(shown_after(3500), QStringLiteral("Document Untitled-2 saved."));
    EXPECT_EQ(shown_after(1499), QStringLiteral("Document Untitled-2 saved."));
    EXPECT_EQ(shown_after(1), QStringLiteral("Ready."));
    // Neither the replaced timer of the first text nor that of the second may stay queued.
    EXPECT_EQ(clock.pending_count(), 0U);
}

TEST_F(timed_status_bar, a_started_text_or_a_status_tip_ends_the_time_of_a_finished_text)
{
    manager().operation_finished(L"Document Untitled-1 saved.");
    manager().operation_started(L"Saving Untitled-2...");
    // Sixty seconds is twelve times the life of a finished text; a timer left over from it would
    // have replaced this text with "Ready." long before.
    EXPECT_EQ(shown_after(60000), QStringLiteral("Saving Untitled-2..."));

    manager().operation_finished(L"Document Untitled-2 saved.");
    // Calls showMessage as the display of a status tip does. The message comes from outside the
    // manager's signals, yet must also end the running time.
    bar.showMessage(QStringLiteral("Opens a file"));
    EXPECT_EQ(shown_after(60000), QStringLiteral("Opens a file"));
    EXPECT_EQ(clock.pending_count(), 0U);
}

// ---- blocked operations ----

// A tab without a document (still loading, or its load failed) offers no
// Save: Ctrl+S there would claim a save that never happened.
TEST(main_window_save, is_offered_only_for_a_document_that_has_loaded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("latin1.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte E9 opens a three-byte sequence in UTF-8, but a line break follows it, so the
        // file is not valid UTF-8 and its load fails. The enclosing block closes the file, and so
        // writes it out, before the program opens it.
        file.write("caf\xe9\n");
    }
    shell_app->open_file(penwise::ui::path_from_qstring(path));
    // The tab is selected as soon as the file is opened, before the outcome of the load is known.
    auto* failed = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(failed, nullptr);
    bool load_failed = false;
    // Connected before the event loop runs again, so the failure cannot be missed. The scoped
    // connection ends with the test, before the captured flag goes out of use.
    boost::signals2::scoped_connection failure =
        failed->load_failed.connect([&](const std::wstring&) { load_failed = true; });
    EXPECT_FALSE(save_action()->isEnabled()) << "still loading";
    ASSERT_TRUE(penwise::test::wait_until([&] { return load_failed; }));
    EXPECT_FALSE(save_action()->isEnabled());
    EXPECT_FALSE(save_as_action()->isEnabled());
    // The keys of Save, as the shortcut map delivers them, change nothing.
    status_bar().clearMessage();
    QShortcutEvent pressed(save_action()->shortcut(), 0);
    // Sent straight to the action, so the result does not depend on keyboard focus. A save would
    // have reported itself in the status bar, which was cleared just before.
    QCoreApplication::sendEvent(save_action(), &pressed);
    penwise::test::process_pending_events();
    EXPECT_EQ(status_bar().currentMessage().toStdString(), "Ready.");

    // A second tab that does load. Switching between the two shows that Save is worked out anew on
    // each change of selection, not just when a load ends.
    shell_app->new_document();
    penwise::document* loaded = manager().selected_document();
    ASSERT_TRUE(penwise::test::wait_until([&] { return loaded_text(loaded) != nullptr; }));
    EXPECT_TRUE(save_action()->isEnabled());
    manager().set_selected_document(failed);
    EXPECT_FALSE(save_action()->isEnabled());
    manager().set_selected_document(loaded);
    EXPECT_TRUE(save_action()->isEnabled());

    manager().close_document(failed, true);
    manager().close_document(loaded, true);
    penwise::test::process_pending_events();
}

TEST(blocked_operation, shows_a_modal_unclosable_progress_dialog_until_the_manager_reports_the_end)
{
    manager().blocked_operation_finished(); // without a dialog: nothing happens
    EXPECT_EQ(window().blocked_operation_dialog(), nullptr);

    // The signal is raised by hand, so the dialog stays up until the test raises the matching end
    // below.
    manager().blocked_operation_started(L"Saving all documents...");
    penwise::ui::progress_dialog* dialog = window().blocked_operation_dialog();
    ASSERT_NE(dialog, nullptr);
    QWidget* shown = dialog->widget();
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Saving document"));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->isModal());
    EXPECT_EQ(shown->parentWidget(), &window());
    bool caption_shown = false;
    // The caption is recognised by its text among the dialog's labels, so a label with any other
    // wording does not count.
    for (QLabel* label : shown->findChildren<QLabel*>()) {
        caption_shown = caption_shown || label->text() == QStringLiteral("Saving all documents...");
    }
    EXPECT_TRUE(caption_shown);
    // Stands for the user closing the window. The request must be refused: the dialog goes away
    // when the manager reports the end, not before.
    shown->close();
    EXPECT_TRUE(shown->isVisible()) << "the user waits for the save";

    manager().blocked_operation_finished();
    EXPECT_EQ(window().blocked_operation_dialog(), nullptr);
    penwise::test::process_pending_events();
}

// A document named with 100,000 characters: the window title, the status bar
// and the progress dialog quote its ends on one line that fits the screen,
// their own words whole.
TEST(huge_name, is_shortened_in_the_title_the_status_bar_and_the_progress_dialog)
{
    const std::wstring head = L"Head of the name ";
    const std::wstring tail = L" tail of the name";
    // Head and tail are 17 characters each, so the name has 100,034. Their wording differs, which
    // lets the checks tell that both ends survived the cut.
    const std::wstring name = head + std::wstring(100'000, L'n') + tail;
    const QRect screen = window().screen()->availableGeometry();
    // Expects `before`, the head, one ellipsis, the tail and `after`, in that order. `before` and
    // `after` are the program's own words and must stay whole. The failure messages print 100
    // characters at most, not the full text.
    const auto expect_quoted = [&](const QString& shown, const QString& before, const QString& after,
                                   const QFontMetrics& metrics) {
        EXPECT_TRUE(shown.startsWith(before + QString::fromStdWString(head))) << shown.left(100).toStdString();
        EXPECT_TRUE(shown.endsWith(QString::fromStdWString(tail) + after)) << shown.right(100).toStdString();
        // Counts the single ellipsis character, U+2026. The three dots that end "Autosaving ..."
        // are ordinary full stops and do not add to it.
        EXPECT_EQ(shown.count(QChar(0x2026)), 1);
        EXPECT_LE(metrics.horizontalAdvance(shown), screen.width()) << "one line within the screen";
    };

    const auto& items = shell_app->documents()->items();
    ASSERT_TRUE(penwise::test::wait_until([&] { return !items.empty(); })) << "the service's list arrives";
    penwise::cloud_document_list_item* item = items[0].get();
    // Kept to undo the rename at the end, since the item belongs to the account's list that other
    // tests use.
    const std::wstring old_name = item->name;
    manager().open_cloud_document(item);
    penwise::document* doc = manager().selected_document();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return loaded_text(doc) != nullptr; }));
    rename_cloud_item(item, name);
    {
        SCOPED_TRACE("title");
        expect_quoted(window().windowTitle(), QStringLiteral("Quorvel - "), QString(), window().fontMetrics());
    }
    {
        SCOPED_TRACE("status bar");
        manager().operation_started(L"Autosaving " + name + L"...");
        expect_quoted(status_bar().currentMessage(), QStringLiteral("Autosaving "), QStringLiteral("..."),
                      status_bar().fontMetrics());
        manager().operation_finished(L"Document " + name + L" saved.");
        expect_quoted(status_bar().currentMessage(), QStringLiteral("Document "), QStringLiteral(" saved."),
                      status_bar().fontMetrics());
        penwise::test::process_pending_events();
        EXPECT_TRUE(status_bar().currentMessage().endsWith(QStringLiteral(" saved."))) << "the timed text stays";
        // Ends the text's running time, so that it cannot change the bar during a later test.
        status_bar().clearMessage();
    }
    {
        SCOPED_TRACE("progress dialog");
        manager().blocked_operation_started(L"Saving " + name + L"...");
        penwise::ui::progress_dialog* dialog = window().blocked_operation_dialog();
        ASSERT_NE(dialog, nullptr);
        // Gives the dialog a chance to lay itself out before its size is measured below.
        penwise::test::process_pending_events();
        QWidget* shown = dialog->widget();
        QString caption;
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            // Keeps the text of the last label that contains "Saving ". If none does, the caption
            // stays empty and the checks on it fail.
            caption = label->text().contains(QStringLiteral("Saving ")) ? label->text() : caption;
        }
        expect_quoted(caption, QStringLiteral("Saving "), QStringLiteral("..."), shown->fontMetrics());
        // The frame's size includes the window decoration, so the dialog as a whole has to fit the
        // screen and not just its content.
        EXPECT_LE(shown->frameGeometry().width(), screen.width());
        EXPECT_LE(shown->frameGeometry().height(), screen.height());
        manager().blocked_operation_finished();
        penwise::test::process_pending_events();
    }
    rename_cloud_item(item, old_name);
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvel - ") + QString::fromStdWString(old_name))
        << "a short name whole";
    manager().close_document(doc, true);
    penwise::test::process_pending_events();
}

// ---- settings dialog ----

QPushButton* apply_button(penwise::ui::desktop::desktop_settings_dialog& dialog)
{
    // Null when the dialog has no button box or the box has no Apply button.
    auto* box = dialog.widget()->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Apply) : nullptr;
}

TEST(settings_dialog, apply_follows_the_difference_to_the_font_in_effect)
{
    // Not deleted by the test directly: the handler connected to `finished` near the end disposes
    // of it once it closes.
    auto* dialog = new penwise::ui::desktop::desktop_settings_dialog(&window(), *shell_app);
    dialog->show();
    QPushButton* apply = apply_button(*dialog);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());

    const QFont in_effect = shell_app->sett().font;
    QFont other = in_effect;
    // Three points more than the present size, so the two fonts differ whatever the session's font
    // is.
    other.setPointSize(in_effect.pointSize() + 3);
    penwise::ui::font_select_widget& selector = *dialog->font_selector();
    selector.select_font(other);
    // Raised by hand after select_font, so that the dialog compares the selection with the font in
    // effect.
    selector.changed();
    EXPECT_TRUE(apply->isEnabled());
    // Going back to the old font must disable Apply again: the button follows a comparison of
    // values, not a record of whether something was touched.
    selector.select_font(in_effect);
    selector.changed();
    EXPECT_FALSE(apply->isEnabled());

    selector.select_font(other);
    selector.changed();
    ASSERT_TRUE(penwise::test::click(apply));
    // The applied font is now the one in effect, so nothing differs any more.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(dialog->widget()->isEnabled());
    EXPECT_TRUE(dialog->widget()->isVisible()) << "Apply keeps the dialog open";
    // One Apply has to reach three places: the session's settings, the font model the editors use,
    // and the stored settings, read back from their text form.
    EXPECT_EQ(shell_app->sett().font, other);
    EXPECT_EQ(shell_app->editor_font()->font(), other);
    QFont stored;
    ASSERT_TRUE(stored.fromString(shell_app->qt_settings().value(QStringLiteral("editor/font")).toString()));
    EXPECT_EQ(stored, other);

    dialog->finished.connect([dialog](int) { dialog->delete_later(); });
    dialog->widget()->close();
    penwise::test::process_pending_events();
}

// ---- text actions ----

std::vector<QString> action_texts(const QList<QAction*>& actions)
{
    // Separators become "|", so one comparison covers texts, order and grouping.
    std::vector<QString> texts;
    for (QAction* action : actions) {
        texts.push_back(action->isSeparator() ? QStringLiteral("|") : action->text());
    }
    return texts;
}

penwise::text_action_list& text_actions() { return *shell_app->text_actions(); }

/// Saves `infos` as the account's actions and waits for the menus to follow.
void store_actions(std::vector<penwise::text_action_info> infos)
{
    bool saved = false;
    penwise::async::operation_handle handle =
        text_actions().save_actions(std::move(infos), [&](const auto&) { saved = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return saved; }));
}

// Copies the account's actions, in order, into the form save_actions takes. A test keeps the
// result before it changes the list and hands it to store_actions afterwards.
std::vector<penwise::text_action_info> current_infos()
{
    std::vector<penwise::text_action_info> infos;
    for (const auto& action : text_actions().actions()) {
        infos.push_back({action->name(), action->prompt(), action->icon(), action->shortcut(),
                         action->display_in_toolbar()});
    }
    return infos;
}

TEST(text_actions, fill_the_edit_submenu_and_the_toolbar_and_follow_the_list)
{
    ASSERT_NE(shell_app->text_action_commands(), nullptr);
    const auto before = current_infos();
    const std::vector<QString> three{QStringLiteral("Check Grammar"), QStringLiteral("Improve Text"),
                                     QStringLiteral("Enrich Text")};
    // The same list is expected in the menu and the toolbar, as the three initial actions appear
    // in both.
    std::vector<QString> expected = three;
    expected.insert(expected.end(),
                    {QStringLiteral("|"), QStringLiteral("New Action\u2026"), QStringLiteral("Edit Actions\u2026")});
    EXPECT_EQ(action_texts(window().text_actions_menu()->actions()), expected);
    EXPECT_EQ(action_texts(window().text_actions_toolbar()->actions()), expected);

    auto infos = before;
    // Index 1 is "Improve Text". It leaves the toolbar but must stay in the submenu, which lists
    // actions regardless of this flag.
    infos[1].display_in_toolbar = false;
    infos.push_back({L"Plain", L"plain prompt", std::nullopt, L"Ctrl+Shift+L", true});
    store_actions(infos);
    EXPECT_EQ(action_texts(window().text_actions_menu()->actions()),
              (std::vector<QString>{three[0], three[1], three[2], QStringLiteral("Plain"), QStringLiteral("|"),
                                    QStringLiteral("New Action\u2026"), QStringLiteral("Edit Actions\u2026")}));
    // Two actions are expected to be absent: "Improve Text", switched off above, and "Plain",
    // which asks for the toolbar but has no icon.
    EXPECT_EQ(action_texts(window().text_actions_toolbar()->actions()),
              (std::vector<QString>{three[0], three[2], QStringLiteral("|"), QStringLiteral("New Action\u2026"),
                                    QStringLiteral("Edit Actions\u2026")}));
    store_actions(before);
}

// An edit to make in the actions editor and whether Apply must be enabled after it.
struct apply_case {
    const char* name;
    std::function<void(penwise::ui::actions_edit_widget&)> step;
    bool apply_enabled;
};

void PrintTo(const apply_case& c, std::ostream* out) { *out << c.name; }

class settings_actions_tab : public testing::TestWithParam<apply_case> {};

// Triggers matching actions anywhere below `editor` and does nothing when there is no match, so a
// wrong text shows up only in the check that follows.
void press_list_action(QWidget& editor, const QString& text)
{
    for (QAction* action : editor.findChildren<QAction*>()) {
        if (action->text() == text) {
            action->trigger();
        }
    }
}

TEST_P(settings_actions_tab, enables_apply_exactly_while_the_actions_differ)
{
    auto* dialog = new penwise::ui::desktop::desktop_settings_dialog(&window(), *shell_app);
    dialog->show();
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Actions"));
    EXPECT_EQ(dialog->tabs()->tabText(1), QStringLiteral("Editor"));
    auto* editor = dynamic_cast<penwise::ui::actions_edit_widget*>(dialog->actions_editor());
    ASSERT_NE(editor, nullptr);
    // The editor starts from the account's list. The rows change what it holds but press neither
    // Apply nor OK, so nothing is saved and no row has to restore the list.
    EXPECT_EQ(editor->actions().size(), text_actions().actions().size());
    GetParam().step(*editor);
    EXPECT_EQ(apply_button(*dialog)->isEnabled(), GetParam().apply_enabled);
    dialog->finished.connect([dialog](int) { dialog->delete_later(); });
    dialog->widget()->close();
    penwise::test::process_pending_events();
}

// The rename rows pick no list row first, so they rely on the first action, "Check Grammar", being
// current when the dialog opens. Renaming it and then restoring its name must leave Apply
// disabled, because the comparison looks at the result and not at the number of edits.
INSTANTIATE_TEST_SUITE_P(
    tables, settings_actions_tab,
    testing::Values(apply_case{"untouched", [](auto&) {}, false},
                    apply_case{"renamed",
                               [](auto& e) { e.editor()->name_field()->setText(QStringLiteral("Grammar")); }, true},
                    apply_case{"renamed_back",
                               [](auto& e) {
                                   e.editor()->name_field()->setText(QStringLiteral("Grammar"));
                                   e.editor()->name_field()->setText(QStringLiteral("Check Grammar"));
                               },
                               false},
                    apply_case{"moved", [](auto& e) { press_list_action(e, QStringLiteral("Move Down")); }, true},
                    // A drop inside the list moves the row through the list's model.
                    apply_case{"dragged",
                               [](auto& e) {
                                   // Qt counts the target row before the moved row is taken out.
                                   // Moving row 0 to 2 thus turns A, B, C into B, A, C; a target
                                   // of 1 would leave the row in place and make moveRow fail.
                                   ASSERT_TRUE(e.list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 2));
                               },
                               true},
                    apply_case{"defaults_added",
                               [](auto& e) { press_list_action(e, QStringLiteral("Add Default Actions")); }, true}),
    penwise::test::case_name());

TEST(settings_actions_tab_save, ok_saves_the_actions_then_closes)
{
    const auto before = current_infos();
    auto* dialog = new penwise::ui::desktop::desktop_settings_dialog(&window(), *shell_app);
    // Becomes null when the widget is destroyed, which is how the test learns that the dialog has
    // closed and been disposed of.
    QPointer<QWidget> shown = dialog->widget();
    dialog->finished.connect([dialog](int) { dialog->delete_later(); });
    dialog->show();
    auto* editor = dynamic_cast<penwise::ui::actions_edit_widget*>(dialog->actions_editor());
    editor->list()->setCurrentRow(0);
    editor->editor()->name_field()->setText(QStringLiteral("Grammar"));
    auto* box = dialog->widget()->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(penwise::test::click(box->button(QDialogButtonBox::Ok)));
    // The save reports back later and the dialog closes after it, so the checks on the list and
    // the menu have to wait for this.
    ASSERT_TRUE(penwise::test::wait_until([&] { return shown.isNull(); }));
    EXPECT_EQ(text_actions().actions()[0]->name(), L"Grammar");
    EXPECT_EQ(window().text_actions_menu()->actions().at(0)->text(), QStringLiteral("Grammar"));
    store_actions(before);
}

// ---- exceptions that reach the event loop ----

struct thrower_case {
    // Used in the test's name and in failure messages.
    const char* name;
    /// Makes `fail` run the way that entry point runs it.
    std::function<void(const std::function<void()>& fail)> run;
};

struct thrown_case {
    const char* name;
    std::function<void()> fail;
    std::string reason; ///< as the user reads it
};

// Both halves of a combined row need a printer, as GoogleTest prints each element of the tuple.
void PrintTo(const thrower_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const thrown_case& c, std::ostream* os) { *os << c.name; }

// Runs each way into the event loop with each kind of exception, 3 times 3 tests, and records what
// the "ui" logger writes meanwhile.
class exception_guard : public testing::TestWithParam<std::tuple<thrower_case, thrown_case>> {
protected:
    // Holds the last 16 records in memory. Each test has a fixture of its own, so the buffer
    // starts empty and cannot match a line from an earlier test.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);

    exception_guard() { penwise::log::get_logger("ui")->sinks().push_back(log); }
    ~exception_guard() override
    {
        auto& sinks = penwise::log::get_logger("ui")->sinks();
        // The logger outlives the test, so the sink has to be taken out again; otherwise each test
        // would leave one more attached. Comparing the shared pointers removes just this one.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
    }

    static QMessageBox* error_box()
    {
        for (QMessageBox* box : window().findChildren<QMessageBox*>()) {
            // Visibility matters: a box that was answered but still exists as a child of the
            // window must not be taken for a new one.
            if (box->isVisible() && box->windowTitle() == QStringLiteral("Unexpected Error")) {
                return box;
            }
        }
        return nullptr;
    }

    bool logged(const std::string& text) const
    {
        for (const std::string& line : log->last_formatted()) {
            // Looks for a part of the line, because a formatted record also holds the time, the
            // level and the logger's name.
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// The reason is worded as everywhere else: "not enough memory", never "std::bad_alloc".
TEST_P(exception_guard, is_logged_and_shown_and_the_program_carries_on)
{
    const auto& [entry, thrown] = GetParam();
    int runs = 0;
    // The second round shows that the first exception left the handling in working order and that
    // a new box appears for it.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // For a posted function or a timer this runs after `run` has returned. It refers to `runs`
        // and `thrown`, which stay alive because the test waits for the box before going on.
        entry.run([&runs, &thrown] {
            ++runs;
            thrown.fail();
        });
        ASSERT_TRUE(penwise::test::wait_until([&] { return error_box() != nullptr; }));
        EXPECT_TRUE(logged("unhandled exception: " + thrown.reason));
        EXPECT_EQ(error_box()->text().toStdString(), "An operation failed unexpectedly:\n" + thrown.reason +
                                                         "\n\nQuorvel goes on; save your documents to be safe.");
        // The box has to be closed before the next round, which would otherwise find this one and
        // pass without a new report.
        ASSERT_TRUE(penwise::test::answer(error_box(), QMessageBox::Ok));
        penwise::test::process_pending_events();
    }
    // One call per round: the failing work is neither skipped nor run again after its exception.
    EXPECT_EQ(runs, 2);

    // Still running: posted work is delivered and the window answers.
    bool posted = false;
    shell_app->post([&] { posted = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return posted; }));
    EXPECT_TRUE(window().isVisible());
}

// The third exception is an int, which has no message to quote, so a general wording is expected
// for it.
INSTANTIATE_TEST_SUITE_P(
    entry_points, exception_guard,
    testing::Combine(testing::Values(
        thrower_case{"action_shortcut",
                     [](const std::function<void()>& fail) {
                         QAction action(QStringLiteral("Fail"), &window());
                         action.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F12));
                         // The action is a local object, so it is removed from the window again
                         // below, before it is destroyed.
                         window().addAction(&action);
                         QObject::connect(&action, &QAction::triggered, fail);
                         // What the shortcut map sends when the keys are pressed.
                         QShortcutEvent pressed(action.shortcut(), 0);
                         // Delivery is immediate: the exception is thrown inside this call and has
                         // to be caught there too, or removeAction and the rest of the test would
                         // not run.
                         QCoreApplication::sendEvent(&action, &pressed);
                         window().removeAction(&action);
                     }},
        thrower_case{"posted_function", [](const std::function<void()>& fail) { shell_app->post(fail); }},
        thrower_case{"timer_slot",
                     [](const std::function<void()>& fail) { QTimer::singleShot(0, shell_app, fail); }}),
                     testing::Values(thrown_case{"standard_exception", [] { throw std::runtime_error("disk on fire"); },
                                                 "disk on fire"},
                                     thrown_case{"out_of_memory", [] { throw std::bad_alloc(); }, "not enough memory"},
                                     thrown_case{"other_exception", [] { throw 42; }, "unexpected error"})),
    [](const auto& row) {
        // Builds names such as "timer_slot_out_of_memory". GoogleTest needs them unique and
        // limited to letters, digits and underscores.
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

// ---- account settings ----

TEST(account_settings, menu_entry_opens_the_account_dialog_over_the_window)
{
    QAction* entry = nullptr;
    for (QAction* action : menu_titled(QStringLiteral("Account"))->actions()) {
        if (action->text() == QStringLiteral("Account Settings...")) {
            entry = action;
        }
    }
    ASSERT_NE(entry, nullptr);
    // Must return with the dialog still open; a call that blocked until it closed would never
    // reach the search below.
    entry->trigger();
    QPointer<QWidget> dialog;
    // A dialog with a parent is still a top-level window, so it is searched for here by title and
    // visibility.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Account Settings")) {
            dialog = widget;
        }
    }
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &window());
    bool email_shown = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        email_shown = email_shown || label->text() == QString::fromStdWString(shell_app->user_email_);
    }
    EXPECT_TRUE(email_shown);
    ASSERT_TRUE(penwise::test::click(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)));
    EXPECT_TRUE(penwise::test::wait_until([&] { return dialog.isNull(); })) << "disposed of once finished";
    // Cancelling must leave the session as it was, with its main window in place.
    EXPECT_NE(shell_app->window(), nullptr);
}

// ---- fake-cloud run ----

TEST(fake_cloud_run, keeps_secrets_in_memory_and_settings_apart_from_the_real_account)
{
    // The cast checks the kind of store in use: null would mean that secrets go somewhere other
    // than memory.
    auto* secrets = dynamic_cast<penwise::memory_secret_storage*>(&shell_app->secret_store());
    ASSERT_NE(secrets, nullptr);
    EXPECT_FALSE(secrets->peek("api_key").has_value());

    QSettings& fake = shell_app->qt_settings();
    // Writes out pending changes and reads the file again, so the checks see the stored state.
    fake.sync();
    EXPECT_TRUE(fake.fileName().endsWith(QStringLiteral("/Corvath Labs/quorvel-desktop-fake-cloud.conf")))
        << fake.fileName().toStdString();
    EXPECT_FALSE(fake.contains(QStringLiteral("api_key")));
    EXPECT_FALSE(fake.contains(QStringLiteral("user")));

    // Opened by organisation and application name, which leads to the settings that were filled
    // with a key and a user before the application started.
    const QSettings real(QStringLiteral("Corvath Labs"), QStringLiteral("quorvel-desktop"));
    EXPECT_EQ(real.value(QStringLiteral("api_key")).toString(), QStringLiteral("real-stored-key"));
    EXPECT_EQ(real.value(QStringLiteral("user")).toString(), QStringLiteral("real-user"));
    // The real account's two values are unchanged, and keys a run could store on its own must not
    // have strayed into its settings.
    EXPECT_FALSE(real.contains(QStringLiteral("document_list")));
    EXPECT_FALSE(real.contains(QStringLiteral("text_actions")));
}

} // namespace
