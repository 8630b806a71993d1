/*
 * Triggers Logout from the main window's menu in the running application and follows the session
 * through to either outcome. In one test the save of a changed cloud document fails and the
 * question after it is cancelled, so window, manager and text must survive; in the other the
 * session ends and the sign-in dialog takes its place. Dialogs are found by their window titles,
 * and waits poll for them because they come and go while events run. Both tests share the one
 * shell_app, and once the second is through, its window and document managers are null.
 */
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "shell_fixture.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <string>

namespace {

using penwise::test::shell_app;

// Matches the visible labels, so renaming the menu or its entry makes this return null. The main
// window must still exist, as it is dereferenced unchecked.
QAction* logout_action()
{
    for (QAction* menu : shell_app->window()->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Account")) {
            for (QAction* action : menu->menu()->actions()) {
                if (action->text() == QStringLiteral("Logout...")) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

// Hidden windows don't count, so null means closed as well as never shown; the tests wait on it in
// both directions.
QWidget* visible_window(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

// Also null when a window with that title shows but is not a QMessageBox.
QMessageBox* visible_box(const QString& title)
{
    return qobject_cast<QMessageBox*>(visible_window(title));
}

// Runs before the sign-out below, which takes the session away.
TEST(sign_out, a_failed_cloud_save_asks_first_and_cancel_keeps_the_session_and_the_changes)
{
    const auto& items = shell_app->documents()->items();
    // With two entries, the last one used here and the first one used by the next test are
    // different documents.
    ASSERT_TRUE(penwise::test::wait_until([&] { return items.size() >= 2; })) << "the service's list arrives";
    penwise::cloud_document_list_item* item = items.back().get();
    auto* manager = shell_app->multi_doc_manager();
    manager->open_cloud_document(item);
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager->selected_document());
    ASSERT_NE(loadable, nullptr);
    // The wrapper is selected at once, but its inner document stays null until loading is done.
    ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
    auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(text, nullptr);
    text->text_doc().controller.insert_chars(std::wstring(L"precious "));
    // The service loses the document: its save fails.
    auto& cloud = dynamic_cast<penwise::net::fake_cloud_client&>(shell_app->cloud_client());
    bool deleted = false;
    auto gone = cloud.delete_document(std::stoi(item->id), [&](const auto&) { deleted = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return deleted; }));

    QAction* logout = logout_action();
    ASSERT_NE(logout, nullptr);
    logout->trigger();
    QMessageBox* error = nullptr;
    // The assignment inside the condition keeps the box that ended the wait for the checks after
    // it.
    ASSERT_TRUE(penwise::test::wait_until([&] { return (error = visible_box(QStringLiteral("Error"))) != nullptr; }));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Can't save document: "))) << error->text().toStdString();
    EXPECT_EQ(visible_box(QStringLiteral("Unsaved changes")), nullptr) << "the question follows the error box";
    ASSERT_TRUE(penwise::test::answer(error, QMessageBox::Ok));
    QMessageBox* question = nullptr;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] { return (question = visible_box(QStringLiteral("Unsaved changes"))) != nullptr; }));
    ASSERT_TRUE(penwise::test::answer(question, QMessageBox::Cancel));

    ASSERT_TRUE(penwise::test::wait_until([] { return visible_window(QStringLiteral("Signing Out")) == nullptr; }));
    // Lets events still queued run, so that a late end of the session would show in the checks
    // below.
    penwise::test::process_pending_events();
    ASSERT_NE(shell_app->window(), nullptr) << "Cancel keeps the session";
    // Fatal on purpose: `text` belongs to this session and must not be touched if the manager was
    // replaced.
    ASSERT_EQ(shell_app->multi_doc_manager(), manager);
    EXPECT_TRUE(text->is_modified());
    EXPECT_TRUE(text->text_doc().plain_text().starts_with(L"precious ")) << "the text is kept";

    // Out of the way of the sign-out below.
    manager->close_document(loadable, true);
}

TEST(sign_out, logout_ends_the_session_after_its_handler_and_shows_the_sign_in_dialog)
{
    // A question of the document manager is open when the session ends.
    const auto& items = shell_app->documents()->items();
    ASSERT_TRUE(penwise::test::wait_until([&] { return !items.empty(); })) << "the service's list arrives";
    // The question this opens is left unanswered, so logout meets it still showing.
    shell_app->doc_manager()->remove_cloud_document(items.front().get());
    ASSERT_TRUE(penwise::test::wait_until([] { return visible_window(QStringLiteral("Remove document")) != nullptr; }));

    QAction* logout = logout_action();
    ASSERT_NE(logout, nullptr);
    logout->trigger();
    // The action belongs to the window's own menu, so destroying the window inside trigger() would
    // pull it from under the running handler.
    EXPECT_NE(shell_app->window(), nullptr) << "the window outlives the menu's handler";
    ASSERT_TRUE(penwise::test::wait_until([] { return shell_app->window() == nullptr; }));
    EXPECT_EQ(shell_app->doc_manager(), nullptr);
    EXPECT_EQ(shell_app->main_widget(), nullptr);
    EXPECT_EQ(visible_window(QStringLiteral("Remove document")), nullptr) << "the session's boxes close with it";
    QWidget* login = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (login = visible_window(QStringLiteral("Login"))) != nullptr; }));
    // The main window is gone by now, so the dialog has to stand without a parent.
    EXPECT_EQ(login->parentWidget(), nullptr);
    EXPECT_TRUE(login->isModal());
    EXPECT_TRUE(penwise::test::wait_until([] { return visible_window(QStringLiteral("Signing Out")) == nullptr; }))
        << "the sign-out dialog goes";
}

} // namespace
