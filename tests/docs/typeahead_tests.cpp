// What the user types into a document's page while the document still loads:
// held by the loading page and given to the editor, in order, once it takes
// keys; dropped when the load fails; shortcuts act at once all the same.
#include "docs_fixture.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/loadable_ai_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "same_text.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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

    penwise::text::text_document& text() const
    {
        return dynamic_cast<penwise::ai_text_document*>(load->document())->text_doc();
    }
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
// after them; a key typed once the page is there but before the focus has
// moved follows them; then the editor has the focus.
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
    QAction shortcut(docs_app->window());
    shortcut.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F11));
    shortcut.setShortcutContext(Qt::WindowShortcut);
    docs_app->window()->addAction(&shortcut);
    int triggered = 0;
    QObject::connect(&shortcut, &QAction::triggered, [&] { ++triggered; });

    ASSERT_TRUE(type_to_focus(QStringLiteral("a")));
    ASSERT_TRUE(run_from_loop(page, [this] { QTest::keyClick(page, Qt::Key_F11, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_EQ(triggered, 1);
    ASSERT_TRUE(type_to_focus(QStringLiteral("b")));
    ASSERT_TRUE(run_from_loop(page, [this] { load->deliver("tail"); }));
    ASSERT_NE(loaded_view(), nullptr);
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), L"abtail"));
    EXPECT_EQ(triggered, 1);
    docs_app->window()->removeAction(&shortcut);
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
    // The editor under the loading page, still taking the text in.
    text_document_view* filling = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] {
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            auto* view = dynamic_cast<text_document_view*>(child);
            if (view != nullptr && view->filling()) {
                filling = view;
            }
        }
        return filling != nullptr;
    }));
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

} // namespace
