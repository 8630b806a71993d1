// Pastes, drops and middle clicks into the text fields of the main window and
// the settings dialog, as a user gives them: data without any format (what the
// X11 clipboard and selection hand over when no program owns them), data
// without text, and text that other formats come with. The table runs under
// the offscreen platform, and on a real X server (with the middle click and
// the selection's own paste key) in the desktop_shell_x11_tests entry.
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/chat/chat_message_log_widget.hpp"
#include "penwise/ui/chat/chat_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_settings_dialog.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "shell_fixture.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using penwise::test::shell_app;

bool on_x11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// ---- the data ----

struct data_case {
    const char* name;
    std::function<QMimeData*()> make;
    QString taken; ///< what an editable field takes of it
};

void PrintTo(const data_case& c, std::ostream* out) { *out << c.name; }

QMimeData* with(const QString& format, const QByteArray& bytes, const QString& text = {})
{
    auto* data = new QMimeData;
    data->setData(format, bytes);
    if (!text.isNull()) {
        data->setText(text);
    }
    return data;
}

/// Puts `data`'s data on the clipboard in `mode`. Data without formats is, on
/// X11, a clipboard or selection that no program owns.
void put(const data_case& data, QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::unique_ptr<QMimeData> made(data.make());
    if (on_x11() && made->formats().isEmpty()) {
        clipboard->clear(mode);
    } else {
        clipboard->setMimeData(made.release(), mode);
    }
}

void put_everywhere(const data_case& data)
{
    put(data, QClipboard::Clipboard);
    if (QGuiApplication::clipboard()->supportsSelection()) {
        put(data, QClipboard::Selection);
    }
}

// ---- the fields ----

/// What the fields of the table live in: a document of their own with its
/// chat, and, for the prompt field, the settings dialog with its first action
/// chosen (modal: while it shows, the window takes no clicks).
struct open_views {
    penwise::document* document = nullptr;
    penwise::ui::desktop::desktop_settings_dialog* dialog = nullptr;
    QPointer<QWidget> dialog_widget; ///< the dialog's, gone once the dialog is

    void open_document()
    {
        if (document != nullptr) {
            return;
        }
        shell_app->new_document();
        document = shell_app->multi_doc_manager()->selected_document();
        ASSERT_NE(document, nullptr);
        ASSERT_TRUE(penwise::test::wait_until([&] { return editor() != nullptr && chat_input() != nullptr; }))
            << "the document loads and the chat follows it";
        ASSERT_TRUE(penwise::test::wait_until([&] { return chat_input()->isEnabled(); }));
    }

    void open_dialog()
    {
        if (!dialog_widget.isNull()) {
            return;
        }
        dialog = new penwise::ui::desktop::desktop_settings_dialog(shell_app->window(), *shell_app);
        dialog_widget = dialog->widget();
        dialog->finished.connect([d = dialog](int) { d->delete_later(); });
        dialog->show();
        auto* actions = dynamic_cast<penwise::ui::actions_edit_widget*>(dialog->actions_editor());
        ASSERT_NE(actions, nullptr);
        actions->list()->setCurrentRow(0);
        ASSERT_FALSE(static_cast<QPlainTextEdit*>(prompt())->toPlainText().isEmpty());
    }

    void close_dialog()
    {
        if (!dialog_widget.isNull()) {
            dialog_widget->close();
            EXPECT_TRUE(penwise::test::wait_until([&] { return dialog_widget.isNull(); }));
        }
        dialog = nullptr;
    }

    void close()
    {
        close_dialog();
        if (document != nullptr) {
            shell_app->multi_doc_manager()->close_document(document, true);
            document = nullptr;
        }
        penwise::test::process_pending_events();
    }

    [[nodiscard]] penwise::ui::chat_widget* chat() const
    {
        for (QWidget* child : shell_app->window()->findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<penwise::ui::chat_widget*>(child)) {
                return found;
            }
        }
        return nullptr;
    }
    [[nodiscard]] QAbstractScrollArea* chat_input() const
    {
        return chat() != nullptr ? chat()->input_widget()->field() : nullptr;
    }
    [[nodiscard]] QAbstractScrollArea* chat_log() const { return chat() != nullptr ? chat()->log() : nullptr; }
    [[nodiscard]] QAbstractScrollArea* editor() const
    {
        for (QWidget* child : shell_app->window()->findChildren<QWidget*>()) {
            auto* view = dynamic_cast<penwise::ui::text_document_view*>(child);
            if (view != nullptr && view->isVisible() && !view->filling()) {
                return qobject_cast<QAbstractScrollArea*>(view->text_widget());
            }
        }
        return nullptr;
    }
    [[nodiscard]] QAbstractScrollArea* prompt() const
    {
        auto* actions = dynamic_cast<penwise::ui::actions_edit_widget*>(dialog->actions_editor());
        return actions->editor()->prompt_field();
    }
};

open_views& views()
{
    static open_views shared;
    return shared;
}

struct field_case {
    const char* name;
    /// Opens what the field lives in and finds it there.
    std::function<QAbstractScrollArea*(open_views&)> find;
    bool editable;
};

void PrintTo(const field_case& c, std::ostream* out) { *out << c.name; }

/// A field of the main window, with no dialog over it.
std::function<QAbstractScrollArea*(open_views&)> in_window(QAbstractScrollArea* (open_views::*field)() const)
{
    return [field](open_views& v) {
        v.close_dialog();
        return (v.*field)();
    };
}

QString text_of(const QAbstractScrollArea* field)
{
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field)) {
        return plain->toPlainText();
    }
    return qobject_cast<const QTextEdit*>(field)->toPlainText();
}

/// Where the caret shows, in the field's viewport.
QPoint caret_point(const QAbstractScrollArea* field)
{
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field)) {
        return plain->cursorRect().center();
    }
    return qobject_cast<const QTextEdit*>(field)->cursorRect().center();
}

// ---- the ways in ----

/// Drags `data` onto the field at its caret and drops it there, as the window
/// system delivers a drag from another program.
void drop_on(QAbstractScrollArea* field, const data_case& data)
{
    ASSERT_TRUE(penwise::test::run_from_loop(field, [field, &data] {
        const std::unique_ptr<QMimeData> dragged(data.make());
        const QPoint at = caret_point(field);
        QDragEnterEvent enter(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field->viewport(), &drop);
    }));
}

/// Answers the next menu that shows: the clipboard's owner goes away while
/// the menu is open (`data` takes the clipboard's place), then the menu's
/// Paste is clicked, or the menu closed with Escape when it offers none.
class menu_answer : public QObject {
public:
    explicit menu_answer(const data_case& data) : data_(data) { qApp->installEventFilter(this); }
    ~menu_answer() override { qApp->removeEventFilter(this); }
    menu_answer(const menu_answer&) = delete;
    menu_answer& operator=(const menu_answer&) = delete;

    QPointer<QMenu> menu;
    bool answered = false;
    bool offered_paste = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* shown = event->type() == QEvent::Show ? qobject_cast<QMenu*>(watched) : nullptr;
        if (shown != nullptr && menu.isNull()) {
            menu = shown;
            // Bound to this answer, which may go first (a test that gives up): then it never runs.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (menu) {
                        answer(menu);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void answer(QMenu* shown)
    {
        QAction* paste = nullptr;
        for (QAction* action : shown->actions()) {
            if (action->objectName() == QStringLiteral("edit-paste") && action->isEnabled()) {
                paste = action;
            }
        }
        offered_paste = paste != nullptr;
        answered = true;
        if (paste == nullptr) {
            QTest::keyClick(shown, Qt::Key_Escape);
            return;
        }
        put(data_, QClipboard::Clipboard);
        QTest::mouseClick(shown->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          shown->actionGeometry(paste).center());
    }

    const data_case& data_;
};

class paste_into_field : public testing::TestWithParam<std::tuple<field_case, data_case>> {
protected:
    static void TearDownTestSuite() { views().close(); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(views().open_document());
        field = std::get<0>(GetParam()).find(views());
        ASSERT_NE(field, nullptr);
        // As the user starts: a click into the field of the active window.
        ASSERT_TRUE(penwise::test::activate(field->window()));
        ASSERT_TRUE(penwise::test::mouse_on(field->viewport(), penwise::test::mouse_act::click));
        ASSERT_EQ(QApplication::focusWidget(), field);
    }

    [[nodiscard]] bool editable() const { return std::get<0>(GetParam()).editable; }
    [[nodiscard]] const data_case& data() const { return std::get<1>(GetParam()); }

    /// Runs `act` with the caret at the end of the field's text; the field then
    /// holds its text with what it takes of the row's data added there.
    void expect_taken(const std::string& way, const std::function<void()>& act)
    {
        SCOPED_TRACE(way);
        if (editable()) {
            ASSERT_TRUE(penwise::test::key_click(field, QKeySequence::MoveToEndOfDocument));
        }
        const QString before = text_of(field);
        act();
        penwise::test::process_pending_events();
        EXPECT_EQ(text_of(field), editable() ? before + data().taken : before);
    }

    QAbstractScrollArea* field = nullptr;
};

// Every paste key, the context menu's Paste and a drop; where the platform has
// a selection (X11), also a middle click, which pastes it.
TEST_P(paste_into_field, takes_the_plain_text_of_the_data_or_nothing)
{
    for (const QKeySequence& binding : QKeySequence::keyBindings(QKeySequence::Paste)) {
        expect_taken("key " + binding.toString().toStdString(), [&] {
            put_everywhere(data());
            ASSERT_TRUE(penwise::test::key_click(field, binding[0]));
        });
    }
    expect_taken("context menu", [&] {
        // The menu opens while the clipboard holds text, so it offers Paste.
        QGuiApplication::clipboard()->setText(QStringLiteral("offered"));
        menu_answer answer(data());
        ASSERT_TRUE(penwise::test::mouse_on(field->viewport(), penwise::test::mouse_act::click, Qt::RightButton,
                                            caret_point(field)));
        ASSERT_TRUE(penwise::test::wait_until(
            [&] { return answer.answered && (answer.menu.isNull() || !answer.menu->isVisible()); }));
        EXPECT_EQ(answer.offered_paste, editable());
    });
    expect_taken("drop", [&] { drop_on(field, data()); });
    if (QGuiApplication::clipboard()->supportsSelection()) {
        expect_taken("middle click", [&] {
            put(data(), QClipboard::Selection);
            ASSERT_TRUE(penwise::test::mouse_on(field->viewport(), penwise::test::mouse_act::click, Qt::MiddleButton,
                                                caret_point(field)));
        });
    }
}

std::string field_and_data_name(const testing::TestParamInfo<std::tuple<field_case, data_case>>& row)
{
    return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
}

const data_case no_formats{"no_formats", [] { return new QMimeData; }, {}};

INSTANTIATE_TEST_SUITE_P(
    tables, paste_into_field,
    testing::Combine(
        testing::Values(field_case{"chat_input", in_window(&open_views::chat_input), true},
                        field_case{"action_prompt",
                                   [](open_views& v) {
                                       v.open_dialog();
                                       return v.dialog_widget.isNull() ? nullptr : v.prompt();
                                   },
                                   true},
                        field_case{"editor", in_window(&open_views::editor), true},
                        field_case{"chat_log", in_window(&open_views::chat_log), false}),
        testing::Values(
            no_formats,
            data_case{"no_text", [] { return with(QStringLiteral("image/png"), QByteArray("\x89PNG", 4)); }, {}},
            data_case{"html_and_text",
                      [] {
                          auto* data = new QMimeData;
                          data->setHtml(QStringLiteral("<b>bold</b> text"));
                          data->setText(QStringLiteral("bold text"));
                          return data;
                      },
                      QStringLiteral("bold text")},
            // Taken as the text it is, not read as markdown.
            data_case{"markdown_first",
                      [] {
                          return with(QStringLiteral("text/markdown"), "**bold** text", QStringLiteral("**bold** text"));
                      },
                      QStringLiteral("**bold** text")},
            data_case{"lines", [] { return with(QStringLiteral("text/plain"), "one\ntwo"); },
                      QStringLiteral("one\ntwo")})),
    field_and_data_name);

// Any field of the window or the settings dialog that takes pastes, those of
// the table and any other, lives through a paste of data without formats.
TEST(paste_into_every_field, of_data_without_formats_leaves_it_as_it_was)
{
    ASSERT_NO_FATAL_FAILURE(views().open_document());
    ASSERT_NO_FATAL_FAILURE(views().open_dialog());
    put_everywhere(no_formats);
    std::vector<QWidget*> pasted;
    for (QWidget* widget : QApplication::allWidgets()) {
        const bool text_field = qobject_cast<QPlainTextEdit*>(widget) != nullptr || qobject_cast<QTextEdit*>(widget) != nullptr;
        if (!text_field || !widget->isVisible() || widget->property("readOnly").toBool()) {
            continue;
        }
        auto* field = static_cast<QAbstractScrollArea*>(widget);
        const QString before = text_of(field);
        ASSERT_TRUE(penwise::test::run_from_loop(field, [field] { QMetaObject::invokeMethod(field, "paste"); }));
        EXPECT_EQ(text_of(field), before) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        pasted.push_back(widget);
    }
    for (QWidget* known : {static_cast<QWidget*>(views().chat_input()), static_cast<QWidget*>(views().prompt()),
                           static_cast<QWidget*>(views().editor())}) {
        EXPECT_NE(std::find(pasted.begin(), pasted.end(), known), pasted.end()) << known->metaObject()->className();
    }
    views().close();
}

} // namespace
