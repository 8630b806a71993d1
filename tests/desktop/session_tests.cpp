#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "shell_fixture.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace {

using penwise::test::shell_app;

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

QMessageBox* visible_box(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

TEST(sign_out, logout_ends_the_session_after_its_handler_and_asks_for_a_sign_in)
{
    // A question of the document manager is open when the session ends.
    const auto& items = shell_app->documents()->items();
    ASSERT_TRUE(penwise::test::wait_until([&] { return !items.empty(); })) << "the service's list arrives";
    shell_app->doc_manager()->remove_cloud_document(items.front().get());
    ASSERT_TRUE(penwise::test::wait_until([] { return visible_box(QStringLiteral("Remove document")) != nullptr; }));

    QAction* logout = logout_action();
    ASSERT_NE(logout, nullptr);
    logout->trigger();
    EXPECT_NE(shell_app->window(), nullptr) << "the window outlives the menu's handler";
    ASSERT_TRUE(penwise::test::wait_until([] { return shell_app->window() == nullptr; }));
    EXPECT_EQ(shell_app->doc_manager(), nullptr);
    EXPECT_EQ(shell_app->main_widget(), nullptr);
    EXPECT_EQ(visible_box(QStringLiteral("Remove document")), nullptr) << "the session's boxes close with it";
    QMessageBox* box = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (box = visible_box(QStringLiteral("Sign In"))) != nullptr; }));
    EXPECT_EQ(box->parentWidget(), nullptr);
    box->accept();
    penwise::test::process_pending_events();
}

} // namespace
