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

QWidget* visible_window(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

TEST(sign_out, logout_ends_the_session_after_its_handler_and_shows_the_sign_in_dialog)
{
    // A question of the document manager is open when the session ends.
    const auto& items = shell_app->documents()->items();
    ASSERT_TRUE(penwise::test::wait_until([&] { return !items.empty(); })) << "the service's list arrives";
    shell_app->doc_manager()->remove_cloud_document(items.front().get());
    ASSERT_TRUE(penwise::test::wait_until([] { return visible_window(QStringLiteral("Remove document")) != nullptr; }));

    QAction* logout = logout_action();
    ASSERT_NE(logout, nullptr);
    logout->trigger();
    EXPECT_NE(shell_app->window(), nullptr) << "the window outlives the menu's handler";
    ASSERT_TRUE(penwise::test::wait_until([] { return shell_app->window() == nullptr; }));
    EXPECT_EQ(shell_app->doc_manager(), nullptr);
    EXPECT_EQ(shell_app->main_widget(), nullptr);
    EXPECT_EQ(visible_window(QStringLiteral("Remove document")), nullptr) << "the session's boxes close with it";
    QWidget* login = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (login = visible_window(QStringLiteral("Login"))) != nullptr; }));
    EXPECT_EQ(login->parentWidget(), nullptr);
    EXPECT_TRUE(login->isModal());
    EXPECT_TRUE(penwise::test::wait_until([] { return visible_window(QStringLiteral("Signing Out")) == nullptr; }))
        << "the sign-out dialog goes";
}

} // namespace
