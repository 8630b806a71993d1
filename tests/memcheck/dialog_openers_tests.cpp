// Every opener of the dialogs of the document, text-action and account views,
// through OK and through Cancel, inside the real desktop application with the
// fake cloud backend. Run under valgrind memcheck from a build without
// sanitizers: a dialog destroyed while the toolkit is still closing it is read
// again inside the toolkit, where AddressSanitizer does not look.
#include "fake_cloud_app_main.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/acc/account_pages.hpp"
#include "penwise/ui/acc/login_dialog.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/cloud_documents_widget.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <string>
#include <vector>

namespace {

using penwise::ui::desktop::desktop_application;

desktop_application* app = nullptr;

// Generous: under valgrind everything runs many times slower.
constexpr int patience_ms = 120000;

/// The shown dialog whose title begins with `title`, or null.
QDialog* shown_dialog(const QString& title)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowTitle().startsWith(title)) {
            return dialog;
        }
    }
    return nullptr;
}

/// The first widget of that class under `root`; by dynamic cast, as not every
/// view class has a meta-object of its own.
template <class Widget>
Widget* find_widget(QWidget* root)
{
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<Widget*>(child)) {
            return found;
        }
    }
    ADD_FAILURE() << "no such widget";
    return nullptr;
}

QAction* main_window_action(const QString& text)
{
    for (QAction* action : app->window()->findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

penwise::text_action_list& actions() { return *app->text_actions(); }

const penwise::text_action& first_action()
{
    EXPECT_FALSE(actions().actions().empty());
    return *actions().actions().front();
}

penwise::cloud_document_list_item* first_item()
{
    EXPECT_FALSE(app->documents()->items().empty());
    return app->documents()->items().front().get();
}

penwise::ui::cloud_documents_widget* documents_panel()
{
    auto* dock = find_widget<penwise::ui::cloud_documents_dock_widget>(app->window());
    return dock ? dock->panel() : nullptr;
}

void click(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QPushButton* button = box->button(which);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(penwise::test::click(button, patience_ms));
}

int typed = 0;

/// A name no earlier case used.
QString fresh_name(const char* prefix) { return QStringLiteral("%1 %2").arg(QLatin1String(prefix)).arg(++typed); }

struct opener_row {
    std::string name;
    std::function<void()> open;
    QString title;
    /// Ends the shown dialog as the user would; it is then destroyed by its opener.
    std::function<void(QDialog*)> end;
};

void PrintTo(const opener_row& row, std::ostream* out) { *out << row.name; }

std::function<void(QDialog*)> cancel() { return [](QDialog* d) { click(d, QDialogButtonBox::Cancel); }; }

std::function<void(QDialog*)> ok(std::function<void(QDialog*)> fill = {})
{
    return [fill](QDialog* d) {
        if (fill) {
            fill(d);
        }
        click(d, QDialogButtonBox::Ok);
    };
}

void type_name(QDialog* d, const QString& text)
{
    auto* field = d->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setText(text);
}

/// Adds the OK and the Cancel row of one opener.
void both_ends(std::vector<opener_row>& rows, const std::string& name, const std::function<void()>& open,
               const QString& title, const std::function<void(QDialog*)>& fill = {})
{
    rows.push_back({name + "_ok", open, title, ok(fill)});
    rows.push_back({name + "_cancel", open, title, cancel()});
}

std::vector<opener_row> opener_rows()
{
    std::vector<opener_row> rows;
    // Document views.
    both_ends(
        rows, "new_document_from_the_documents_dock",
        [] { documents_panel()->new_document_action()->trigger(); }, QStringLiteral("New Document"),
        [](QDialog* d) { type_name(d, fresh_name("Dock")); });
    both_ends(
        rows, "new_document_from_the_document_manager", [] { app->doc_manager()->create_cloud_document(); },
        QStringLiteral("New Document"), [](QDialog* d) { type_name(d, fresh_name("Manager")); });
    both_ends(
        rows, "rename_from_the_document_manager",
        [] {
            app->doc_manager()->set_selected_cloud_document(first_item());
            app->doc_manager()->rename_cloud_document();
        },
        QStringLiteral("Rename Document"), [](QDialog* d) { type_name(d, fresh_name("Renamed")); });
    both_ends(
        rows, "rename_from_the_documents_list_row_menu",
        [] { documents_panel()->view()->rename_requested(first_item()); }, QStringLiteral("Rename Document"),
        [](QDialog* d) { type_name(d, fresh_name("Row")); });
    // Text-action views.
    both_ends(
        rows, "new_action", [] { penwise::ui::open_new_action_dialog(actions()); }, QStringLiteral("New action"),
        [](QDialog* d) {
            auto* form = find_widget<penwise::ui::action_edit_widget>(d);
            ASSERT_NE(form, nullptr);
            form->name_field()->setText(fresh_name("Action"));
            form->prompt_field()->setPlainText(QStringLiteral("Say it twice"));
        });
    both_ends(
        rows, "edit_actions", [] { penwise::ui::open_actions_edit_dialog(actions()); }, QStringLiteral("Edit Actions"));
    both_ends(
        rows, "edit_action",
        [] { penwise::ui::open_edit_action_dialog(actions(), first_action().id(), first_action().name()); },
        QStringLiteral("Edit action"));
    both_ends(
        rows, "delete_action",
        [] { penwise::ui::open_delete_action_dialog(actions(), first_action().id(), first_action().name()); },
        QStringLiteral("Delete action"));
    // Ends by itself once the service has answered, or by Cancel before that.
    const auto hide = [] { penwise::ui::open_hide_action_dialog(actions(), first_action().id(), first_action().name()); };
    rows.push_back({"hide_action_answered", hide, QStringLiteral("Update action"), [](QDialog*) {}});
    rows.push_back({"hide_action_cancel", hide, QStringLiteral("Update action"), cancel()});
    // Account views and the main window's own dialogs.
    both_ends(
        rows, "account_settings", [] { main_window_action(QStringLiteral("Account Settings..."))->trigger(); },
        QStringLiteral("Account Settings"),
        [](QDialog* d) {
            for (QLineEdit* field : d->findChildren<QLineEdit*>()) {
                if (field->echoMode() == QLineEdit::Normal) {
                    field->setText(fresh_name("Ann"));
                    return;
                }
            }
        });
    both_ends(
        rows, "settings", [] { main_window_action(QStringLiteral("Settings..."))->trigger(); },
        QStringLiteral("Settings"));
    rows.push_back({"about_ok", [] { main_window_action(QStringLiteral("About..."))->trigger(); },
                    QStringLiteral("About"), ok()});
    return rows;
}

class dialog_opener : public testing::TestWithParam<opener_row> {
protected:
    void TearDown() override { penwise::test::process_pending_events(); }
};

TEST_P(dialog_opener, ends_and_destroys_its_dialog)
{
    const opener_row& row = GetParam();
    row.open();
    QPointer<QDialog> shown;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (shown = shown_dialog(row.title)) != nullptr; }, patience_ms))
        << "no dialog titled " << row.title.toStdString();
    row.end(shown.data());
    EXPECT_TRUE(penwise::test::wait_until([&] { return shown.isNull(); }, patience_ms))
        << "the dialog was not destroyed";
}

struct row_name {
    std::string operator()(const testing::TestParamInfo<opener_row>& row) const { return row.param.name; }
};

INSTANTIATE_TEST_SUITE_P(openers, dialog_opener, testing::ValuesIn(opener_rows()), row_name{});

// File › Open, twice: each dialog, once closed, is kept while keys typed
// right after it may still reach it, until the next one or the keyboard is
// back at the window; then it goes with its folder model.
TEST(open_file_dialog, goes_once_the_keyboard_is_back)
{
    QAction* open = main_window_action(QStringLiteral("Open..."));
    ASSERT_NE(open, nullptr);
    penwise::test::file_dialog_canceller canceller;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(penwise::test::run_from_loop(open, [open] { open->trigger(); }, patience_ms));
    }
    ASSERT_EQ(canceller.shown.size(), 2U);
    EXPECT_TRUE(canceller.shown[0].isNull()) << "the first was not replaced";
    ASSERT_FALSE(canceller.shown[1].isNull()) << "the last went before the keyboard was back";
    EXPECT_FALSE(canceller.shown[1]->isVisible());
    ASSERT_TRUE(penwise::test::activate(app->window(), patience_ms));
    EXPECT_TRUE(penwise::test::wait_until([&] { return canceller.shown[1].isNull(); }, patience_ms))
        << "the last is kept with the keyboard back";
}

// Signing out ends the main window and shows the sign-out dialog, then the
// sign-in dialog; signing in shows the loading dialog, then a new main window.
// The account manager ends each of these dialogs.
TEST(account_session, sign_out_and_in_again_ends_every_account_dialog)
{
    QPointer<QWidget> old_window = app->window();
    main_window_action(QStringLiteral("Logout..."))->trigger();
    QPointer<QDialog> login;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (login = shown_dialog(QStringLiteral("Login"))) != nullptr; },
                                          patience_ms));
    EXPECT_TRUE(old_window.isNull());
    EXPECT_TRUE(penwise::test::wait_until([] { return shown_dialog(QStringLiteral("Signing Out")) == nullptr; },
                                          patience_ms));

    auto* page = find_widget<penwise::ui::acc::login_page>(login);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(page->fields().size(), 2U);
    page->fields()[0]->setText(QStringLiteral("ann@example.com"));
    page->fields()[1]->setText(QStringLiteral("secret-1"));
    ASSERT_TRUE(penwise::test::click(page->submit_button(), patience_ms));
    EXPECT_TRUE(penwise::test::wait_until([&] { return login.isNull() && app->window() != nullptr; }, patience_ms));
    EXPECT_TRUE(penwise::test::wait_until([&] { return shown_dialog(QString()) == nullptr; }, patience_ms))
        << "no account dialog is left on screen";
}

} // namespace

int main(int argc, char** argv)
{
    return penwise::test::run_tests_in_fake_cloud_application(argc, argv, app);
}
