/*
 * Drives the running desktop application the way a user would and checks the tabs, pages, dialogs,
 * window width and the place where typed keys land. The tests change the open documents through
 * manager(), read the result back from the widget that tabs() returns, and use mouse, key and
 * dialog helpers for the user's part. Documents load asynchronously, so a test looks at the
 * loading state before it handles events and then waits with wait_until or loaded_text. The
 * application, its chat input and its cloud list are shared between tests, which is why documents
 * are closed around tests and names, cloud items and chat text are put back.
 */
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/chat/chat_message_log_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_list_model.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/qt_path.hpp"
#include "user_input.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;
using penwise::ui::document_list_widget;

/// A document whose name and modified flag the test sets.
class named_document : public penwise::document {
public:
    explicit named_document(std::wstring initial) : title(std::move(initial)) {}
    std::wstring name() const override { return title; }
    bool is_modified() const override { return modified; }
    // Saves nothing: the callback is not called and the returned handle is empty. A test that
    // needs the outcome of a save has to use a real file document, because waiting for this one
    // would run into the timeout.
    penwise::async::operation_handle save(const save_callback&) override { return {}; }
    void rename(const std::wstring& name)
    {
        // The member is set before the signal goes out, so that a listener which calls name()
        // instead of using the argument also reads the new name.
        title = name;
        name_changed(name);
    }
    void set_modified(bool value)
    {
        // As with the name, the flag changes first: a listener that asks is_modified() during the
        // signal gets the value that the signal announces.
        modified = value;
        modified_changed(value);
    }

private:
    std::wstring title;
    bool modified = false;
};

// Looks the widget up again at each call. The result is dereferenced without a check, so the main
// window's central widget has to be a document_list_widget whenever this is called.
document_list_widget& tabs() { return *dynamic_cast<document_list_widget*>(docs_app->window()->centralWidget()); }

// Adds a document of the given name and returns a plain pointer to it. The manager owns the
// document, so the pointer is good only until that document is closed.
named_document* add_named(const std::wstring& name)
{
    named_document* added = nullptr;
    // The factory writes to a local by reference and the local is returned right afterwards, so
    // this relies on add_document running the factory before it returns.
    manager().add_document([&] {
        auto doc = std::make_unique<named_document>(name);
        // The pointer has to be taken here, before the unique_ptr is returned and the ownership
        // leaves this function.
        added = doc.get();
        return doc;
    });
    return added;
}

// Reads the titles from the tab bar in row order, not from the manager, so comparisons check what
// the user sees. With no tab the result is an empty vector.
std::vector<QString> tab_titles()
{
    std::vector<QString> out;
    for (int i = 0; i < tabs().tab_bar()->count(); ++i) {
        out.push_back(tabs().tab_bar()->tab(i)->title());
    }
    return out;
}

/// The text model of a loaded text document, once it has loaded.
penwise::text::text_document* loaded_text(penwise::document* doc)
{
    // A document that is not loadable, such as a named_document, gives null at once instead of
    // waiting.
    auto* loadable = dynamic_cast<penwise::loadable_document*>(doc);
    if (!loadable) {
        return nullptr;
    }
    // The result of the wait is not needed: if the time runs out, document() is still null, the
    // cast below gives null and so does the function. Callers therefore have to check for null.
    // The wait handles events, so a test that wants to see the loading state must do so before
    // calling this.
    penwise::test::wait_until([&] { return loadable->document() != nullptr; });
    auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    return text ? &text->text_doc() : nullptr;
}

// Relies on the new document being selected by the time new_document returns. The document may
// still be loading then; use loaded_text to reach its text.
penwise::document* new_untitled()
{
    docs_app->new_document();
    return manager().selected_document();
}

// Inserts through the text model's controller and not by key events, so it works wherever the
// focus is. It first waits for the document to load. A failed assertion leaves only this helper,
// and the calling test goes on.
void type_into(penwise::document* doc, const std::wstring& text)
{
    penwise::text::text_document* model = loaded_text(doc);
    ASSERT_NE(model, nullptr);
    model->controller.insert_chars(text);
}

/// The tab at `index` lies in its place in the row (after the tab before it)
/// and inside the visible part of the row, with 50 px on each side unless the
/// row cannot scroll any further that way.
testing::AssertionResult laid_out_in_view(const penwise::ui::document_tab_bar& bar, int index)
{
    const penwise::ui::document_tab_widget* tab = bar.tab(index);
    // QRect::right() is the last pixel inside the rectangle, x + width - 1. A tab at x 100 that is
    // 80 wide ends at 179, so the next one has to start at 180 or later; a new tab not laid out
    // yet, still at x 0, is caught here.
    if (index > 0 && tab->x() <= bar.tab(index - 1)->geometry().right()) {
        return testing::AssertionFailure() << "tab " << index << " at x " << tab->x() << " is not laid out after tab "
                                           << index - 1 << " ending at " << bar.tab(index - 1)->geometry().right();
    }
    const QScrollArea* area = bar.scroll_area();
    const QScrollBar* scroll = area->horizontalScrollBar();
    // The tab's rectangle in viewport coordinates: x is negative when the tab starts left of the
    // visible part.
    const QRect shown(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size());
    const int left = shown.left();
    // Counts the pixels between the tab's last one and the viewport's last one. In a viewport 900
    // wide, a tab whose last pixel is 849 leaves 900 - 1 - 849 = 50, which is just enough.
    const int right = area->viewport()->width() - 1 - shown.right();
    // A negative distance means the tab is cut off, which fails at any scroll position. A margin
    // under 50 fails only while the bar could still scroll that way: the first tab with 0 px on
    // its left passes when the row is scrolled to its minimum.
    if (left < 0 || right < 0 || (left < 50 && scroll->value() > scroll->minimum()) ||
        (right < 50 && scroll->value() < scroll->maximum())) {
        return testing::AssertionFailure() << "tab " << index << " has " << left << " px left and " << right
                                           << " px right of it in the view, scrolled to " << scroll->value()
                                           << " of " << scroll->maximum();
    }
    return testing::AssertionSuccess();
}

// The tests share one application and its manager, so documents are closed both before and after a
// test. The close is a forced one, so documents a test left modified do not hold up the next test
// with a question.
class document_tabs_test : public testing::Test {
protected:
    void SetUp() override { penwise::test::close_all_documents(); }
    void TearDown() override
    {
        // Work that the test body left in the event queue is handled while its documents still
        // exist, before they are closed.
        penwise::test::process_pending_events();
        penwise::test::close_all_documents();
    }
};

TEST_F(document_tabs_test, a_first_document_becomes_current_and_selected)
{
    EXPECT_EQ(tabs().tab_bar()->count(), 0);
    // An index of -1 stands for no current tab, which is the state the fixture's SetUp leaves
    // behind.
    EXPECT_EQ(tabs().tab_bar()->current_index(), -1);
    named_document* doc = add_named(L"Plan");
    // No events are handled between adding the document and this check: the tab has to be there
    // when add_document returns.
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Plan")});
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
    EXPECT_EQ(manager().selected_document(), doc);
}

TEST_F(document_tabs_test, tab_text_and_mark_follow_the_document)
{
    // An empty name is a name like any other to the document; the tab shows a substitute for it.
    // The rename back to an empty name below checks that the substitute also returns later and not
    // just when the tab is made.
    named_document* doc = add_named(L"");
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Untitled")});
    doc->rename(L"Plan");
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Plan")});
    doc->rename(L"");
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Untitled")});
    doc->set_modified(true);
    EXPECT_TRUE(tabs().tab_bar()->tab(0)->modified());
    doc->set_modified(false);
    EXPECT_FALSE(tabs().tab_bar()->tab(0)->modified());
}

TEST_F(document_tabs_test, after_a_drag_closing_and_choosing_tabs_act_on_their_own_documents)
{
    named_document* a = add_named(L"A");
    named_document* b = add_named(L"B");
    named_document* c = add_named(L"C");
    Q_EMIT tabs().tab_bar()->tab_moved(0, 2); // as the bar announces a drag of A behind C
    // Moving index 0 to 2 in A, B, C gives B, C, A. The widget's own list of documents has to
    // follow the bar, because the later signals carry nothing but an index.
    EXPECT_EQ(tabs().documents(), (std::vector<penwise::document*>{b, c, a}));
    tabs().tab_bar()->set_current_index(0);
    EXPECT_EQ(manager().selected_document(), b);
    // Index 2 is A after the move. A widget that still used the order before the drag would close
    // C here.
    Q_EMIT tabs().tab_bar()->tab_close_requested(2);
    EXPECT_EQ(tabs().documents(), (std::vector<penwise::document*>{b, c}));
    ASSERT_EQ(manager().open_documents().size(), 2U);
    EXPECT_EQ(manager().selected_document(), b) << "closing a tab that is not current keeps the current one";
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
}

TEST_F(document_tabs_test, closing_the_current_tab_follows_the_managers_choice)
{
    add_named(L"A");
    named_document* b = add_named(L"B");
    named_document* c = add_named(L"C");
    manager().set_selected_document(b);
    // The second argument false asks for an ordinary close, which may put a question to the user.
    // These documents are not modified, so they close at once. B is the middle one, and the
    // manager is expected to choose C, the document after it, and not A.
    manager().close_document(b, false);
    EXPECT_EQ(manager().selected_document(), c);
    EXPECT_EQ(tab_titles()[static_cast<std::size_t>(tabs().tab_bar()->current_index())], QStringLiteral("C"));
    manager().close_document(c, false);
    // Only A is left, so front() is A. The bar must fall back to -1 once it has gone, and adding D
    // afterwards checks that the bar can start again from that state.
    manager().close_document(manager().open_documents().front().get(), false);
    EXPECT_EQ(tabs().tab_bar()->current_index(), -1);
    add_named(L"D");
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
}

TEST_F(document_tabs_test, a_second_widget_shows_the_open_documents_in_order_with_the_first_selected)
{
    named_document* a = add_named(L"A");
    add_named(L"B");
    // A second widget on the same manager, built when documents are already open: it has to make
    // its tabs from the existing list, since it saw none of them being added. Building it selects
    // A, although B was added last. It is a local, so it is gone before TearDown closes the
    // documents.
    document_list_widget second(*docs_app, manager(), nullptr);
    ASSERT_EQ(second.tab_bar()->count(), 2);
    EXPECT_EQ(second.tab_bar()->tab(0)->title(), QStringLiteral("A"));
    EXPECT_EQ(second.tab_bar()->tab(1)->title(), QStringLiteral("B"));
    EXPECT_EQ(manager().selected_document(), a);
    EXPECT_EQ(second.tab_bar()->current_index(), 0);
}

TEST_F(document_tabs_test, a_tab_made_current_is_scrolled_into_view_when_the_row_overflows)
{
    penwise::ui::document_tab_bar& bar = *tabs().tab_bar();
    const QScrollArea* area = bar.scroll_area();
    // A fixed window width makes sure that twelve tabs are wider than the row. The assertion after
    // the loop checks this, since the part about scrolling back proves nothing in a row that fits.
    docs_app->window()->resize(1000, 600);
    penwise::test::process_pending_events();
    for (int opened = 1; opened <= 12; ++opened) {
        SCOPED_TRACE(opened);
        new_untitled();
        ASSERT_EQ(bar.current_index(), bar.count() - 1);
        // Checked before and after the event queue runs. The first check catches a scroll that
        // used positions from before the new tab was laid out; the second catches a later layout
        // pass that moves the tab out of view again.
        EXPECT_TRUE(laid_out_in_view(bar, bar.current_index())) << "at once";
        penwise::test::process_pending_events();
        EXPECT_TRUE(laid_out_in_view(bar, bar.current_index())) << "once the events are handled";
    }
    ASSERT_GT(area->widget()->width(), area->viewport()->width()) << "the row overflows";

    // The second tab, out of view on the left, chosen in the manager.
    ASSERT_LT(bar.tab(1)->mapTo(area->viewport(), QPoint(bar.tab(1)->width(), 0)).x(), 0);
    // Selecting in the manager, not in the bar, checks that a change which does not come from a
    // click on the strip scrolls too. No events are handled before the checks below.
    manager().set_selected_document(tabs().documents()[1]);
    EXPECT_EQ(bar.current_index(), 1);
    EXPECT_TRUE(laid_out_in_view(bar, 1));
}

/// Renames the item as the rename dialog does and waits for the list to take it.
void rename_item(penwise::cloud_document_list_item* item, const std::wstring& name)
{
    bool renamed = false;
    // The item's own chat id is passed back, so that the update changes the name and leaves the
    // chat as it is.
    penwise::async::operation_handle handle = docs_app->documents()->update(
        item, name, item->chat_id, [&](const penwise::async::async_result<bool>& result) { renamed = result.succeeded(); });
    // A failed update leaves the flag false, so it shows up as a timeout here. This also means the
    // helper returns only after the callback has run when it succeeds.
    ASSERT_TRUE(penwise::test::wait_until([&] { return renamed; }));
}

TEST_F(document_tabs_test, renaming_an_open_cloud_document_renames_its_tab_only)
{
    const auto& items = docs_app->documents()->items();
    // The test needs two documents in the cloud list: one to rename and one whose tab must stay as
    // it is.
    ASSERT_GE(items.size(), 2U);
    penwise::cloud_document_list_item* first = items[0].get();
    penwise::cloud_document_list_item* second = items[1].get();
    // A copy, because the item's own name changes with the rename and the original is needed to
    // put it back.
    const std::wstring first_name = first->name;
    manager().open_cloud_document(first);
    manager().open_cloud_document(second);
    // Both documents are loaded before the titles are compared, so a title that changes on loading
    // cannot be taken for an effect of the rename.
    for (const auto& doc : manager().open_documents()) {
        ASSERT_NE(loaded_text(doc.get()), nullptr);
    }
    const std::vector<QString> before{QString::fromStdWString(first_name), QString::fromStdWString(second->name)};
    ASSERT_EQ(tab_titles(), before);

    rename_item(first, L"Renamed plan");
    EXPECT_EQ(tab_titles(), (std::vector<QString>{QStringLiteral("Renamed plan"), before[1]}));
    // Renaming back checks the tab a second time and restores the cloud list, which later tests
    // share.
    rename_item(first, first_name);
    EXPECT_EQ(tab_titles(), before);
}

TEST_F(document_tabs_test, loading_page_then_the_editor_page_of_a_file)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Grüße – 東京.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The mix of umlauts, a dash and Japanese characters in the name has to survive the way from
    // QString to a file system path and back to the tab's title.
    file.write("one\ntwo\n");
    file.close();
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    penwise::document* doc = manager().selected_document();
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(doc));
    ASSERT_NE(page, nullptr);
    // open_file has only started the load, and no events have been handled since, so the page must
    // still be the loading one. The call to loaded_text below is what lets the load finish.
    EXPECT_NE(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr)
        << "the spinner page shows while the file loads";
    ASSERT_NE(loaded_text(doc), nullptr);
    EXPECT_EQ(loaded_text(doc)->plain_text(), L"one\ntwo\n");
    EXPECT_EQ(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr);
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Grüße – 東京.txt")});
}

/// Writes `text` to the file `name` in `dir`; its path, or an empty one when it could not be written.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // The byte count is compared as well, so a partial write also gives an empty path. The file is
    // closed when it goes out of scope on return, so its content is on disk before the caller
    // opens it.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? path : QString();
}

/// The file's page shows its editor: it has loaded and its editor holds the text.
bool shows_editor(penwise::document* doc)
{
    // Decides by exclusion: a page whose content is neither the loading page nor the error page
    // shows an editor. It also gives false for a document whose page is of another type, such as a
    // named_document's.
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(doc));
    return page != nullptr && page->content_widget() != nullptr &&
           dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()) == nullptr &&
           dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) == nullptr;
}

/// Opens the file at `path` as File › Open does once a file is picked; the
/// document, once its page shows its editor.
penwise::document* open_and_load(const QString& path)
{
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    // The opened document is selected as soon as open_file returns, long before it has loaded, so
    // it can be picked up here and waited for.
    penwise::document* doc = manager().selected_document();
    // A load that fails ends on the error page, for which shows_editor stays false, so the caller
    // gets null after the timeout.
    return penwise::test::wait_until([&] { return shows_editor(doc); }) ? doc : nullptr;
}

// A document that finishes loading while another tab is on screen leaves the
// focus where it is: the keys typed next go into the document on screen, not
// into the hidden editor of the one that loaded behind it.
TEST_F(document_tabs_test, a_document_that_loads_behind_another_tab_leaves_it_the_focus)
{
    QTemporaryDir dir;
    ASSERT_FALSE(write_file(dir, QStringLiteral("shown.txt"), "shown").isEmpty());
    ASSERT_FALSE(write_file(dir, QStringLiteral("late.txt"), "late").isEmpty());
    QWidget* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));
    // The focus nowhere, not where an earlier test left it: a file opened from
    // the Documents list, say, leaves the list the focus.
    if (QWidget* focus = window->focusWidget()) {
        focus->clearFocus();
    }

    penwise::document* shown = open_and_load(dir.filePath(QStringLiteral("shown.txt")));
    ASSERT_NE(shown, nullptr);
    penwise::test::process_pending_events();
    QWidget* shown_page = tabs().page_of(shown);
    ASSERT_TRUE(shown_page->isAncestorOf(QApplication::focusWidget())) << "the loaded editor took no focus";

    // The second file's tab comes forward and the user goes back to the first
    // before the second has loaded.
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("late.txt"))));
    penwise::document* late = manager().selected_document();
    ASSERT_NE(late, shown);
    // Goes back to the first tab without handling events in between, so the second document is
    // still loading. The assertion after it guards this premise: if the load were already over,
    // the test would not cover a late load.
    manager().set_selected_document(shown);
    ASSERT_EQ(dynamic_cast<penwise::loadable_document*>(late)->document(), nullptr) << "loaded too early";
    ASSERT_NE(loaded_text(late), nullptr);
    // A second wait, on the page this time: loaded_text waits for the document, and the editor may
    // replace the loading page only after that.
    ASSERT_TRUE(penwise::test::wait_until([&] { return shows_editor(late); }));
    penwise::test::process_pending_events();

    // Asks the window for its focus widget, which it remembers even while it is not the active
    // window, so a hidden editor that merely claimed the window's focus is found too.
    EXPECT_FALSE(tabs().page_of(late)->isAncestorOf(window->focusWidget())) << "the hidden editor has the focus";
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("x")));
    EXPECT_FALSE(late->is_modified()) << "a key went into the hidden document";
    EXPECT_EQ(loaded_text(late)->plain_text(), L"late");
    EXPECT_TRUE(shown->is_modified());
    // The editor got its focus without a click in the text, so its caret is at the start and the x
    // comes before the word.
    EXPECT_EQ(loaded_text(shown)->plain_text(), L"xshown");
}

/// Where the keyboard focus is before the user acts.
enum class focus_start { shown_editor, chat_input, documents_list };
/// What the user does on the tab strip, or to open the other file again.
enum class tab_change {
    click_other_tab,
    click_shown_tab,
    close_shown_tab,       ///< with its close button
    close_other_tab,       ///< with its close button
    click_empty_strip,     ///< right of the tabs
    right_click_other_tab, ///< then Escape
    hold_on_other_tab,     ///< keys typed while the button is held, then released
    drag_other_tab,        ///< across the shown tab, released there
    open_other_again,      ///< File › Open of the other file
};
/// Where the keys typed afterwards go.
enum class keys_land { in_other, in_shown, in_documents_list, in_chat_input };

/// Whether the other document is current afterwards.
bool brings_other_forward(tab_change change)
{
    // The cases listed end with the other tab in front. A new kind of tab_change falls into the
    // default, so it has to be added here if it brings the other document forward.
    switch (change) {
    case tab_change::click_other_tab:
    case tab_change::close_shown_tab:
    case tab_change::hold_on_other_tab:
    case tab_change::open_other_again:
        return true;
    default:
        return false;
    }
}

// One row of the table below: where the focus starts, what the user does and where the keys must
// land. The two documents are called shown and other by which one is in front when the action
// begins, not by the order of opening.
struct focus_case {
    const char* name;
    bool other_loaded_behind; ///< the other file loaded while the shown one was in front
    focus_start start;
    tab_change change;
    keys_land lands;
};

// GoogleTest finds this by the argument's type and prints the case's name in messages; without it
// the parameter would be printed as raw bytes.
void PrintTo(const focus_case& c, std::ostream* os) { *os << c.name; }

class tab_focus : public document_tabs_test, public testing::WithParamInterface<focus_case> {};

/// The first widget of type T in `parent`; by its C++ type, since T has no
/// meta-object of its own.
template <typename T>
T* find_widget(QWidget* parent)
{
    // The search goes through the whole tree below the parent, hidden widgets included, but leaves
    // out the parent itself. Callers that need a visible widget have to check that themselves.
    for (QWidget* widget : parent->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget)) {
            return found;
        }
    }
    return nullptr;
}

using penwise::test::mouse_act;
using penwise::test::mouse_on;

/// A left click at the centre of `widget`, as the window system delivers it.
bool click_on(QWidget* widget) { return mouse_on(widget, mouse_act::click); }

/// The tab of `doc`.
penwise::ui::document_tab_widget* tab_of(penwise::document* doc)
{
    const auto& docs = tabs().documents();
    // Relies on the widget's documents and the bar's tabs having the same order. For a document
    // that is not in the list the index equals the number of documents, one past the last tab.
    const auto index = std::find(docs.begin(), docs.end(), doc) - docs.begin();
    return tabs().tab_bar()->tab(static_cast<int>(index));
}

/// The title of `doc`'s tab, where a click chooses it.
QWidget* title_of_tab(penwise::document* doc)
{
    penwise::ui::document_tab_widget* tab = tab_of(doc);
    return tab == nullptr ? nullptr : tab->findChild<QLabel*>();
}

/// The chat input's text field of the main window.
QPlainTextEdit* chat_field()
{
    auto* chat = find_widget<penwise::ui::chat_input_widget>(docs_app->window());
    return chat == nullptr ? nullptr : chat->field();
}

/// The text editor in `doc`'s page.
QAbstractScrollArea* editor_of(penwise::document* doc)
{
    auto* view = find_widget<penwise::ui::text_document_view>(tabs().page_of(doc));
    // The view hands its focus on to an inner editor. That inner widget is what
    // QApplication::focusWidget() reports, so it is the one to compare with and to click.
    return view == nullptr ? nullptr : dynamic_cast<QAbstractScrollArea*>(view->focusProxy());
}

/// Puts the keyboard focus where the user starts: a click below the text of
/// `shown`'s editor (the caret goes to the text's end), a click into the chat
/// input, or the Documents list.
void start_focus_in(focus_start start, penwise::document* shown)
{
    QMainWindow* window = docs_app->window();
    switch (start) {
    case focus_start::shown_editor: {
        QAbstractScrollArea* editor = editor_of(shown);
        ASSERT_NE(editor, nullptr);
        // Mouse events of a scroll area arrive at its viewport, while the focus belongs to the
        // area itself. Hence the click goes to one widget and the check below names the other. The
        // test files hold one short line, so the centre of the viewport lies below the text.
        ASSERT_TRUE(click_on(editor->viewport()));
        ASSERT_EQ(QApplication::focusWidget(), editor);
        break;
    }
    case focus_start::chat_input:
        ASSERT_TRUE(chat_field()->isVisible());
        ASSERT_TRUE(click_on(chat_field()->viewport()));
        ASSERT_EQ(QApplication::focusWidget(), chat_field());
        break;
    case focus_start::documents_list: {
        auto* list = find_widget<penwise::ui::cloud_document_list_view>(window);
        ASSERT_TRUE(list->isVisible());
        // The list gets the focus directly and not by a click, so no row is pressed on the way and
        // no document is opened by it.
        list->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), list);
        break;
    }
    }
}

// A tab the user clicks gives its editor the keyboard focus, wherever the focus
// was; a press on the strip that chooses no tab (a close button, the empty
// strip, a right click, a drag, a press still held) leaves the focus where it
// was, and a page that comes forward by itself (the current tab closed) takes
// it only from the page it replaces; a file the user opens again takes it.
// Real presses and keys; the documents' texts tell where the keys went.
TEST_P(tab_focus, keys_typed_after_the_change_go_where_the_user_looks)
{
    const focus_case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_FALSE(write_file(dir, QStringLiteral("one.txt"), "one").isEmpty());
    ASSERT_FALSE(write_file(dir, QStringLiteral("two.txt"), "two").isEmpty());
    QMainWindow* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));

    penwise::document* one = open_and_load(dir.filePath(QStringLiteral("one.txt")));
    ASSERT_NE(one, nullptr);
    // The second file is opened without waiting, so that the case can decide which tab is in front
    // while it loads.
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("two.txt"))));
    penwise::document* two = manager().selected_document();
    ASSERT_NE(two, one);
    // With the flag set, the first file goes to the front before any event is handled: one is
    // shown and two, still loading, is the other. Without it two stays in front and one is the
    // other document.
    if (c.other_loaded_behind) {
        manager().set_selected_document(one);
    }
    ASSERT_TRUE(penwise::test::wait_until([&] { return shows_editor(two); }));
    penwise::test::process_pending_events();
    penwise::document* shown = manager().selected_document();
    penwise::document* other = shown == one ? two : one;
    // Taken before the action, so the check at the end can tell typed text from the file's own. It
    // is a copy: the models may be gone by then, as one of the documents is closed in two of the
    // actions.
    const std::wstring shown_text = loaded_text(shown)->plain_text();
    const std::wstring other_text = loaded_text(other)->plain_text();

    QPlainTextEdit* chat = chat_field();
    ASSERT_NE(chat, nullptr);
    chat->clear();
    auto* list = find_widget<penwise::ui::cloud_document_list_view>(window);
    ASSERT_NE(list, nullptr);
    // The assertions inside the helper leave only the helper. This wrapper makes a failure there
    // end the test, which would otherwise type into the wrong place.
    ASSERT_NO_FATAL_FAILURE(start_focus_in(c.start, shown));

    // Remembers which document was closed. It is used for comparisons only, because the document
    // it points to no longer exists after the click.
    penwise::document* closed = nullptr;
    QWidget* strip = tabs().tab_bar()->scroll_area()->viewport();
    switch (c.change) {
    case tab_change::click_other_tab:
        ASSERT_TRUE(click_on(title_of_tab(other)));
        break;
    case tab_change::click_shown_tab:
        ASSERT_TRUE(click_on(title_of_tab(shown)));
        break;
    case tab_change::close_shown_tab:
    case tab_change::close_other_tab:
        closed = c.change == tab_change::close_shown_tab ? shown : other;
        ASSERT_TRUE(click_on(tab_of(closed)->close_button()));
        penwise::test::process_pending_events();
        // The documents are unmodified, so the close button closes the tab without a question.
        ASSERT_EQ(manager().open_documents().size(), 1U);
        break;
    case tab_change::click_empty_strip: {
        // A point 4 px from the right edge of the strip. The assertion below translates it into
        // the tab container's coordinates and confirms that no tab lies there, so the case fails
        // clearly if the tabs ever fill the row.
        const QPoint beyond(strip->width() - 4, strip->height() / 2);
        ASSERT_EQ(tabs().tab_bar()->tab_index_at(tabs().tab_bar()->tab_container()->mapFrom(strip, beyond)), -1);
        ASSERT_TRUE(mouse_on(strip, mouse_act::click, Qt::LeftButton, beyond));
        break;
    }
    case tab_change::right_click_other_tab: {
        ASSERT_TRUE(mouse_on(title_of_tab(other), mouse_act::click, Qt::RightButton));
        // If the right click opened a menu, Escape goes to that popup; otherwise it goes to the
        // widget with the focus. Either way the strip must be free of a popup before the keys are
        // typed.
        QWidget* escaped = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget()
                                                                         : QApplication::focusWidget();
        ASSERT_TRUE(penwise::test::key_click(escaped, QKeyCombination(Qt::Key_Escape)));
        break;
    }
    case tab_change::hold_on_other_tab:
        ASSERT_TRUE(mouse_on(title_of_tab(other), mouse_act::press));
        // The press alone must not change the tab: these keys still belong to the shown document.
        // The release makes the other tab current, and the word typed later goes there, so the two
        // texts tell the two moments apart.
        ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("held")));
        ASSERT_TRUE(mouse_on(title_of_tab(other), mouse_act::release));
        break;
    case tab_change::drag_other_tab: {
        QWidget* from = title_of_tab(other);
        const QPoint start = from->rect().center();
        ASSERT_TRUE(mouse_on(from, mouse_act::press, Qt::LeftButton, start));
        // Qt's start distance is the threshold for a drag. Going 2 px beyond it, 12 px for a
        // distance of 10, makes this a drag and not a shaky click.
        ASSERT_TRUE(mouse_on(from, mouse_act::move, Qt::LeftButton,
                             start + QPoint(QApplication::startDragDistance() + 2, 0)));
        // Confirms that the bar itself took the movement as a drag of the other tab. Without this
        // check a plain click could be mistaken for one.
        ASSERT_EQ(tabs().tab_bar()->drag_index(), tab_of(other) == tabs().tab_bar()->tab(0) ? 0 : 1)
            << "the drag has begun";
        QWidget* onto = title_of_tab(shown);
        ASSERT_TRUE(mouse_on(onto, mouse_act::move));
        ASSERT_TRUE(mouse_on(onto, mouse_act::release));
        ASSERT_EQ(tabs().tab_bar()->drag_index(), -1);
        ASSERT_EQ(tabs().documents(), (std::vector<penwise::document*>{other, shown})) << "the tabs swapped";
        break;
    }
    case tab_change::open_other_again:
        // The same path as before, so an existing document has to come forward. Two new documents
        // are not expected: the check of the selected document below compares with the pointer
        // from the first opening.
        docs_app->open_file(penwise::ui::path_from_qstring(
            dir.filePath(other == one ? QStringLiteral("one.txt") : QStringLiteral("two.txt"))));
        break;
    }
    penwise::test::process_pending_events();
    ASSERT_EQ(manager().selected_document(), brings_other_forward(c.change) ? other : shown);

    // The result is checked only where a document should get the word. The list and the chat input
    // are checked by the focus widget below.
    const bool typed = penwise::test::type_to_focus(QStringLiteral("word"));
    penwise::document* typed_into = c.lands == keys_land::in_shown   ? shown
                                    : c.lands == keys_land::in_other ? other
                                                                     : nullptr;
    if (typed_into != nullptr) {
        EXPECT_TRUE(typed) << "no widget has the focus";
        EXPECT_EQ(manager().selected_document(), typed_into);
    } else if (c.lands == keys_land::in_chat_input) {
        EXPECT_EQ(QApplication::focusWidget(), chat);
    } else {
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
    EXPECT_EQ(chat->toPlainText(), c.lands == keys_land::in_chat_input ? QStringLiteral("word") : QString());
    // The shown editor was clicked below its text, so its caret is at the end;
    // the other's caret is at the start.
    const bool shown_caret_at_end = c.start == focus_start::shown_editor;
    // Text that was typed during the press. It is empty in the other cases, so the same formula
    // serves the whole table.
    const std::wstring held = c.change == tab_change::hold_on_other_tab ? L"held" : L"";
    const std::wstring into_shown = held + (typed_into == shown ? L"word" : L"");
    const std::wstring into_other = typed_into == other ? L"word" : L"";
    // A closed document is skipped, since its pointer must not be used any more. For the other one
    // the expected text depends on the caret: with two shown and clicked, keys held during a press
    // give "twoheld", while a document that was not clicked gets the word in front, as in
    // "wordone".
    if (shown != closed) {
        EXPECT_EQ(loaded_text(shown)->plain_text(), shown_caret_at_end ? shown_text + into_shown : into_shown + shown_text)
            << "the document shown before";
    }
    if (other != closed) {
        EXPECT_EQ(loaded_text(other)->plain_text(), into_other + other_text) << "the other document";
    }
    // The chat input belongs to the main window and outlives this test, so the word must not stay
    // in it.
    chat->clear();
}

// The second case is the one with other_loaded_behind set, so there the click leads to an editor
// that was created while its tab was hidden. Several actions appear twice, once from the editor
// and once from the chat input, because closing the current tab, for example, moves the focus in
// the first case and must not in the second.
INSTANTIATE_TEST_SUITE_P(
    cases, tab_focus,
    testing::Values(
        focus_case{"click_other_tab_from_the_editor", false, focus_start::shown_editor, tab_change::click_other_tab,
                   keys_land::in_other},
        focus_case{"click_tab_of_a_file_loaded_behind", true, focus_start::shown_editor,
                   tab_change::click_other_tab, keys_land::in_other},
        focus_case{"click_other_tab_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::click_other_tab, keys_land::in_other},
        focus_case{"click_current_tab_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::click_shown_tab, keys_land::in_shown},
        focus_case{"close_current_tab_from_its_editor", false, focus_start::shown_editor,
                   tab_change::close_shown_tab, keys_land::in_other},
        focus_case{"close_current_tab_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::close_shown_tab, keys_land::in_chat_input},
        focus_case{"close_other_tab_from_the_editor", false, focus_start::shown_editor, tab_change::close_other_tab,
                   keys_land::in_shown},
        focus_case{"close_other_tab_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::close_other_tab, keys_land::in_chat_input},
        focus_case{"click_empty_strip_from_the_editor", false, focus_start::shown_editor,
                   tab_change::click_empty_strip, keys_land::in_shown},
        focus_case{"click_empty_strip_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::click_empty_strip, keys_land::in_chat_input},
        focus_case{"click_empty_strip_from_the_documents_list", false, focus_start::documents_list,
                   tab_change::click_empty_strip, keys_land::in_documents_list},
        focus_case{"right_click_other_tab_then_escape_from_the_editor", false, focus_start::shown_editor,
                   tab_change::right_click_other_tab, keys_land::in_shown},
        focus_case{"keys_while_pressing_other_tab_stay_then_follow_it", false, focus_start::shown_editor,
                   tab_change::hold_on_other_tab, keys_land::in_other},
        focus_case{"drag_other_tab_from_the_editor", false, focus_start::shown_editor, tab_change::drag_other_tab,
                   keys_land::in_shown},
        focus_case{"open_other_again_from_the_editor", false, focus_start::shown_editor,
                   tab_change::open_other_again, keys_land::in_other},
        focus_case{"open_other_again_from_the_documents_list", false, focus_start::documents_list,
                   tab_change::open_other_again, keys_land::in_other},
        focus_case{"open_other_again_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::open_other_again, keys_land::in_other}),
    penwise::test::case_name());

// The current tab closed with its close button while its document still
// loads, the keys on its loading page: the page that comes forward takes them.
TEST_F(document_tabs_test, closing_a_loading_tab_gives_the_keys_to_the_page_that_comes_forward)
{
    QTemporaryDir dir;
    ASSERT_TRUE(penwise::test::activate(docs_app->window()));
    penwise::document* one = open_and_load(write_file(dir, QStringLiteral("one.txt"), "one"));
    ASSERT_NE(one, nullptr);
    penwise::document* loading = nullptr;
    manager().add_document([&] {
        // Never loads.
        auto doc = std::make_unique<penwise::loadable_document>(L"loading.txt", *docs_app);
        loading = doc.get();
        return doc;
    });
    ASSERT_EQ(manager().selected_document(), loading);
    // Adding a document through the manager is not the user's way of opening one, so the focus is
    // requested separately. The loading page has no editor, so the page itself holds the focus, as
    // the assertion below confirms.
    docs_app->focus_selected_document(); // as File › Open gives it
    penwise::test::process_pending_events();
    ASSERT_EQ(QApplication::focusWidget(), tabs().page_of(loading));

    ASSERT_TRUE(click_on(tab_of(loading)->close_button()));
    penwise::test::process_pending_events();
    ASSERT_EQ(manager().open_documents().size(), 1U);
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word")));
    // The first document's editor was not clicked, so its caret is at the start and the word comes
    // before the text.
    EXPECT_EQ(loaded_text(one)->plain_text(), L"wordone");
}

/// How the user opens a document.
enum class opening {
    file,                     ///< File › Open of a file not open yet
    recent_file_open_already, ///< File › Open Recent of a file open in another tab
    new_document,             ///< File › New
    cloud_row,                ///< a double click on a Documents row
    cloud_row_open_already,   ///< the same, its document open in another tab
};

struct open_case {
    const char* name;
    focus_start start;
    opening how;
};

void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

class opened_document_focus : public document_tabs_test, public testing::WithParamInterface<open_case> {};

/// Removes a cloud document the test made, whatever fails before.
struct removed_at_end {
    penwise::cloud_document_list_item* item = nullptr;
    removed_at_end() = default;
    // Not copyable, because two copies would delete the same cloud document twice.
    removed_at_end(const removed_at_end&) = delete;
    removed_at_end& operator=(const removed_at_end&) = delete;
    ~removed_at_end()
    {
        if (item == nullptr) {
            return;
        }
        // Runs before the fixture's TearDown, so the item's document may still be open. It is
        // closed first and the item deleted afterwards.
        penwise::test::close_all_documents();
        bool done = false;
        penwise::async::operation_handle handle =
            docs_app->documents()->delete_document(item, [&](const auto&) { done = true; });
        penwise::test::wait_until([&] { return done; });
    }
};

/// A new cloud document holding `text`, listed.
penwise::cloud_document_list_item* create_cloud_document(const std::wstring& name, const std::string& text)
{
    std::vector<std::byte> content(text.size());
    // std::byte has no implicit conversion from char, so the characters are converted one by one.
    std::transform(text.begin(), text.end(), content.begin(), [](char c) { return static_cast<std::byte>(c); });
    penwise::cloud_document_list_item* item = nullptr;
    bool done = false;
    penwise::async::operation_handle handle = docs_app->documents()->create(name, content, [&](const auto& result) {
        // A failed creation has no value and gives null, and so does a timeout, so callers have
        // one thing to check.
        item = result.value.value_or(nullptr);
        done = true;
    });
    penwise::test::wait_until([&] { return done; });
    return item;
}

/// The "Open Recent" entry of `path`.
QAction* recent_entry(const QString& path)
{
    for (QMenu* menu : docs_app->window()->findChildren<QMenu*>()) {
        if (menu->title() != QStringLiteral("Open Recent")) {
            continue;
        }
        // Entries are told apart by their status tip, which has to equal the full path. The title
        // of the menu must match exactly.
        for (QAction* entry : menu->actions()) {
            if (entry->statusTip() == path) {
                return entry;
            }
        }
    }
    return nullptr;
}

// A document the user opens takes the keys wherever they were: a file picked
// in File › Open or Open Recent, open already or not, a new one, and a cloud
// document opened by a double click on its Documents row, open already or not.
TEST_P(opened_document_focus, the_keys_typed_next_go_into_it)
{
    const open_case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_FALSE(write_file(dir, QStringLiteral("one.txt"), "one").isEmpty());
    ASSERT_FALSE(write_file(dir, QStringLiteral("two.txt"), "two").isEmpty());
    QMainWindow* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));
    removed_at_end cloud;
    const bool from_cloud = c.how == opening::cloud_row || c.how == opening::cloud_row_open_already;
    if (from_cloud) {
        cloud.item = create_cloud_document(L"Focus of an opened document", "cloud");
        ASSERT_NE(cloud.item, nullptr);
    }
    penwise::document* opened_before = nullptr;
    // In the cases where the document is already open, it is opened and loaded first, and two.txt
    // afterwards. Opening it again must therefore switch tabs, and the pointer kept here shows
    // whether the same document came back.
    if (c.how == opening::recent_file_open_already) {
        opened_before = open_and_load(dir.filePath(QStringLiteral("one.txt")));
    } else if (c.how == opening::cloud_row_open_already) {
        manager().open_cloud_document(cloud.item);
        opened_before = manager().selected_document();
        ASSERT_TRUE(penwise::test::wait_until([&] { return shows_editor(opened_before); }));
    }
    penwise::document* shown = open_and_load(dir.filePath(QStringLiteral("two.txt")));
    ASSERT_NE(shown, nullptr);
    penwise::test::process_pending_events();
    QPlainTextEdit* chat = chat_field();
    ASSERT_NE(chat, nullptr);
    chat->clear();
    ASSERT_NO_FATAL_FAILURE(start_focus_in(c.start, shown));

    // The content expected after the word. It stays empty for a new document, whose text is then
    // just the word.
    std::wstring text_before;
    switch (c.how) {
    case opening::file:
        docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("one.txt"))));
        text_before = L"one";
        break;
    case opening::recent_file_open_already: {
        QAction* entry = recent_entry(dir.filePath(QStringLiteral("one.txt")));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(penwise::test::run_from_loop(entry, [entry] { entry->trigger(); }));
        text_before = L"one";
        break;
    }
    case opening::new_document:
        docs_app->new_document();
        break;
    case opening::cloud_row:
    case opening::cloud_row_open_already: {
        auto* list = find_widget<penwise::ui::cloud_document_list_view>(window);
        ASSERT_NE(list, nullptr);
        // The row is looked up by the item, since the position of a new document in the list is up
        // to the model.
        const int row = list->list_model()->row_for_document_ptr(cloud.item);
        ASSERT_GE(row, 0);
        const QModelIndex index = list->list_model()->index(row, 0);
        // Scrolling comes first: visualRect gives viewport coordinates, and a row out of view
        // would have no point to click.
        list->scrollTo(index);
        // On the name, away from the row's icons.
        const QPoint on_name = list->visualRect(index).center() - QPoint(list->visualRect(index).width() / 4, 0);
        // The point is a quarter of the row's width left of the centre. In a row 200 px wide
        // starting at 0 the centre is 99, so the click lands at 49.
        ASSERT_TRUE(mouse_on(list->viewport(), mouse_act::double_click, Qt::LeftButton, on_name));
        text_before = L"cloud";
        break;
    }
    }
    penwise::document* opened = manager().selected_document();
    ASSERT_NE(opened, shown) << "nothing opened";
    if (opened_before != nullptr) {
        EXPECT_EQ(opened, opened_before) << "the open document's tab comes forward";
    }

    // Typed before the test waits for the load, because a user does not wait either. In the cases
    // that open a document anew, the keys reach a page without an editor and must come out in the
    // text later.
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word"))) << "no widget has the focus";
    // Keys typed while it loads reach it once it has.
    ASSERT_NE(loaded_text(opened), nullptr);
    // The text is polled, because the keys may be delivered after the model is there. The word has
    // to stand in front of the loaded content: "wordone" for the file, and "word" alone for a new
    // document.
    EXPECT_TRUE(penwise::test::wait_until([&] { return loaded_text(opened)->plain_text() == L"word" + text_before; }))
        << "the opened document holds \"" << QString::fromStdWString(loaded_text(opened)->plain_text()).toStdString()
        << "\"";
    // The document that was in front before must not have received a single key.
    EXPECT_EQ(loaded_text(shown)->plain_text(), L"two");
    EXPECT_EQ(chat->toPlainText(), QString());
}

// The open_already cases switch to an existing tab, and the other ones wait for a load, except
// that a new document has no content of its own. The case from the editor covers the focus moving
// from one document to another.
INSTANTIATE_TEST_SUITE_P(
    cases, opened_document_focus,
    testing::Values(open_case{"file_from_the_chat_input", focus_start::chat_input, opening::file},
                    open_case{"file_from_the_documents_list", focus_start::documents_list, opening::file},
                    open_case{"recent_file_open_already_from_the_chat_input", focus_start::chat_input,
                              opening::recent_file_open_already},
                    open_case{"recent_file_open_already_from_the_documents_list", focus_start::documents_list,
                              opening::recent_file_open_already},
                    open_case{"new_document_from_the_chat_input", focus_start::chat_input, opening::new_document},
                    open_case{"cloud_row_from_the_editor", focus_start::shown_editor, opening::cloud_row},
                    open_case{"cloud_row_open_already_from_the_chat_input", focus_start::chat_input,
                              opening::cloud_row_open_already}),
    penwise::test::case_name());

/// What a row's icon in the Documents list opens, and the user's answer.
enum class icon_answer { download_cancelled, download_saved, delete_refused, delete_confirmed };

struct icon_case {
    const char* name;
    icon_answer answer;
};

void PrintTo(const icon_case& c, std::ostream* os) { *os << c.name; }

class list_icon_focus : public document_tabs_test, public testing::WithParamInterface<icon_case> {};

/// The save dialog of a download on show, or null.
QFileDialog* visible_save_dialog()
{
    // Goes through all widgets and not only the top-level ones, so a dialog that is a child of
    // another widget is found as well. The accept mode keeps an open dialog from being taken for
    // the download's.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->acceptMode() == QFileDialog::AcceptSave) {
            return dialog;
        }
    }
    return nullptr;
}

/// Whether the session's cloud list holds `item`.
bool listed(const penwise::cloud_document_list_item* item)
{
    const auto& items = docs_app->documents()->items();
    // Compares addresses and does not read the item, so it may be asked about one that has already
    // been deleted.
    return std::any_of(items.begin(), items.end(), [item](const auto& listed) { return listed.get() == item; });
}

// A press on a row's download or delete icon in the Documents list is a
// button's press: the list takes no keyboard focus from it, and once its
// dialog is answered the keys go back to the editor that had them.
TEST_P(list_icon_focus, leaves_the_keys_to_the_editor)
{
    const icon_answer answer = GetParam().answer;
    QTemporaryDir dir;
    ASSERT_FALSE(write_file(dir, QStringLiteral("one.txt"), "one").isEmpty());
    QMainWindow* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));
    removed_at_end cloud;
    cloud.item = create_cloud_document(L"Icons of a row", "row");
    ASSERT_NE(cloud.item, nullptr);
    penwise::document* shown = open_and_load(dir.filePath(QStringLiteral("one.txt")));
    ASSERT_NE(shown, nullptr);
    penwise::test::process_pending_events();
    // The click puts the caret at the end of the text, which is why the word is expected after the
    // content at the end of the test.
    ASSERT_NO_FATAL_FAILURE(start_focus_in(focus_start::shown_editor, shown));
    QAbstractScrollArea* editor = editor_of(shown);

    auto* list = find_widget<penwise::ui::cloud_document_list_view>(window);
    ASSERT_NE(list, nullptr);
    const int row = list->list_model()->row_for_document_ptr(cloud.item);
    ASSERT_GE(row, 0);
    const QModelIndex index = list->list_model()->index(row, 0);
    list->scrollTo(index);
    const bool download = answer == icon_answer::download_cancelled || answer == icon_answer::download_saved;
    const QRect rect = list->visualRect(index);
    // The delegate computes the icon's place from the row's rectangle, so the click follows the
    // layout of the row and no pixel positions are repeated here.
    const QPoint icon = (download ? penwise::ui::document_list_delegate::download_box(rect)
                                  : penwise::ui::document_list_delegate::delete_box(rect))
                            .center();
    // The pointer comes to the icon, then clicks it.
    ASSERT_TRUE(mouse_on(list->viewport(), mouse_act::move, Qt::LeftButton, icon));
    ASSERT_TRUE(mouse_on(list->viewport(), mouse_act::click, Qt::LeftButton, icon));
    // The window's own focus widget is asked for, because a dialog may already be up and hold the
    // application's focus.
    EXPECT_EQ(window->focusWidget(), editor) << "the press gave the list the focus";
    EXPECT_EQ(list->currentIndex(), index) << "the row is current, as after any press on it";

    const QString saved = dir.filePath(QStringLiteral("row.txt"));
    if (download) {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(penwise::test::wait_until([&] { return (dialog = visible_save_dialog()) != nullptr; }));
        if (answer == icon_answer::download_saved) {
            // Becomes null when the dialog is destroyed. Waiting for that, and not just for the
            // dialog to be hidden, makes sure the download's code has finished with it.
            const QPointer<QFileDialog> alive(dialog);
            ASSERT_TRUE(penwise::test::run_from_loop(dialog, [dialog, saved] {
                // This is the object name of the name field in Qt's own file dialog; a native
                // dialog of the platform has no such child. The assertion leaves only the lambda,
                // and the wait below then fails because the dialog stays open.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(saved);
                // accept() is protected in QFileDialog but public in QDialog. As it is virtual,
                // the call through the base class still runs the file dialog's own version.
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as its Save button does
            }));
            ASSERT_TRUE(penwise::test::wait_until([&] { return alive.isNull(); }));
            EXPECT_EQ(penwise::test::read_file(saved), QByteArray("row"));
        } else {
            ASSERT_TRUE(penwise::test::end_dialog(dialog, QDialog::Rejected));
        }
    } else {
        QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Remove document"));
        ASSERT_NE(box, nullptr);
        const bool yes = answer == icon_answer::delete_confirmed;
        ASSERT_TRUE(penwise::test::answer(box, yes ? QMessageBox::Yes : QMessageBox::No));
        if (yes) {
            ASSERT_TRUE(penwise::test::wait_until([&] { return !listed(cloud.item); }));
            // The item has been deleted, so the pointer is cleared; the destructor of
            // removed_at_end would otherwise ask for the deletion of an item that no longer
            // exists.
            cloud.item = nullptr;
        }
    }
    penwise::test::process_pending_events();
    EXPECT_EQ(window->focusWidget(), editor) << "after the dialog";
    // As a window manager does once the dialog has gone.
    ASSERT_TRUE(penwise::test::activate(window));
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word")));
    // The word follows the file's text, so the editor kept its caret as well as the focus.
    EXPECT_EQ(loaded_text(shown)->plain_text(), L"oneword");
}

INSTANTIATE_TEST_SUITE_P(cases, list_icon_focus,
                         testing::Values(icon_case{"download_cancelled", icon_answer::download_cancelled},
                                         icon_case{"download_saved", icon_answer::download_saved},
                                         icon_case{"delete_refused", icon_answer::delete_refused},
                                         icon_case{"delete_confirmed", icon_answer::delete_confirmed}),
                         penwise::test::case_name());

/// A file open and loaded, its chat ready, and the keyboard focus in the chat input.
penwise::document* open_with_focus_in_the_chat(const QTemporaryDir& dir)
{
    // Each step can fail, and null is the one answer for all of them, so a test has a single check
    // to make.
    const QString path = write_file(dir, QStringLiteral("chat.txt"), "text");
    if (path.isEmpty() || !penwise::test::activate(docs_app->window())) {
        return nullptr;
    }
    penwise::document* doc = open_and_load(path);
    // The file being loaded is not enough: the chat field is enabled separately, and a click on a
    // disabled field would not give it the focus.
    if (doc == nullptr || !penwise::test::wait_until([] { return chat_field()->isEnabled(); })) {
        return nullptr;
    }
    chat_field()->clear();
    return click_on(chat_field()->viewport()) && QApplication::focusWidget() == chat_field() ? doc : nullptr;
}

// Shift+Tab from the chat input does not land in the chat's log, which shows
// no caret and where a word typed would vanish, but in the editor before it; a
// click on the log still gives it the focus, for selecting and copying.
TEST_F(document_tabs_test, the_chat_log_takes_the_focus_from_a_click_only)
{
    QTemporaryDir dir;
    penwise::document* doc = open_with_focus_in_the_chat(dir);
    ASSERT_NE(doc, nullptr);
    auto* log = find_widget<penwise::ui::chat_message_log_widget>(docs_app->window());
    ASSERT_NE(log, nullptr);
    // Qt reports Shift+Tab as the key Backtab with the Shift modifier, not as Tab.
    ASSERT_TRUE(penwise::test::key_click(chat_field(), QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab)));
    EXPECT_NE(QApplication::focusWidget(), log);
    EXPECT_EQ(QApplication::focusWidget(), editor_of(doc));
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word")));
    // The editor has not been clicked, so its caret is still at the start.
    EXPECT_EQ(loaded_text(doc)->plain_text(), L"wordtext") << "the word went nowhere";

    ASSERT_TRUE(click_on(log->viewport()));
    EXPECT_EQ(QApplication::focusWidget(), log);
}

struct delete_chat_case {
    const char* name;
    QMessageBox::StandardButton answer;
};

void PrintTo(const delete_chat_case& c, std::ostream* os) { *os << c.name; }

class delete_chat_focus : public document_tabs_test, public testing::WithParamInterface<delete_chat_case> {};

/// The button on screen that triggers the action named `text`.
QToolButton* button_of(const QString& text)
{
    // Found by the action it triggers, since a tool button need not show any text itself. Hidden
    // buttons are skipped because a click has to reach the one on screen.
    for (QToolButton* button : docs_app->window()->findChildren<QToolButton*>()) {
        if (button->isVisible() && button->defaultAction() != nullptr && button->defaultAction()->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// "Delete chat" asked for from the chat input: whatever the answer, the chat
// input has the keys afterwards, once the new chat has started too.
TEST_P(delete_chat_focus, leaves_the_keys_in_the_chat_input)
{
    QTemporaryDir dir;
    ASSERT_NE(open_with_focus_in_the_chat(dir), nullptr);
    auto* input = find_widget<penwise::ui::chat_input_widget>(docs_app->window());
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(click_on(button_of(QStringLiteral("Delete chat"))));
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Delete chat"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(penwise::test::answer(box, GetParam().answer));
    // With No the input is expected to be usable already, and the wait ends at once. With Yes it
    // ends when a chat can take text again, so the keys below are typed into the new chat.
    ASSERT_TRUE(penwise::test::wait_until([&] { return input->isEnabled(); })) << "no new chat";
    penwise::test::process_pending_events();
    // As a window manager does once the question has gone.
    ASSERT_TRUE(penwise::test::activate(docs_app->window()));
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word")));
    EXPECT_EQ(chat_field()->toPlainText(), QStringLiteral("word"));
    // Leaves the shared chat input empty for the tests that follow.
    chat_field()->clear();
}

INSTANTIATE_TEST_SUITE_P(cases, delete_chat_focus,
                         testing::Values(delete_chat_case{"yes", QMessageBox::Yes},
                                         delete_chat_case{"no", QMessageBox::No}),
                         penwise::test::case_name());

TEST_F(document_tabs_test, a_failed_load_shows_the_error_page_with_the_message)
{
    QTemporaryDir dir;
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("fehlt – 東京.txt"))));
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    std::wstring message;
    // Connected after open_file but before any event is handled, so the failure cannot have been
    // reported yet. The scoped connection ends with the test body, so the lambda does not outlive
    // the string it writes to.
    boost::signals2::scoped_connection connection = loadable->load_failed.connect([&](const std::wstring& text) { message = text; });
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(loadable));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] {
        return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr;
    }));
    const QList<QLabel*> labels = page->content_widget()->findChildren<QLabel*>();
    bool title_found = false;
    bool message_found = false;
    for (const QLabel* label : labels) {
        // The flags are accumulated over the labels, as the title and the message sit in different
        // ones and their order does not matter.
        title_found = title_found || label->text() == QStringLiteral("Failed to load document");
        // The message counts as found only if its label also wraps and lets the user select the
        // text with the mouse.
        message_found = message_found || (label->text() == QString::fromStdWString(message) && label->wordWrap() &&
                                          (label->textInteractionFlags() & Qt::TextSelectableByMouse));
    }
    // Keeps the comparison above from passing with an empty message. The escapes spell the dash
    // and the two Japanese characters of the name, and the slash in front shows that the message
    // holds a path.
    EXPECT_NE(message.find(L"/fehlt \u2013 \u6771\u4eac.txt"), std::wstring::npos) << "the message names the file";
    EXPECT_TRUE(title_found);
    EXPECT_TRUE(message_found);
}

struct long_text_case {
    const char* name;
    bool error_page;
    QString text; // the document's name, or the error message
};

void PrintTo(const long_text_case& c, std::ostream* os) { *os << c.name; }

// The pages are built directly, with no document or tab behind them, so the plain GoogleTest base
// is enough and there is nothing to close.
class page_with_long_text : public testing::TestWithParam<long_text_case> {};

// A name or message of 500 characters neither widens its page (and with it the
// window) nor loses any of its text.
TEST_P(page_with_long_text, keeps_a_small_minimum_width_and_the_whole_text)
{
    const long_text_case& c = GetParam();
    std::unique_ptr<QWidget> page;
    QString expected;
    if (c.error_page) {
        page = std::make_unique<penwise::ui::loadable_document_widget_error>(c.text.toStdWString(), nullptr);
        expected = c.text;
    } else {
        page = std::make_unique<penwise::ui::loadable_document_widget_placeholder>(c.text.toStdWString(), nullptr);
        expected = QStringLiteral("Loading document ") + c.text + QStringLiteral("...");
    }
    // A page's minimum width passes on to the window that holds it, so a label that asked for the
    // width of its whole text would force the window wider.
    EXPECT_LT(page->minimumSizeHint().width(), 500) << "about the width of the error page's title";
    page->resize(600, 400);
    page->show();
    penwise::test::process_pending_events();
    EXPECT_EQ(page->width(), 600);
    bool found = false;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // Looks at the label's text and not at what is painted, so a shortened display is fine as
        // long as the whole text is kept.
        if (label->text() == expected) {
            found = true;
            EXPECT_LE(label->geometry().right(), page->width()) << "the label lies inside its page";
        }
    }
    EXPECT_TRUE(found) << "a label holds the whole text";
}

// Two kinds of text matter: 500 equal letters offer no space to break a line at, while the
// repeated phrases, 30 times 17 and 30 times 19 characters, can wrap and would grow in height
// instead.
INSTANTIATE_TEST_SUITE_P(
    cases, page_with_long_text,
    testing::Values(long_text_case{"loading_one_long_word", false, QString(500, QLatin1Char('n'))},
                    long_text_case{"loading_many_words", false, QStringLiteral("Quarterly report ").repeated(30)},
                    long_text_case{"error_with_one_long_word", true,
                                   QStringLiteral("Failed to load document content: Can't open file \"/") +
                                       QString(500, QLatin1Char('d')) + QStringLiteral("\"")},
                    long_text_case{"error_with_many_words", true, QStringLiteral("Could not be read. ").repeated(30)}),
    penwise::test::case_name());

struct loading_line_case {
    const char* name;
    QString document_name;
    int width; ///< of the loading page; 0: that of a document's page in the window at its default size
    int lines;
    bool elided;
};

void PrintTo(const loading_line_case& c, std::ostream* os) { *os << c.name; }

// A case with width 0 opens a document in the main window to measure its page, so documents are
// closed afterwards.
struct loading_line : testing::TestWithParam<loading_line_case> {
    void TearDown() override { penwise::test::close_all_documents(); }
};

// The loading page's line on a page too narrow for it: the name is elided in
// the middle, the words and the share stay whole (the words on a line of their
// own when one line leaves the name no room), and every line fits its label.
TEST_P(loading_line, elides_the_name_and_keeps_the_words_and_the_share)
{
    const loading_line_case& c = GetParam();
    int width = c.width;
    // Measures a real page at the window's default size, because the room left for it depends on
    // the panels beside it. The window's width is asserted first, since a wider window would
    // change the number of lines.
    if (width == 0) {
        QMainWindow* window = docs_app->window();
        window->resize(1000, 600);
        docs_app->new_document();
        auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
        ASSERT_NE(loadable, nullptr);
        ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
        penwise::test::process_pending_events();
        ASSERT_EQ(window->width(), 1000);
        width = tabs().page_of(loadable)->width();
    }
    penwise::ui::loadable_document_widget_placeholder page(c.document_name.toStdWString(), nullptr);
    page.resize(width, 400);
    page.show();
    page.set_progress(0.22);
    penwise::test::process_pending_events();

    const QString before = QStringLiteral("Loading document ");
    const QString after = QStringLiteral("... 22%");
    const QStringList lines = page.shown_text().split(u'\n');
    EXPECT_EQ(lines.size(), c.lines) << page.shown_text().toStdString();
    // A line break stands where a space was, so joining with spaces gives the sentence back:
    // "Loading document" and "big.txt... 22%" become "Loading document big.txt... 22%".
    const QString shown = lines.join(u' ');
    ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
    // Cuts out what lies between the fixed words. In "Loading document big.txt... 22%", 31
    // characters long, 17 come before and 7 after, which leaves the 7 of "big.txt".
    const QString name = shown.mid(before.size(), shown.size() - before.size() - after.size());
    EXPECT_FALSE(lines.back().startsWith(after)) << "the share goes with the name";
    // The elision mark is the single character U+2026, so it cannot be confused with the three
    // full stops in front of the share.
    const auto ellipsis = name.indexOf(QChar(0x2026));
    if (c.elided) {
        // Above 0 rules out both a missing mark, -1, and a name that lost its beginning. The parts
        // on either side must then be the real start and end: "big-s…le.txt" splits into "big-s"
        // and "le.txt", which fit big-sample-file.txt.
        ASSERT_GT(ellipsis, 0) << name.toStdString();
        EXPECT_LT(name.size(), c.document_name.size());
        EXPECT_TRUE(c.document_name.startsWith(name.left(ellipsis))) << name.toStdString();
        EXPECT_TRUE(c.document_name.endsWith(name.mid(ellipsis + 1))) << name.toStdString();
    } else {
        EXPECT_EQ(name, c.document_name);
    }
    const QLabel* label = nullptr;
    for (const QLabel* l : page.findChildren<QLabel*>()) {
        // The label is recognised by its full text, although it paints the shortened lines. This
        // also proves that the whole name can still be read from it.
        label = l->text() == before + c.document_name + after ? l : label;
    }
    ASSERT_NE(label, nullptr) << "the label's text keeps the whole line";
    for (const QString& line : lines) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    }
    // The label must be tall enough for its lines: two lines in a font 17 px high need at least 34
    // px.
    EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height() * static_cast<int>(lines.size()));
    EXPECT_LE(label->geometry().right(), page.width());
}

// The widths are chosen so that one, two and three lines occur, with and without elision. The
// number of lines depends on the widths of the font in use, so another font can change the
// expected values.
INSTANTIATE_TEST_SUITE_P(
    cases, loading_line,
    testing::Values(
        loading_line_case{"short_name_at_the_default_width", QStringLiteral("big.txt"), 0, 2, false},
        loading_line_case{"longer_name_at_the_default_width", QStringLiteral("big-sample-file.txt"), 0, 2, true},
        loading_line_case{"long_name_on_one_line", QStringLiteral("a-much-longer-name-of-a-large-file.txt"), 700, 1,
                          true},
        loading_line_case{"long_name_narrow", QStringLiteral("a-much-longer-name-of-a-large-file.txt"), 250, 3,
                          true},
        loading_line_case{"short_name_wide", QStringLiteral("big.txt"), 900, 1, false}),
    penwise::test::case_name());

TEST_F(document_tabs_test, a_file_with_a_long_name_and_path_leaves_the_window_its_width)
{
    QMainWindow* window = docs_app->window();
    window->resize(1000, 600);
    penwise::test::process_pending_events();
    const int width = window->width();
    ASSERT_EQ(width, 1000);

    // A missing file: its loading page, then its error page with the whole path.
    QTemporaryDir dir;
    // A path of more than 640 characters, none of whose folders exist, so the load must fail. The
    // parts are 200, 200 and 244 characters long and hold no spaces where a line could break.
    const QString path = dir.filePath(QString(200, QLatin1Char('d')) + QLatin1Char('/') +
                                      QString(200, QLatin1Char('e')) + QLatin1Char('/') +
                                      QString(240, QLatin1Char('f')) + QStringLiteral(".txt"));
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(manager().selected_document()));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr);
    // The window's minimum is what matters here: if it rose above the present width, the window
    // would be forced to grow. It is checked for the loading page and again for the error page,
    // which shows the path as well.
    EXPECT_LT(window->minimumSizeHint().width(), width) << "loading";
    ASSERT_TRUE(penwise::test::wait_until([&] {
        return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr;
    }));
    penwise::test::process_pending_events();
    EXPECT_LT(window->minimumSizeHint().width(), width) << "failed";
    EXPECT_EQ(window->width(), width);
}

/// Gives an item its name back, whatever fails before: the tests that follow share it.
struct named_back {
    penwise::cloud_document_list_item* item;
    // A copy of the name, because the item's own one is changed by the very rename that has to be
    // undone.
    std::wstring name;
    named_back(penwise::cloud_document_list_item* i, std::wstring n) : item(i), name(std::move(n)) {}
    named_back(const named_back&) = delete;
    named_back& operator=(const named_back&) = delete;
    // Runs at the end of the test body, while the document is still open. After a test that
    // already renamed the item back, it sets the same name once more.
    ~named_back() { rename_item(item, name); }
};

TEST_F(document_tabs_test, a_cloud_document_with_a_huge_name_leaves_the_window_its_width)
{
    QMainWindow* window = docs_app->window();
    window->resize(1000, 600);
    penwise::test::process_pending_events();
    ASSERT_EQ(window->width(), 1000);
    const auto& items = docs_app->documents()->items();
    ASSERT_FALSE(items.empty());
    penwise::cloud_document_list_item* item = items[0].get();
    const std::wstring name = item->name;
    // Created before the rename, so the old name comes back even if an assertion below ends the
    // test.
    const named_back restore(item, name);
    const std::wstring huge(100000, L'n');
    rename_item(item, huge);
    manager().open_cloud_document(item);
    penwise::document* doc = manager().selected_document();
    ASSERT_NE(loaded_text(doc), nullptr);
    penwise::test::process_pending_events();

    const penwise::ui::document_tab_bar& bar = *tabs().tab_bar();
    ASSERT_EQ(bar.count(), 1);
    // The tab keeps the full name as its title, while the limits below apply to its width. So the
    // shortening must happen in the display and not in the stored title.
    EXPECT_EQ(bar.tab(0)->title(), QString::fromStdWString(huge));
    EXPECT_LE(bar.tab(0)->width(), 1000);
    EXPECT_LE(bar.tab_container()->width(), 1000) << "the row of tabs";
    EXPECT_LE(bar.sizeHint().width(), 1000);
    EXPECT_LT(bar.minimumSizeHint().width(), 1000);
    // The preferred width may exceed the present one, but it must not grow with the 100000 letters
    // of the name.
    EXPECT_LE(window->sizeHint().width(), 2000);
    EXPECT_LT(window->minimumSizeHint().width(), 1000);
    EXPECT_EQ(window->width(), 1000);

    rename_item(item, name);
    EXPECT_EQ(bar.tab(0)->title(), QString::fromStdWString(name));
}

TEST_F(document_tabs_test, closing_a_tab_while_its_document_loads_leaves_nothing_behind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("late");
    file.close();
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    // Closes the document before an event has been handled, so its load is still under way. True
    // closes it without a question.
    manager().close_document(manager().selected_document(), true);
    EXPECT_EQ(tabs().tab_bar()->count(), 0);
    EXPECT_EQ(tabs().page_stack()->count(), 0);
    // Gives the load a chance to report its end. It must find no page to fill and must not bring
    // one back.
    penwise::test::process_pending_events();
    EXPECT_EQ(tabs().page_stack()->count(), 0);
}

// The button pressed in the question and whether the document is still open afterwards.
struct close_case {
    const char* name;
    QMessageBox::StandardButton answer;
    bool stays_open;
};

class close_question : public document_tabs_test, public testing::WithParamInterface<close_case> {};

TEST_P(close_question, answer_decides_about_a_modified_file)
{
    penwise::document* doc = new_untitled();
    type_into(doc, L"draft");
    const std::wstring name = doc->name();
    const QString expected_text = QStringLiteral("Do you want to save changes to \"%1\"?").arg(QString::fromStdWString(name));
    // Goes through the tab bar's signal, as the close button would, so the whole way from the tab
    // to the question is covered.
    Q_EMIT tabs().tab_bar()->tab_close_requested(0);
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), expected_text);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
    // Save of an untitled file asks for a path; the dialog is cancelled here.
    std::optional<penwise::test::file_dialog_canceller> canceller;
    if (GetParam().answer == QMessageBox::Save) {
        canceller.emplace();
    }
    ASSERT_TRUE(penwise::test::answer(box, GetParam().answer));
    penwise::test::process_pending_events();
    if (canceller) {
        EXPECT_EQ(canceller->shown.size(), 1U) << "a path is asked for, once";
    }
    // The tab and the document must agree: a cancelled path dialog counts as not saved, so both
    // stay, just as with Cancel.
    EXPECT_EQ(tabs().tab_bar()->count(), GetParam().stays_open ? 1 : 0);
    EXPECT_EQ(manager().open_documents().size(), GetParam().stays_open ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(cases, close_question,
                         testing::Values(close_case{"discard_closes", QMessageBox::Discard, false},
                                         close_case{"cancel_keeps", QMessageBox::Cancel, true},
                                         close_case{"save_cancelled_keeps", QMessageBox::Save, true}),
                         penwise::test::case_name());

// The question comes with the modified document's tab in front.
TEST_F(document_tabs_test, close_all_with_a_modified_file_asks_once_and_cancel_keeps_every_tab)
{
    penwise::document* first = new_untitled();
    type_into(first, L"x");
    // A second, unmodified document that is in front, so the switch to the first one can be seen.
    // It is not counted in the question, which speaks of one document.
    new_untitled();
    ASSERT_EQ(tabs().tab_bar()->current_index(), 1);
    Q_EMIT tabs().tab_bar()->close_all_requested();
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("1 document(s) have unsaved changes. Save all changes?"));
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
    EXPECT_EQ(manager().selected_document(), first);
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Cancel));
    penwise::test::process_pending_events();
    // Cancel stops the whole action: the unmodified document, which could have been closed without
    // a question, is still open too.
    EXPECT_EQ(tabs().tab_bar()->count(), 2);
}

TEST_F(document_tabs_test, a_failed_save_keeps_the_document_open)
{
    // Held by a pointer so that the folder can be removed in the middle of the test; QTemporaryDir
    // deletes it when it is destroyed.
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = dir->filePath(QStringLiteral("gone.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v1");
    file.close();
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    penwise::document* doc = manager().selected_document();
    // Waits for the file to load before inserting, so the folder is not removed until the content
    // has been read. The insertion also makes the document modified, without which the close would
    // ask nothing.
    type_into(doc, L"v2 ");
    dir.reset(); // the folder goes: the save cannot write
    manager().close_document(doc, false);
    QMessageBox* question = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(penwise::test::answer(question, QMessageBox::Save));
    // A second box, which follows the first once the save has failed. It has to be answered as
    // well, or it would still be open when the next test starts.
    QMessageBox* error = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Can't save document: "))) << error->text().toStdString();
    ASSERT_TRUE(penwise::test::answer(error, QMessageBox::Ok));
    penwise::test::process_pending_events();
    EXPECT_EQ(manager().open_documents().size(), 1U);
    EXPECT_EQ(tabs().tab_bar()->count(), 1);
    // The mark stays, so the user can see that the text is not on disk and can try again. The
    // fixture's forced close discards the document afterwards.
    EXPECT_TRUE(tabs().tab_bar()->tab(0)->modified());
}

} // namespace
