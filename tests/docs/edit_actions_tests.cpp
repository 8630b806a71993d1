/*
 * Checks that the edit commands of a running desktop application follow the selected document, its
 * history, its selection and the clipboard. Tests trigger the shared actions or drive the
 * document's controller directly, then compare enabled flags, plain text and clipboard contents.
 * The application, its document manager and the system clipboard outlive a single test, so the
 * fixture resets documents and clipboard before each one. Documents load asynchronously, so a test
 * that needs content must first wait for the load to finish.
 */
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_edit_actions.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <array>
#include <functional>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;

penwise::ui::document_edit_actions& edit() { return *docs_app->edit_actions(); }

/// Opens a new untitled document and waits until it has loaded.
penwise::text::text_document& open_loaded()
{
    docs_app->new_document();
    // Relies on new_document() having made the new document the selected one; its inner document
    // stays null until loading completes.
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    EXPECT_NE(loadable, nullptr);
    penwise::test::wait_until([&] { return loadable->document() != nullptr; });
    return dynamic_cast<penwise::ai_text_document*>(loadable->document())->text_doc();
}

/// Undo, Redo, Cut, Copy, Paste, Delete, Select All.
std::array<bool, 7> enabled_states()
{
    // The order here must match the positions in state_case::expected, since the arrays are
    // compared element by element.
    auto& a = edit();
    return {a.undo_action()->isEnabled(),   a.redo_action()->isEnabled(),  a.cut_action()->isEnabled(),
            a.copy_action()->isEnabled(),   a.paste_action()->isEnabled(), a.delete_action()->isEnabled(),
            a.select_all_action()->isEnabled()};
}

void set_clipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    // Lets pending clipboard notifications run, so that a caller reading the Paste state next sees
    // the new text taken into account.
    penwise::test::process_pending_events();
}

class edit_actions_test : public testing::Test {
protected:
    void SetUp() override
    {
        penwise::test::close_all_documents();
        // With an empty clipboard Paste starts out disabled, which nearly all the expected arrays
        // below depend on.
        set_clipboard(QString());
    }
    void TearDown() override { penwise::test::close_all_documents(); }
};

struct state_case {
    const char* name;
    // Stored as a callable because it needs the application and a reset fixture; it runs in the
    // test body, after SetUp().
    std::function<void()> arrange;
    std::array<bool, 7> expected;
};

class edit_actions_state : public edit_actions_test, public testing::WithParamInterface<state_case> {};

TEST_P(edit_actions_state, enabled_state_follows_the_document)
{
    GetParam().arrange();
    EXPECT_EQ(enabled_states(), GetParam().expected);
}

// Value-initialised, so all seven flags are false.
const std::array<bool, 7> none{};

INSTANTIATE_TEST_SUITE_P(
    cases, edit_actions_state,
    testing::Values(
        state_case{"no_document", [] {}, none},
        state_case{"document_still_loading", [] { docs_app->new_document(); }, none},
        state_case{"fresh_document", [] { open_loaded(); }, {false, false, false, false, false, false, true}},
        state_case{"after_an_edit",
                   [] { open_loaded().controller.insert_chars(std::wstring(L"abc")); },
                   {true, false, false, false, false, false, true}},
        state_case{"after_undoing_everything",
                   [] {
                       auto& doc = open_loaded();
                       doc.controller.insert_chars(std::wstring(L"abc"));
                       // Undoes the single insertion: the history then has nothing to undo and one
                       // step to redo, so the first two flags swap.
                       doc.controller.undo();
                   },
                   {false, true, false, false, false, false, true}},
        state_case{"new_edit_after_undo",
                   [] {
                       auto& doc = open_loaded();
                       doc.controller.insert_chars(std::wstring(L"abc"));
                       doc.controller.undo();
                       // Typing after an undo discards the redoable "abc" step, so Undo is enabled
                       // again and Redo is not.
                       doc.controller.insert_chars(std::wstring(L"x"));
                   },
                   {true, false, false, false, false, false, true}},
        state_case{"select_all_in_an_empty_document",
                   [] {
                       open_loaded();
                       // Selecting all of an empty text yields an empty selection, so Cut, Copy
                       // and Delete stay disabled.
                       edit().select_all_action()->trigger();
                   },
                   {false, false, false, false, false, false, true}},
        state_case{"select_all_with_text",
                   [] {
                       open_loaded().controller.insert_chars(std::wstring(L"abc"));
                       edit().select_all_action()->trigger();
                   },
                   {true, false, true, true, false, true, true}},
        state_case{"clipboard_text_without_selection",
                   [] {
                       open_loaded();
                       // Set after the document has loaded, so Paste has to react to a clipboard
                       // change and not just to the load.
                       set_clipboard(QStringLiteral("clip"));
                   },
                   {false, false, false, false, true, false, true}}),
    penwise::test::case_name());

TEST_F(edit_actions_test, loading_document_enables_the_commands_once_loaded)
{
    docs_app->new_document();
    // Must be checked before the wait below, which gives the load its chance to finish.
    EXPECT_FALSE(edit().select_all_action()->isEnabled());
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
    EXPECT_TRUE(edit().select_all_action()->isEnabled());
}

TEST_F(edit_actions_test, copy_cut_and_paste_go_through_the_model_and_its_history)
{
    auto& doc = open_loaded();
    doc.controller.insert_chars(std::wstring(L"one\ntwo\nthree"));
    edit().select_all_action()->trigger();
    edit().copy_action()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\ntwo\nthree"));

    // Copy left the whole text selected, so Cut needs no new selection.
    edit().cut_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\ntwo\nthree"));
    edit().undo_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"one\ntwo\nthree");
    // Undo restores the document only; the clipboard keeps what Cut put there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\ntwo\nthree"));

    set_clipboard(QStringLiteral("a\r\nb"));
    EXPECT_TRUE(edit().paste_action()->isEnabled());
    edit().select_all_action()->trigger();
    edit().paste_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"a\nb") << "the carriage return is dropped";
    // Replacing the selection recorded a deletion and then an insertion. The first undo takes out
    // "a\nb" and leaves the text empty; the second brings back the three lines.
    edit().undo_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"");
    edit().undo_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"one\ntwo\nthree") << "paste over a selection undoes in two steps";

    // Covers the three characters "one" on the first line but not its line break, so the text left
    // after Delete starts with an empty line.
    doc.controller.select_text_impl({0, 0}, {0, 3});
    edit().delete_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"\ntwo\nthree");
}

TEST_F(edit_actions_test, copy_and_paste_carry_characters_outside_the_basic_plane_and_no_lone_surrogate)
{
    auto& doc = open_loaded();
    doc.controller.insert_chars(std::wstring(L"a\U0001F600b"));
    edit().select_all_action()->trigger();
    edit().copy_action()->trigger();
    // The literal is split because b is also a hex digit: written together, the \x80 escape would
    // swallow it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("a\xF0\x9F\x98\x80" "b"));

    // A high surrogate with no low surrogate after it, since "y" follows. It is not a valid
    // character, so the paste is expected to yield U+FFFD in its place.
    const QChar lone(static_cast<char16_t>(0xD83D));
    set_clipboard(QStringLiteral("x") + lone + QStringLiteral("y"));
    edit().select_all_action()->trigger();
    edit().paste_action()->trigger();
    EXPECT_EQ(doc.plain_text(), L"x\uFFFDy") << "as Ctrl+V pastes it";
}

TEST_F(edit_actions_test, commands_without_a_bound_document_do_nothing)
{
    // SetUp() closed all documents, so the actions have nothing to work on; the list also contains
    // the separators.
    for (QAction* action : edit().actions()) {
        action->trigger();
    }
    EXPECT_EQ(enabled_states(), none);
}

TEST_F(edit_actions_test, destroying_the_actions_leaves_the_document_without_listeners)
{
    auto& doc = open_loaded();
    {
        // A second set of actions on the same manager. It picks up the already loaded document at
        // construction, and the end of this scope destroys it while the document lives on.
        penwise::ui::document_edit_actions own(manager());
        EXPECT_TRUE(own.select_all_action()->isEnabled());
    }
    // Inserting, selecting and undoing exercise the document's change notifications; a listener
    // left by the destroyed object would be called here.
    doc.controller.insert_chars(std::wstring(L"still fine"));
    doc.controller.select_text_impl({0, 0}, {0, 5});
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"");
}

TEST_F(edit_actions_test, menu_and_toolbar_hold_the_nine_actions_in_order)
{
    penwise::ui::desktop::main_window* window = docs_app->window();
    QMenu* edit_menu = nullptr;
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Edit")) {
            edit_menu = menu->menu();
        }
    }
    ASSERT_NE(edit_menu, nullptr);
    // Seven commands plus two separators, at indexes 2 and 7.
    const std::vector<QAction*>& nine = edit().actions();
    ASSERT_EQ(nine.size(), 9U);
    const QList<QAction*> menu_actions = edit_menu->actions();
    // Nine shared entries, a separator and "Text Actions" make 11; further entries may follow. The
    // check also guards the indexing below.
    ASSERT_GE(menu_actions.size(), 11);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(menu_actions[i], nine[static_cast<std::size_t>(i)]);
        EXPECT_EQ(window->edit_toolbar()->actions()[i], nine[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(menu_actions[9]->isSeparator());
    EXPECT_EQ(menu_actions[10]->text(), QStringLiteral("Text Actions"));
    EXPECT_TRUE(nine[2]->isSeparator());
    EXPECT_TRUE(nine[7]->isSeparator());
}

} // namespace
