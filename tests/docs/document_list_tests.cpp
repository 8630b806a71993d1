#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/qt_path.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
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
    penwise::async::operation_handle save(const save_callback&) override { return {}; }
    void rename(const std::wstring& name)
    {
        title = name;
        name_changed(name);
    }
    void set_modified(bool value)
    {
        modified = value;
        modified_changed(value);
    }

private:
    std::wstring title;
    bool modified = false;
};

document_list_widget& tabs() { return *dynamic_cast<document_list_widget*>(docs_app->window()->centralWidget()); }

named_document* add_named(const std::wstring& name)
{
    named_document* added = nullptr;
    manager().add_document([&] {
        auto doc = std::make_unique<named_document>(name);
        added = doc.get();
        return doc;
    });
    return added;
}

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
    auto* loadable = dynamic_cast<penwise::loadable_document*>(doc);
    if (!loadable) {
        return nullptr;
    }
    penwise::test::wait_until([&] { return loadable->document() != nullptr; });
    auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    return text ? &text->text_doc() : nullptr;
}

penwise::document* new_untitled()
{
    docs_app->new_document();
    return manager().selected_document();
}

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
    if (index > 0 && tab->x() <= bar.tab(index - 1)->geometry().right()) {
        return testing::AssertionFailure() << "tab " << index << " at x " << tab->x() << " is not laid out after tab "
                                           << index - 1 << " ending at " << bar.tab(index - 1)->geometry().right();
    }
    const QScrollArea* area = bar.scroll_area();
    const QScrollBar* scroll = area->horizontalScrollBar();
    const QRect shown(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size());
    const int left = shown.left();
    const int right = area->viewport()->width() - 1 - shown.right();
    if (left < 0 || right < 0 || (left < 50 && scroll->value() > scroll->minimum()) ||
        (right < 50 && scroll->value() < scroll->maximum())) {
        return testing::AssertionFailure() << "tab " << index << " has " << left << " px left and " << right
                                           << " px right of it in the view, scrolled to " << scroll->value()
                                           << " of " << scroll->maximum();
    }
    return testing::AssertionSuccess();
}

class document_tabs_test : public testing::Test {
protected:
    void SetUp() override { penwise::test::close_all_documents(); }
    void TearDown() override
    {
        penwise::test::process_pending_events();
        penwise::test::close_all_documents();
    }
};

TEST_F(document_tabs_test, a_first_document_becomes_current_and_selected)
{
    EXPECT_EQ(tabs().tab_bar()->count(), 0);
    EXPECT_EQ(tabs().tab_bar()->current_index(), -1);
    named_document* doc = add_named(L"Plan");
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Plan")});
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
    EXPECT_EQ(manager().selected_document(), doc);
}

TEST_F(document_tabs_test, tab_text_and_mark_follow_the_document)
{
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
    EXPECT_EQ(tabs().documents(), (std::vector<penwise::document*>{b, c, a}));
    tabs().tab_bar()->set_current_index(0);
    EXPECT_EQ(manager().selected_document(), b);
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
    manager().close_document(b, false);
    EXPECT_EQ(manager().selected_document(), c);
    EXPECT_EQ(tab_titles()[static_cast<std::size_t>(tabs().tab_bar()->current_index())], QStringLiteral("C"));
    manager().close_document(c, false);
    manager().close_document(manager().open_documents().front().get(), false);
    EXPECT_EQ(tabs().tab_bar()->current_index(), -1);
    add_named(L"D");
    EXPECT_EQ(tabs().tab_bar()->current_index(), 0);
}

TEST_F(document_tabs_test, a_second_widget_shows_the_open_documents_in_order_with_the_first_selected)
{
    named_document* a = add_named(L"A");
    add_named(L"B");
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
    docs_app->window()->resize(1000, 600);
    penwise::test::process_pending_events();
    for (int opened = 1; opened <= 12; ++opened) {
        SCOPED_TRACE(opened);
        new_untitled();
        ASSERT_EQ(bar.current_index(), bar.count() - 1);
        EXPECT_TRUE(laid_out_in_view(bar, bar.current_index())) << "at once";
        penwise::test::process_pending_events();
        EXPECT_TRUE(laid_out_in_view(bar, bar.current_index())) << "once the events are handled";
    }
    ASSERT_GT(area->widget()->width(), area->viewport()->width()) << "the row overflows";

    // The second tab, out of view on the left, chosen in the manager.
    ASSERT_LT(bar.tab(1)->mapTo(area->viewport(), QPoint(bar.tab(1)->width(), 0)).x(), 0);
    manager().set_selected_document(tabs().documents()[1]);
    EXPECT_EQ(bar.current_index(), 1);
    EXPECT_TRUE(laid_out_in_view(bar, 1));
}

/// Renames the item as the rename dialog does and waits for the list to take it.
void rename_item(penwise::cloud_document_list_item* item, const std::wstring& name)
{
    bool renamed = false;
    penwise::async::operation_handle handle = docs_app->documents()->update(
        item, name, item->chat_id, [&](const penwise::async::async_result<bool>& result) { renamed = result.succeeded(); });
    ASSERT_TRUE(penwise::test::wait_until([&] { return renamed; }));
}

TEST_F(document_tabs_test, renaming_an_open_cloud_document_renames_its_tab_only)
{
    const auto& items = docs_app->documents()->items();
    ASSERT_GE(items.size(), 2U);
    penwise::cloud_document_list_item* first = items[0].get();
    penwise::cloud_document_list_item* second = items[1].get();
    const std::wstring first_name = first->name;
    manager().open_cloud_document(first);
    manager().open_cloud_document(second);
    for (const auto& doc : manager().open_documents()) {
        ASSERT_NE(loaded_text(doc.get()), nullptr);
    }
    const std::vector<QString> before{QString::fromStdWString(first_name), QString::fromStdWString(second->name)};
    ASSERT_EQ(tab_titles(), before);

    rename_item(first, L"Renamed plan");
    EXPECT_EQ(tab_titles(), (std::vector<QString>{QStringLiteral("Renamed plan"), before[1]}));
    rename_item(first, first_name);
    EXPECT_EQ(tab_titles(), before);
}

TEST_F(document_tabs_test, loading_page_then_the_editor_page_of_a_file)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Grüße – 東京.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one\ntwo\n");
    file.close();
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    penwise::document* doc = manager().selected_document();
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(doc));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr)
        << "the spinner page shows while the file loads";
    ASSERT_NE(loaded_text(doc), nullptr);
    EXPECT_EQ(loaded_text(doc)->plain_text(), L"one\ntwo\n");
    EXPECT_EQ(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr);
    EXPECT_EQ(tab_titles(), std::vector<QString>{QStringLiteral("Grüße – 東京.txt")});
}

// A document that finishes loading while another tab is on screen leaves the
// focus where it is: the keys typed next go into the document on screen, not
// into the hidden editor of the one that loaded behind it.
TEST_F(document_tabs_test, a_document_that_loads_behind_another_tab_leaves_it_the_focus)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    ASSERT_TRUE(write(QStringLiteral("shown.txt"), "shown"));
    ASSERT_TRUE(write(QStringLiteral("late.txt"), "late"));
    QWidget* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));
    // The focus nowhere, not where an earlier test left it: a file opened from
    // the Documents list, say, leaves the list the focus.
    if (QWidget* focus = window->focusWidget()) {
        focus->clearFocus();
    }
    const auto page_shows_editor = [](penwise::document* doc) {
        auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(doc));
        return page != nullptr && page->content_widget() != nullptr &&
               dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()) == nullptr;
    };

    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("shown.txt"))));
    penwise::document* shown = manager().selected_document();
    ASSERT_NE(loaded_text(shown), nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return page_shows_editor(shown); }));
    penwise::test::process_pending_events();
    QWidget* shown_page = tabs().page_of(shown);
    ASSERT_TRUE(shown_page->isAncestorOf(QApplication::focusWidget())) << "the loaded editor took no focus";

    // The second file's tab comes forward and the user goes back to the first
    // before the second has loaded.
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("late.txt"))));
    penwise::document* late = manager().selected_document();
    ASSERT_NE(late, shown);
    manager().set_selected_document(shown);
    ASSERT_EQ(dynamic_cast<penwise::loadable_document*>(late)->document(), nullptr) << "loaded too early";
    ASSERT_NE(loaded_text(late), nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return page_shows_editor(late); }));
    penwise::test::process_pending_events();

    EXPECT_FALSE(tabs().page_of(late)->isAncestorOf(window->focusWidget())) << "the hidden editor has the focus";
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("x")));
    EXPECT_FALSE(late->is_modified()) << "a key went into the hidden document";
    EXPECT_EQ(loaded_text(late)->plain_text(), L"late");
    EXPECT_TRUE(shown->is_modified());
    EXPECT_EQ(loaded_text(shown)->plain_text(), L"xshown");
}

/// Where the keyboard focus is before the current tab changes.
enum class focus_start { shown_editor, chat_input, documents_list };
/// What makes another tab current, or the same one chosen again.
enum class tab_change { click_other_tab, click_shown_tab, close_shown_tab, open_other_again };
/// Where the keys typed afterwards go.
enum class keys_land { in_other, in_shown, in_documents_list, in_chat_input };

struct focus_case {
    const char* name;
    bool other_loaded_behind; ///< the other file loaded while the shown one was in front
    focus_start start;
    tab_change change;
    keys_land lands;
};

void PrintTo(const focus_case& c, std::ostream* os) { *os << c.name; }

class tab_focus : public document_tabs_test, public testing::WithParamInterface<focus_case> {};

/// The first widget of type T in `parent`; by its C++ type, since T has no
/// meta-object of its own.
template <typename T>
T* find_widget(QWidget* parent)
{
    for (QWidget* widget : parent->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget)) {
            return found;
        }
    }
    return nullptr;
}

/// The file's page shows its editor: it has loaded and its editor holds the text.
bool shows_editor(penwise::document* doc)
{
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(doc));
    return page != nullptr && page->content_widget() != nullptr &&
           dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()) == nullptr &&
           dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) == nullptr;
}

/// A left click from inside the event loop, as the window system delivers it,
/// at the centre of `widget`: the window finds the widget under the pointer.
bool click_on(QWidget* widget)
{
    QWindow* window = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    return penwise::test::run_from_loop(
        widget, [window, at] { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at); });
}

/// The tab of `doc`'s title, where a click chooses it.
QWidget* title_of_tab(penwise::document* doc)
{
    const auto& docs = tabs().documents();
    const auto index = std::find(docs.begin(), docs.end(), doc) - docs.begin();
    penwise::ui::document_tab_widget* tab = tabs().tab_bar()->tab(static_cast<int>(index));
    return tab == nullptr ? nullptr : tab->findChild<QLabel*>();
}

// A tab the user clicks gives its editor the keyboard focus, wherever the focus
// was; a tab that comes forward otherwise (a file opened again, the current tab
// closed) takes it from the page it replaces, not from the Documents list or
// the chat input.
// Real clicks and keys; the documents' texts tell where the keys went.
TEST_P(tab_focus, keys_typed_after_the_change_go_where_the_user_looks)
{
    const focus_case& c = GetParam();
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    ASSERT_TRUE(write(QStringLiteral("one.txt"), "one"));
    ASSERT_TRUE(write(QStringLiteral("two.txt"), "two"));
    QMainWindow* window = docs_app->window();
    ASSERT_TRUE(penwise::test::activate(window));

    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("one.txt"))));
    penwise::document* one = manager().selected_document();
    ASSERT_TRUE(penwise::test::wait_until([&] { return shows_editor(one); }));
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("two.txt"))));
    penwise::document* two = manager().selected_document();
    ASSERT_NE(two, one);
    if (c.other_loaded_behind) {
        manager().set_selected_document(one);
    }
    ASSERT_TRUE(penwise::test::wait_until([&] { return shows_editor(two); }));
    penwise::test::process_pending_events();
    penwise::document* shown = manager().selected_document();
    penwise::document* other = shown == one ? two : one;
    const std::wstring shown_text = loaded_text(shown)->plain_text();
    const std::wstring other_text = loaded_text(other)->plain_text();

    auto* chat = find_widget<penwise::ui::chat_input_widget>(window);
    ASSERT_NE(chat, nullptr);
    QPlainTextEdit* chat_field = chat->field();
    chat_field->clear();
    auto* list = find_widget<penwise::ui::cloud_document_list_view>(window);
    ASSERT_NE(list, nullptr);
    switch (c.start) {
    case focus_start::shown_editor: {
        auto* view = find_widget<penwise::ui::text_document_view>(tabs().page_of(shown));
        ASSERT_NE(view, nullptr);
        auto* editor = dynamic_cast<QAbstractScrollArea*>(view->focusProxy());
        ASSERT_NE(editor, nullptr);
        // Below the text: the caret goes to its end.
        ASSERT_TRUE(click_on(editor->viewport()));
        ASSERT_EQ(QApplication::focusWidget(), editor);
        break;
    }
    case focus_start::chat_input:
        ASSERT_TRUE(chat_field->isVisible());
        ASSERT_TRUE(click_on(chat_field->viewport()));
        ASSERT_EQ(QApplication::focusWidget(), chat_field);
        break;
    case focus_start::documents_list:
        ASSERT_TRUE(list->isVisible());
        list->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), list);
        break;
    }

    switch (c.change) {
    case tab_change::click_other_tab:
        ASSERT_TRUE(click_on(title_of_tab(other)));
        break;
    case tab_change::click_shown_tab:
        ASSERT_TRUE(click_on(title_of_tab(shown)));
        break;
    case tab_change::close_shown_tab: {
        const int index = tabs().tab_bar()->current_index();
        ASSERT_TRUE(penwise::test::click(tabs().tab_bar()->tab(index)->close_button()));
        penwise::test::process_pending_events();
        ASSERT_EQ(manager().open_documents().size(), 1U);
        break;
    }
    case tab_change::open_other_again:
        docs_app->open_file(penwise::ui::path_from_qstring(
            dir.filePath(other == one ? QStringLiteral("one.txt") : QStringLiteral("two.txt"))));
        break;
    }
    penwise::test::process_pending_events();
    ASSERT_EQ(manager().selected_document(), c.change == tab_change::click_shown_tab ? shown : other);

    const bool typed = penwise::test::type_to_focus(QStringLiteral("word"));
    penwise::document* typed_into = c.lands == keys_land::in_shown   ? shown
                                    : c.lands == keys_land::in_other ? other
                                                                     : nullptr;
    if (typed_into != nullptr) {
        EXPECT_TRUE(typed) << "no widget has the focus";
        EXPECT_EQ(manager().selected_document(), typed_into);
    } else if (c.lands == keys_land::in_chat_input) {
        EXPECT_EQ(QApplication::focusWidget(), chat_field);
    } else {
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
    EXPECT_EQ(chat_field->toPlainText(), c.lands == keys_land::in_chat_input ? QStringLiteral("word") : QString());
    for (const auto& [doc, text] : {std::pair{shown, shown_text}, std::pair{other, other_text}}) {
        if (doc != shown || c.change != tab_change::close_shown_tab) {
            EXPECT_EQ(loaded_text(doc)->plain_text(), (doc == typed_into ? L"word" : L"") + text)
                << (doc == shown ? "the document shown before" : "the other document");
        }
    }
    chat_field->clear();
}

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
        focus_case{"open_other_again_from_the_editor", false, focus_start::shown_editor,
                   tab_change::open_other_again, keys_land::in_other},
        focus_case{"open_other_again_from_the_documents_list", false, focus_start::documents_list,
                   tab_change::open_other_again, keys_land::in_documents_list},
        focus_case{"open_other_again_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::open_other_again, keys_land::in_chat_input},
        focus_case{"close_current_tab_from_the_chat_input", false, focus_start::chat_input,
                   tab_change::close_shown_tab, keys_land::in_chat_input}),
    penwise::test::case_name());

TEST_F(document_tabs_test, a_failed_load_shows_the_error_page_with_the_message)
{
    QTemporaryDir dir;
    docs_app->open_file(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("fehlt – 東京.txt"))));
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    std::wstring message;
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
        title_found = title_found || label->text() == QStringLiteral("Failed to load document");
        message_found = message_found || (label->text() == QString::fromStdWString(message) && label->wordWrap() &&
                                          (label->textInteractionFlags() & Qt::TextSelectableByMouse));
    }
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
    EXPECT_LT(page->minimumSizeHint().width(), 500) << "about the width of the error page's title";
    page->resize(600, 400);
    page->show();
    penwise::test::process_pending_events();
    EXPECT_EQ(page->width(), 600);
    bool found = false;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == expected) {
            found = true;
            EXPECT_LE(label->geometry().right(), page->width()) << "the label lies inside its page";
        }
    }
    EXPECT_TRUE(found) << "a label holds the whole text";
}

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
    const QString shown = lines.join(u' ');
    ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
    const QString name = shown.mid(before.size(), shown.size() - before.size() - after.size());
    EXPECT_FALSE(lines.back().startsWith(after)) << "the share goes with the name";
    const auto ellipsis = name.indexOf(QChar(0x2026));
    if (c.elided) {
        ASSERT_GT(ellipsis, 0) << name.toStdString();
        EXPECT_LT(name.size(), c.document_name.size());
        EXPECT_TRUE(c.document_name.startsWith(name.left(ellipsis))) << name.toStdString();
        EXPECT_TRUE(c.document_name.endsWith(name.mid(ellipsis + 1))) << name.toStdString();
    } else {
        EXPECT_EQ(name, c.document_name);
    }
    const QLabel* label = nullptr;
    for (const QLabel* l : page.findChildren<QLabel*>()) {
        label = l->text() == before + c.document_name + after ? l : label;
    }
    ASSERT_NE(label, nullptr) << "the label's text keeps the whole line";
    for (const QString& line : lines) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    }
    EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height() * static_cast<int>(lines.size()));
    EXPECT_LE(label->geometry().right(), page.width());
}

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
    const QString path = dir.filePath(QString(200, QLatin1Char('d')) + QLatin1Char('/') +
                                      QString(200, QLatin1Char('e')) + QLatin1Char('/') +
                                      QString(240, QLatin1Char('f')) + QStringLiteral(".txt"));
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs().page_of(manager().selected_document()));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget()), nullptr);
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
    std::wstring name;
    named_back(penwise::cloud_document_list_item* i, std::wstring n) : item(i), name(std::move(n)) {}
    named_back(const named_back&) = delete;
    named_back& operator=(const named_back&) = delete;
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
    const named_back restore(item, name);
    const std::wstring huge(100000, L'n');
    rename_item(item, huge);
    manager().open_cloud_document(item);
    penwise::document* doc = manager().selected_document();
    ASSERT_NE(loaded_text(doc), nullptr);
    penwise::test::process_pending_events();

    const penwise::ui::document_tab_bar& bar = *tabs().tab_bar();
    ASSERT_EQ(bar.count(), 1);
    EXPECT_EQ(bar.tab(0)->title(), QString::fromStdWString(huge));
    EXPECT_LE(bar.tab(0)->width(), 1000);
    EXPECT_LE(bar.tab_container()->width(), 1000) << "the row of tabs";
    EXPECT_LE(bar.sizeHint().width(), 1000);
    EXPECT_LT(bar.minimumSizeHint().width(), 1000);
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
    manager().close_document(manager().selected_document(), true);
    EXPECT_EQ(tabs().tab_bar()->count(), 0);
    EXPECT_EQ(tabs().page_stack()->count(), 0);
    penwise::test::process_pending_events();
    EXPECT_EQ(tabs().page_stack()->count(), 0);
}

/// Cancels the first file dialog that shows, from inside its own loop, as the
/// user's Cancel would.
class file_dialog_canceller : public QObject {
public:
    file_dialog_canceller() { qApp->installEventFilter(this); }
    ~file_dialog_canceller() override { qApp->removeEventFilter(this); }
    file_dialog_canceller(const file_dialog_canceller&) = delete;
    file_dialog_canceller& operator=(const file_dialog_canceller&) = delete;

    bool shown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = event->type() == QEvent::Show ? qobject_cast<QFileDialog*>(watched) : nullptr;
        if (dialog != nullptr && !shown) {
            shown = true;
            QMetaObject::invokeMethod(dialog, [dialog] { dialog->reject(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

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
    Q_EMIT tabs().tab_bar()->tab_close_requested(0);
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), expected_text);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
    // Save of an untitled file asks for a path; the dialog is cancelled here.
    std::optional<file_dialog_canceller> canceller;
    if (GetParam().answer == QMessageBox::Save) {
        canceller.emplace();
    }
    ASSERT_TRUE(penwise::test::answer(box, GetParam().answer));
    penwise::test::process_pending_events();
    if (canceller) {
        EXPECT_TRUE(canceller->shown) << "a path is asked for";
    }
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
    EXPECT_EQ(tabs().tab_bar()->count(), 2);
}

TEST_F(document_tabs_test, a_failed_save_keeps_the_document_open)
{
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = dir->filePath(QStringLiteral("gone.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v1");
    file.close();
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    penwise::document* doc = manager().selected_document();
    type_into(doc, L"v2 ");
    dir.reset(); // the folder goes: the save cannot write
    manager().close_document(doc, false);
    QMessageBox* question = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(penwise::test::answer(question, QMessageBox::Save));
    QMessageBox* error = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Can't save document: "))) << error->text().toStdString();
    ASSERT_TRUE(penwise::test::answer(error, QMessageBox::Ok));
    penwise::test::process_pending_events();
    EXPECT_EQ(manager().open_documents().size(), 1U);
    EXPECT_EQ(tabs().tab_bar()->count(), 1);
    EXPECT_TRUE(tabs().tab_bar()->tab(0)->modified());
}

} // namespace
