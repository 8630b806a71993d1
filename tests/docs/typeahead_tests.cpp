// What the user types into a document's page while the document still loads:
// held by the loading page and given to its own editor, in order, once it
// takes keys, laid out once after them; dropped when the load fails; shortcuts
// act at once all the same. Keys typed right after the Open dialog's Return
// that reach the closing dialog go to the opened file. Keys typed into the
// chat while the document that came forward loads go into the chat input.
#include "docs_fixture.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/loadable_ai_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "case_name.hpp"
#include "folder_listing.hpp"
#include "inotify_watches.hpp"
#include "same_text.hpp"
#include "text_files.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QWindow>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;
using penwise::test::run_from_loop;
using penwise::test::type_to_focus;
using penwise::ui::loadable_document_widget;
using penwise::ui::text_document_view;

/// A document whose stored bytes arrive, or whose load fails, when the test says.
class held_load : public penwise::loadable_ai_document {
public:
    held_load()
        : loadable_ai_document(L"held.txt", docs_app->cloud_client(), *docs_app, std::string(), std::string(),
                               std::nullopt)
    {
    }

    void deliver(const std::string& text)
    {
        std::vector<std::byte> bytes(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[i] = static_cast<std::byte>(text[i]);
        }
        on_document_loaded(penwise::async::async_result<std::vector<std::byte>>::success(std::move(bytes)));
    }

    void fail(const std::wstring& message)
    {
        on_document_loaded(penwise::async::async_result<std::vector<std::byte>>::failure(message));
    }

protected:
    std::unique_ptr<penwise::ai_document> create_document(std::unique_ptr<penwise::text::text_document>&& model,
                                                          std::unique_ptr<penwise::text::text_agent>&& agent,
                                                          history_type history) override
    {
        return std::make_unique<penwise::file_ai_text_document>("", L"held.txt", *docs_app, std::move(model),
                                                                std::move(agent), std::move(history));
    }

    penwise::async::operation_handle update_chat_id(
        const std::wstring&, const std::function<void(const penwise::async::async_result<bool>&)>& done) override
    {
        return docs_app->post_action([done] { done(penwise::async::async_result<bool>::success(true)); });
    }
};

/// A held load open in its tab, its loading page given the focus as the tabs
/// give it to a page that becomes current, the main window active.
struct typeahead : testing::Test {
    held_load* load = nullptr;
    QPointer<loadable_document_widget> page;
    /// The editor the page put under itself to take a large text in, caught
    /// as it went there: a text of two slices may be whole in it after the
    /// same turn of the event loop, before a look at the page would find it.
    QPointer<text_document_view> filling;
    /// Called with `filling` as it is caught.
    std::function<void(text_document_view*)> on_filling;
    boost::signals2::scoped_connection filling_catch;

    void SetUp() override
    {
        penwise::test::close_all_documents();
        manager().add_document([this] {
            auto made = std::make_unique<held_load>();
            load = made.get();
            return made;
        });
        ASSERT_NE(load, nullptr);
        auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
        ASSERT_NE(tabs, nullptr);
        page = dynamic_cast<loadable_document_widget*>(tabs->page_of(load));
        ASSERT_NE(page, nullptr);
        // After the page's own handler, which puts the filling editor under it.
        filling_catch = load->loaded.connect([this](penwise::document*) {
            for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (auto* view = dynamic_cast<text_document_view*>(child); view != nullptr && view->filling()) {
                    filling = view;
                    if (on_filling) {
                        on_filling(view);
                    }
                }
            }
        });
        ASSERT_TRUE(penwise::test::activate(docs_app->window()));
        ASSERT_TRUE(run_from_loop(page, [this] { page->setFocus(Qt::TabFocusReason); }));
        ASSERT_EQ(QApplication::focusWidget(), page.data());
    }

    void TearDown() override { penwise::test::close_all_documents(); }

    /// The editor page once it shows the whole text.
    text_document_view* loaded_view() const
    {
        text_document_view* view = nullptr;
        penwise::test::wait_until(
            [&] {
                view = page ? dynamic_cast<text_document_view*>(page->content_widget()) : nullptr;
                return view != nullptr && !view->filling();
            },
            120000);
        return view;
    }

    /// The editor put under the loading page to take the text in (`filling`).
    text_document_view* filling_view() const
    {
        penwise::test::wait_until([this] { return !filling.isNull(); }, 120000);
        return filling;
    }

    penwise::text::text_document& text() const
    {
        return dynamic_cast<penwise::ai_text_document*>(load->document())->text_doc();
    }
};

/// A shortcut of the main window, Ctrl+Shift+F11, that counts how often it acts.
struct window_shortcut {
    QAction action{docs_app->window()};
    int triggered = 0;

    window_shortcut()
    {
        action.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F11));
        action.setShortcutContext(Qt::WindowShortcut);
        docs_app->window()->addAction(&action);
        QObject::connect(&action, &QAction::triggered, [this] { ++triggered; });
    }
    ~window_shortcut() { docs_app->window()->removeAction(&action); }
    window_shortcut(const window_shortcut&) = delete;
    window_shortcut& operator=(const window_shortcut&) = delete;
};

/// Sends the key press and release of `text` to the focus widget now.
void type_now(const QString& text)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return;
    }
    const auto key = static_cast<Qt::Key>(text.at(0).toUpper().unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &release);
}

/// Presses `key` on the focus widget from inside the event loop.
bool press_on_focus(QKeyCombination key)
{
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && penwise::test::key_click(focus, key);
}

/// Commits `text` through the input method to the focus widget, from inside the event loop.
bool commit_to_focus(const QString& text)
{
    return run_from_loop(qApp, [text] {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        if (QWidget* focus = QApplication::focusWidget()) {
            QApplication::sendEvent(focus, &commit);
        }
    });
}

// Characters, editing keys and an input-method commit typed into the loading
// page go into the editor in the order typed, before the text, with the caret
// after them; a key typed on the turn the page appears (into the editor: the
// focus of an active window follows the page, made the focus proxy) follows
// them; then the editor has the focus.
TEST_F(typeahead, keys_typed_while_loading_reach_the_editor_in_order)
{
    ASSERT_TRUE(type_to_focus(QStringLiteral("abx")));
    ASSERT_TRUE(press_on_focus(QKeyCombination(Qt::Key_Backspace)));
    ASSERT_TRUE(press_on_focus(QKeyCombination(Qt::Key_Tab)));
    ASSERT_TRUE(commit_to_focus(QStringLiteral("\u00e9")));
    ASSERT_TRUE(type_to_focus(QStringLiteral("z\n")));
    EXPECT_EQ(QApplication::focusWidget(), page.data()) << "Tab moved the focus away from the loading page";

    // Typed right after the page is made, on the same turn, where the focus is then.
    const boost::signals2::scoped_connection later =
        load->loaded.connect([](penwise::document*) { type_now(QStringLiteral("!")); });
    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    text_document_view* view = loaded_view();
    ASSERT_NE(view, nullptr);

    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"ab\t\u00e9z\n!tail"));
    EXPECT_EQ(text().selection.pos(), (tmvc::position{1, 1})) << "the caret follows what was typed";
    ASSERT_TRUE(penwise::test::wait_until([&] { return QApplication::focusWidget() == view->text_widget(); }));
    ASSERT_TRUE(type_to_focus(QStringLiteral("?")));
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"ab\t\u00e9z\n!?tail"));
}

// A shortcut pressed while the document loads acts at once and is not typed
// into the text; the keys around it are.
TEST_F(typeahead, shortcuts_act_while_loading_and_the_keys_around_them_are_kept)
{
    window_shortcut shortcut;
    const int& triggered = shortcut.triggered;

    ASSERT_TRUE(type_to_focus(QStringLiteral("a")));
    ASSERT_TRUE(run_from_loop(page, [this] { QTest::keyClick(page, Qt::Key_F11, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_EQ(triggered, 1);
    ASSERT_TRUE(type_to_focus(QStringLiteral("b")));
    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    ASSERT_NE(loaded_view(), nullptr);
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"abtail"));
    EXPECT_EQ(triggered, 1);
}

// A load that fails drops what was typed: the error page shows, nothing is
// left held, and keys typed afterwards go nowhere without harm.
TEST_F(typeahead, keys_typed_while_loading_are_dropped_when_the_load_fails)
{
    ASSERT_TRUE(type_to_focus(QStringLiteral("abc")));
    EXPECT_EQ(page->held_input(), 3U);
    ASSERT_TRUE(run_from_loop(page, [this] { load->fail(L"disk on fire"); }));
    ASSERT_TRUE(penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr; }));
    EXPECT_EQ(page->held_input(), 0U);
    EXPECT_EQ(load->document(), nullptr);
    if (QApplication::focusWidget() != nullptr) {
        EXPECT_TRUE(type_to_focus(QStringLiteral("d")));
    }
    EXPECT_EQ(page->held_input(), 0U);
}

// A text the editor takes in slice by slice: keys typed while the loading page
// still lies over the filling editor are held too, and all of them go in, in
// order, once it holds the whole text.
TEST_F(typeahead, keys_typed_while_a_large_text_fills_the_editor_wait_for_the_whole_text)
{
    std::string content;
    for (int i = 0; i < 60000; ++i) {
        content += "line " + std::to_string(i) + " of a text that fills the editor in slices\n";
    }
    ASSERT_TRUE(type_to_focus(QStringLiteral("ab")));
    ASSERT_TRUE(run_from_loop(page, [this, &content] { load->deliver(content); }));
    // The editor under the loading page, still taking the text in: it goes in over more than two slices.
    ASSERT_NE(filling_view(), nullptr);
    ASSERT_TRUE(filling->filling());
    ASSERT_NE(page->content_widget(), filling) << "the loading page stays while the editor fills";
    ASSERT_TRUE(type_to_focus(QStringLiteral("cd")));
    text_document_view* view = loaded_view();
    ASSERT_EQ(view, filling);
    const std::wstring text_now = text().plain_text();
    EXPECT_TRUE(penwise::test::same_text(std::wstring_view(text_now).substr(0, 12), L"abcdline 0 o"));
    EXPECT_EQ(text_now.size(), content.size() + 4);
    EXPECT_EQ(text().selection.pos(), (tmvc::position{0, 4}));
}

// The loaded page takes the focus only from its loading page or from nowhere:
// a widget elsewhere that the user moved to meanwhile (here the Documents
// list) keeps it, and what was typed on the loading page before still goes in.
TEST_F(typeahead, the_loaded_page_leaves_the_focus_where_the_user_moved_it)
{
    QWidget* elsewhere = nullptr;
    for (QAbstractItemView* list : docs_app->window()->findChildren<QAbstractItemView*>()) {
        if (list->isVisible() && list->focusPolicy() != Qt::NoFocus && !page->isAncestorOf(list)) {
            elsewhere = list;
            break;
        }
    }
    ASSERT_NE(elsewhere, nullptr) << "no list shown beside the page";
    ASSERT_TRUE(type_to_focus(QStringLiteral("a")));
    ASSERT_TRUE(run_from_loop(elsewhere, [elsewhere] { elsewhere->setFocus(Qt::MouseFocusReason); }));
    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    text_document_view* view = loaded_view();
    ASSERT_NE(view, nullptr);
    // The turn on which the page would take the focus.
    penwise::test::process_pending_events();
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"atail"));
}

/// The document tabs of the window.
penwise::ui::document_list_widget* tabs()
{
    return dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
}

/// A left click on the title of `doc`'s tab from inside the event loop, as the
/// window system delivers it: the window finds the widget under the pointer.
bool click_tab_of(penwise::document* doc)
{
    const auto& docs = tabs()->documents();
    const auto index = std::find(docs.begin(), docs.end(), doc) - docs.begin();
    penwise::ui::document_tab_widget* tab = tabs()->tab_bar()->tab(static_cast<int>(index));
    QLabel* title = tab == nullptr ? nullptr : tab->findChild<QLabel*>();
    if (title == nullptr) {
        return false;
    }
    QWindow* window = title->window()->windowHandle();
    const QPoint at = title->mapTo(title->window(), title->rect().center());
    return run_from_loop(title, [window, at] { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at); });
}

/// Sends the press and release of `key` to `window` as the window system
/// delivers a key, at once: to the window's focus object.
void key_to_window(QWindow* window, Qt::Key key, const QString& text)
{
    qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, text);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

/// A new untitled document, once loaded.
penwise::ai_text_document* new_loaded_document()
{
    docs_app->new_document();
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    if (loadable == nullptr || !penwise::test::wait_until([&] { return loadable->document() != nullptr; })) {
        return nullptr;
    }
    penwise::test::process_pending_events();
    return dynamic_cast<penwise::ai_text_document*>(loadable->document());
}

/// The text widget of `doc`'s editor page, once it holds the whole text.
QPlainTextEdit* editor_of(penwise::document* doc)
{
    QPlainTextEdit* editor = nullptr;
    penwise::test::wait_until(
        [&] {
            auto* loading = dynamic_cast<loadable_document_widget*>(tabs()->page_of(doc));
            auto* view = loading ? dynamic_cast<text_document_view*>(loading->content_widget()) : nullptr;
            editor = view != nullptr && !view->filling() ? qobject_cast<QPlainTextEdit*>(view->text_widget()) : nullptr;
            return editor != nullptr;
        },
        120000);
    return editor;
}

// Keys typed into a document that still loads belong to it: the user clicks
// another tab meanwhile and types there. Once the first document has loaded,
// behind, its editor holds what was typed into it, the other what was typed
// there, and the keys stay with the tab in front.
TEST_F(typeahead, held_keys_go_into_their_own_document_when_another_tab_is_clicked_meanwhile)
{
    penwise::ai_text_document* other = new_loaded_document();
    ASSERT_NE(other, nullptr);
    penwise::document* other_tab = manager().selected_document();
    ASSERT_TRUE(click_tab_of(load));
    ASSERT_EQ(QApplication::focusWidget(), page.data()) << "a click on its tab gives the loading page the keys";
    ASSERT_TRUE(type_to_focus(QStringLiteral("ab")));
    ASSERT_TRUE(click_tab_of(other_tab));
    ASSERT_TRUE(type_to_focus(QStringLiteral("cd")));

    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    ASSERT_NE(loaded_view(), nullptr);
    penwise::test::process_pending_events();
    ASSERT_TRUE(type_to_focus(QStringLiteral("e")));
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"abtail"));
    EXPECT_TRUE(penwise::test::same_text(other->text_doc().plain_text(), L"cde"));
    EXPECT_EQ(manager().selected_document(), other_tab);
}

// The current tab closed with its close button from the chat input while the
// document that comes forward still loads: the chat has no assistant until it
// has loaded, and a word typed meanwhile goes into the chat input then, not
// into the document.
TEST_F(typeahead, a_word_typed_in_the_chat_while_the_next_document_loads_goes_into_the_chat_input)
{
    penwise::ai_text_document* first = new_loaded_document();
    ASSERT_NE(first, nullptr);
    penwise::document* first_tab = manager().selected_document();
    // By its C++ type: the class has no meta-object of its own.
    penwise::ui::chat_input_widget* input = nullptr;
    for (QWidget* child : docs_app->window()->findChildren<QWidget*>()) {
        input = input != nullptr ? input : dynamic_cast<penwise::ui::chat_input_widget*>(child);
    }
    ASSERT_NE(input, nullptr);
    QPlainTextEdit* chat = input->field();
    ASSERT_TRUE(penwise::test::wait_until([&] { return chat->isEnabled(); }));
    chat->clear();
    ASSERT_TRUE(penwise::test::mouse_on(chat->viewport(), penwise::test::mouse_act::click));
    ASSERT_EQ(QApplication::focusWidget(), chat);

    const auto& docs = tabs()->documents();
    const auto index = std::find(docs.begin(), docs.end(), first_tab) - docs.begin();
    penwise::ui::document_tab_widget* tab = tabs()->tab_bar()->tab(static_cast<int>(index));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(penwise::test::mouse_on(tab->close_button(), penwise::test::mouse_act::click));
    penwise::test::process_pending_events();
    ASSERT_EQ(manager().selected_document(), load);
    ASSERT_FALSE(input->isEnabled()) << "the chat has an assistant while the document loads";
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral("word")));

    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    ASSERT_NE(loaded_view(), nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return input->isEnabled(); }));
    penwise::test::process_pending_events();
    EXPECT_EQ(chat->toPlainText(), QStringLiteral("word"));
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"tail"));
    EXPECT_EQ(QApplication::focusWidget(), chat);
    chat->clear();
}

// A key that reaches the window on the turn the document has loaded, before
// the loaded page has the focus (its window not being the active one, the
// focus moves on a later turn), goes into the editor after the held ones.
TEST_F(typeahead, a_key_reaching_an_inactive_window_as_the_document_loads_goes_into_the_editor)
{
    ASSERT_TRUE(type_to_focus(QStringLiteral("ab")));
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(penwise::test::activate(&other));
    ASSERT_EQ(docs_app->window()->focusWidget(), page.data());
    QWindow* window = docs_app->window()->windowHandle();
    const boost::signals2::scoped_connection later =
        load->loaded.connect([window](penwise::document*) { key_to_window(window, Qt::Key_C, QStringLiteral("c")); });
    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    text_document_view* view = loaded_view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"abctail"));
    EXPECT_TRUE(penwise::test::wait_until([&] { return docs_app->window()->focusWidget() == view->text_widget(); }));
}

/// A key as typed: its code, modifiers and text.
struct typed_key {
    QKeyCombination key;
    QString text;
};

QKeyEvent press_of(const typed_key& key)
{
    return {QEvent::KeyPress, key.key.key(), key.key.keyboardModifiers(), key.text};
}

/// Characters as typed keys.
std::vector<typed_key> letters(const QString& text)
{
    std::vector<typed_key> keys;
    for (const QChar c : text) {
        keys.push_back({QKeyCombination(static_cast<Qt::Key>(c.toUpper().unicode())), QString(c)});
    }
    return keys;
}

/// The first binding of a standard key of this platform.
typed_key standard(QKeySequence::StandardKey key) { return {QKeySequence::keyBindings(key).value(0)[0], {}}; }

std::vector<typed_key> operator+(std::vector<typed_key> a, const std::vector<typed_key>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct layout_case {
    const char* name;
    std::function<std::vector<typed_key>()> keys;
    /// How often the line is laid out while the held keys go in.
    int layouts;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

struct held_keys_layout : typeahead, testing::WithParamInterface<layout_case> {};

// A long line of words (it wraps at the editor's width and goes in over more
// than one slice) typed into while it loads: the held keys go in with one
// layout of the line after them, not one each. A key that moves by the
// editor's visual lines sees the line laid out with the keys before it: the
// text ends as the same keys typed into an editor that shows the line already
// leave it.
TEST_P(held_keys_layout, the_line_is_laid_out_once_after_the_keys_that_edit_it)
{
    std::string line;
    while (line.size() < 1'200'000) {
        line += "lorem ipsum dolor sit amet ";
    }
    const std::vector<typed_key> keys = GetParam().keys();

    // Where the keys go in an editor that holds the line.
    penwise::ai_text_document* shown = new_loaded_document();
    ASSERT_NE(shown, nullptr);
    shown->text_doc().set_plain_text(std::wstring(line.begin(), line.end()));
    QPlainTextEdit* shown_editor = editor_of(manager().selected_document());
    ASSERT_NE(shown_editor, nullptr);
    ASSERT_TRUE(run_from_loop(shown_editor, [shown_editor, &keys] {
        for (const typed_key& key : keys) {
            QKeyEvent press = press_of(key);
            QApplication::sendEvent(shown_editor, &press);
        }
    }));

    ASSERT_TRUE(click_tab_of(load));
    ASSERT_EQ(QApplication::focusWidget(), page.data());
    ASSERT_TRUE(run_from_loop(page, [&keys] {
        for (const typed_key& key : keys) {
            QKeyEvent press = press_of(key);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
    }));
    EXPECT_EQ(page->held_input(), keys.size());
    // Set up on the editor under the loading page as it goes there, before
    // any more of the line goes in.
    const QObject counter;
    bool counting = false;
    int layouts = 0;
    boost::signals2::scoped_connection before;
    boost::signals2::scoped_connection after;
    on_filling = [&](text_document_view* view) {
        // Each layout of a block changed by an edit ends in one of these two notices.
        QAbstractTextDocumentLayout* layout =
            qobject_cast<QPlainTextEdit*>(view->text_widget())->document()->documentLayout();
        const auto count = [&] { layouts += counting ? 1 : 0; };
        QObject::connect(layout, &QAbstractTextDocumentLayout::updateBlock, &counter, count);
        QObject::connect(layout, &QAbstractTextDocumentLayout::update, &counter, count);
        // The whole line in the editor: the held keys go in between these two.
        before = view->fill_progressed.connect([&](double share) { counting = share >= 1; }, boost::signals2::at_front);
        after = view->fill_progressed.connect([&](double) { counting = false; });
    };
    ASSERT_TRUE(run_from_loop(page, [this, &line] { load->deliver(line); }));
    ASSERT_NE(filling_view(), nullptr);

    ASSERT_EQ(loaded_view(), filling);
    EXPECT_EQ(layouts, GetParam().layouts);
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), shown->text_doc().plain_text()));
    EXPECT_EQ(text().selection.pos(), shown->text_doc().selection.pos());
}

INSTANTIATE_TEST_SUITE_P(
    cases, held_keys_layout,
    testing::Values(layout_case{"edits",
                                [] {
                                    return letters(QStringLiteral("abcd")) +
                                           std::vector<typed_key>{{QKeyCombination(Qt::Key_Backspace), {}}} +
                                           letters(QStringLiteral("ef"));
                                },
                                1},
                    layout_case{"edits_around_a_move_to_the_end_of_the_visual_line",
                                [] {
                                    return letters(QStringLiteral("ab")) +
                                           std::vector<typed_key>{standard(QKeySequence::MoveToEndOfLine)} +
                                           letters(QStringLiteral("c"));
                                },
                                2}),
    penwise::test::case_name());

/// Drives the first file dialog that shows from inside its own loop, as the
/// user's keys arrive: `act` gets it once it is shown.
class file_dialog_driver : public QObject {
public:
    explicit file_dialog_driver(std::function<void(QFileDialog*)> act) : act_(std::move(act))
    {
        qApp->installEventFilter(this);
    }
    ~file_dialog_driver() override { qApp->removeEventFilter(this); }
    file_dialog_driver(const file_dialog_driver&) = delete;
    file_dialog_driver& operator=(const file_dialog_driver&) = delete;

    QPointer<QFileDialog> dialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* shown = event->type() == QEvent::Show ? qobject_cast<QFileDialog*>(watched) : nullptr;
        if (shown != nullptr && dialog.isNull()) {
            dialog = shown;
            QMetaObject::invokeMethod(
                shown,
                [this, shown] {
                    act_(shown);
                    // Its loop ends on the next turn, whatever the keys did.
                    QMetaObject::invokeMethod(
                        shown,
                        [shown] {
                            if (shown->isVisible()) {
                                shown->reject();
                            }
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void(QFileDialog*)> act_;
};

struct dialog_case {
    const char* name;
    /// The dialog closes with Return on the file's name; else with Escape.
    bool chosen;
};

void PrintTo(const dialog_case& c, std::ostream* os) { *os << c.name; }

struct keys_after_the_open_dialog : testing::TestWithParam<dialog_case> {
    void SetUp() override
    {
        penwise::test::close_all_documents();
        ASSERT_TRUE(penwise::test::activate(docs_app->window()));
    }
    void TearDown() override { penwise::test::close_all_documents(); }
};

// File › Open from an editor, on a large folder: the user types the file's
// name and Return (or just Escape) while the folder is still being listed, and
// the first keys of a word at once, which come in with it, before the dialog
// has closed, and are sent to the dialog's window; one more reaches it later;
// the last comes once the keyboard is back at the window. With
// a file chosen, the whole word goes into that file (its loading page holds
// what comes before it loads); after Escape, into the editor that had the
// keys. A shortcut of the window pressed among them acts at once. Nothing of
// the closed dialog remains to list, watch or read the folder.
TEST_P(keys_after_the_open_dialog, go_where_the_keys_go_once_it_has_closed)
{
    const dialog_case& c = GetParam();
    window_shortcut shortcut;
    const int& triggered = shortcut.triggered;
    int triggered_in_time = -1;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("content\n"), 8);
    }
    // Enough that its listing is under way at the Return.
    constexpr int many = 5000;
    ASSERT_TRUE(penwise::test::write_many_files(dir, many));
    penwise::ai_text_document* first = new_loaded_document();
    ASSERT_NE(first, nullptr);
    penwise::document* first_tab = manager().selected_document();
    QPlainTextEdit* first_editor = editor_of(first_tab);
    ASSERT_NE(first_editor, nullptr);
    ASSERT_TRUE(run_from_loop(first_editor, [first_editor] { first_editor->setFocus(Qt::MouseFocusReason); }));

    QAction* open = nullptr;
    for (QAction* action : docs_app->window()->findChildren<QAction*>()) {
        open = action->shortcut() == QKeySequence::keyBindings(QKeySequence::Open).value(0) ? action : open;
    }
    ASSERT_NE(open, nullptr) << "no Open command";
    const std::vector<penwise::test::watched_inode> watched_before = penwise::test::inotify_watches();
    std::unique_ptr<penwise::test::listing_after_close> listing;
    QPointer<QWindow> closed;
    file_dialog_driver driver([&](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            return;
        }
        dialog->setDirectory(dir.path());
        listing = std::make_unique<penwise::test::listing_after_close>(dialog, dir.path());
        name->setFocus(Qt::OtherFocusReason);
        QWindow* window = dialog->windowHandle();
        closed = window;
        for (const QChar letter : c.chosen ? QStringLiteral("small.txt") : QString()) {
            key_to_window(window, static_cast<Qt::Key>(letter.toUpper().unicode()), QString(letter));
        }
        key_to_window(window, c.chosen ? Qt::Key_Return : Qt::Key_Escape,
                      c.chosen ? QStringLiteral("\r") : QStringLiteral("\x1b"));
        key_to_window(window, Qt::Key_W, QStringLiteral("w"));
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_F11, Qt::ControlModifier | Qt::ShiftModifier);
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_F11, Qt::ControlModifier | Qt::ShiftModifier);
        triggered_in_time = triggered;
        key_to_window(window, Qt::Key_O, QStringLiteral("o"));
    });
    // The dialog's own loop ends within; a key still reaches its window after
    // it has handed over the ones before (as one the window system sent to its
    // completer's list before it gave the keyboard back, and which came in late).
    ASSERT_TRUE(run_from_loop(open, [open, &closed] {
        open->trigger();
        if (closed) {
            key_to_window(closed, Qt::Key_R, QStringLiteral("r"));
        }
    }));
    ASSERT_NE(listing, nullptr);
    EXPECT_GE(listing->rows_at_close, 0);
    EXPECT_LT(listing->rows_at_close, many) << "the listing had ended before the close";
    // Until the keyboard is back at the window, the closed dialog is kept, and
    // its model takes in nothing of the folder: not once a model of the test's
    // own, which started later, has taken in the whole of it.
    {
        QFileSystemModel clock;
        bool listed = false;
        QObject::connect(&clock, &QFileSystemModel::directoryLoaded, &clock, [&listed] { listed = true; });
        clock.setRootPath(dir.path());
        EXPECT_TRUE(penwise::test::wait_until([&] { return listed; }));
        penwise::test::process_pending_events();
    }
    EXPECT_FALSE(driver.dialog.isNull()) << "gone before the keyboard was back";
    EXPECT_EQ(listing->rows_since, 0) << "the folder's listing went on after the close";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The window manager gives the keyboard back: the dialog goes, and its
    // folder's listing with it.
    ASSERT_TRUE(penwise::test::activate(docs_app->window()));
    EXPECT_TRUE(penwise::test::wait_until([&] { return driver.dialog.isNull(); })) << "the closed dialog is kept";
    EXPECT_TRUE(listing->model.isNull());
    EXPECT_EQ(listing->rows_since, 0) << "the folder's listing went on after the close";
    EXPECT_TRUE(penwise::test::wait_until([&] { return penwise::test::watches_only(watched_before); }))
        << "the closed dialog still watches folders";
    // Keys typed now reach the window itself, and go where the others went.
    QWindow* main = docs_app->window()->windowHandle();
    ASSERT_TRUE(run_from_loop(main, [main] { key_to_window(main, Qt::Key_D, QStringLiteral("d")); }));

    if (c.chosen) {
        penwise::document* opened = manager().selected_document();
        ASSERT_NE(opened, first_tab);
        ASSERT_NE(editor_of(opened), nullptr);
        auto* loadable = dynamic_cast<penwise::loadable_document*>(opened);
        auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(penwise::test::same_text(text->text_doc().plain_text(), L"wordcontent\n"));
        EXPECT_TRUE(penwise::test::same_text(first->text_doc().plain_text(), L""));
    } else {
        EXPECT_EQ(manager().open_documents().size(), 1U);
        EXPECT_TRUE(penwise::test::same_text(first->text_doc().plain_text(), L"word"));
    }
    EXPECT_EQ(triggered_in_time, 1) << "the shortcut did not act at once";
    EXPECT_EQ(triggered, 1);
}

INSTANTIATE_TEST_SUITE_P(cases, keys_after_the_open_dialog,
                         testing::Values(dialog_case{"a_file_chosen", true}, dialog_case{"escape", false}),
                         penwise::test::case_name());

} // namespace
