// The new and rename dialogs and the document managers' dialogs, over the
// session's fake backend and over the stand-in cloud service on 127.0.0.1.
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "docs_fixture.hpp"
#include "folder_listing.hpp"
#include "inotify_watches.hpp"
#include "penwise/core/process_signals.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/actions/icon_select_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/cloud_documents_widget.hpp"
#include "penwise/ui/docs/document_name_dialogs.hpp"
#include "penwise/ui/docs/qt_document_manager_ui.hpp"
#include "penwise/ui/qt_path.hpp"
#include "text_files.hpp"
#include "user_input.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>


#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;
using penwise::ui::qt_document_manager_ui;

// Drives the document dialogs as a user would, with clicks, typed keys and picked files, and
// checks both what they show and what they report. dialog_run records how a name dialog ended; the
// other dialogs are opened through a qt_document_manager_ui, whose message boxes are found by
// title and answered. Tables of cases run one test body over many names, files and questions. Some
// tests share the session's document list, while stand_in_documents builds an account, list and
// manager of its own where replies must fail or requests be counted. The file size limit belongs
// to the whole process, so a test that lowers it puts it back right after the write.
QPushButton* ok_button(QWidget* window)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // A button's text may carry an & that marks its shortcut letter. text() returns a copy, so
        // stripping it leaves the button as it was.
        if (button->text().remove(QLatin1Char('&')) == QStringLiteral("OK")) {
            return button;
        }
    }
    return nullptr;
}

QStringList label_texts(QWidget* window)
{
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// Compares the whole name, spaces included, and returns the first match or null. The pointer is to
// the list's own item and is good only while the document stays in the list.
const penwise::cloud_document_list_item* find_item(const std::wstring& name)
{
    for (const auto& item : docs_app->documents()->items()) {
        if (item->name == name) {
            return item.get();
        }
    }
    return nullptr;
}

/// Runs a dialog to its end, recording what `finished` reported.
template <class Dialog>
struct dialog_run {
    Dialog* dialog;
    std::optional<int> result;

    // The slot keeps `this`, so the run has to stay where it is and outlive the dialog's end. It
    // is connected before show, so that no end can be missed.
    explicit dialog_run(Dialog* d) : dialog(d)
    {
        dialog->finished.connect([this](int r) {
            result = r;
            // Deletion is put off because the dialog is still inside its own `finished` signal
            // here. Once events have been processed the `dialog` pointer must not be used.
            dialog->delete_later();
        });
        dialog->show();
    }
};

TEST(new_document_dialog_tests, blank_name_is_refused_and_padded_name_is_sent_as_typed)
{
    dialog_run run(new penwise::ui::new_document_dialog(manager(), nullptr));
    QWidget* window = run.dialog->widget();
    EXPECT_TRUE(label_texts(window).contains(QStringLiteral("Please insert new document name:")));
    EXPECT_EQ(run.dialog->name_field()->placeholderText(), QStringLiteral("Document name"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("New Document"));

    // Spaces alone count as blank. The later name shows that the trimming serves this check only:
    // what is sent keeps its two spaces on each side.
    run.dialog->name_field()->setText(QStringLiteral("   "));
    ASSERT_TRUE(penwise::test::click(ok_button(window)));
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Document name must not be empty."));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    // After the refusal the dialog has to be usable again and must not have reported a result,
    // since the same dialog is used for the second try.
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(run.result.has_value());

    run.dialog->name_field()->setText(QStringLiteral("  Plan  "));
    ASSERT_TRUE(penwise::test::click(ok_button(window)));
    // Looked at before any event is processed, while the reply can't have been handled yet.
    EXPECT_FALSE(window->isEnabled()) << "disabled while the request runs";
    ASSERT_TRUE(penwise::test::wait_until([&] { return run.result.has_value(); }));
    EXPECT_EQ(*run.result, 1);
    const penwise::cloud_document_list_item* created = find_item(L"  Plan  ");
    ASSERT_NE(created, nullptr);
    // A created document also becomes the manager's selected one.
    EXPECT_EQ(manager().selected_cloud_document(), created);
    // Lets the put-off deletion of the dialog run before the test's locals go.
    penwise::test::process_pending_events();
}

TEST(rename_document_dialog_tests, opens_with_the_name_selected_and_renames_even_to_the_same_name)
{
    const auto* item = docs_app->documents()->items().front().get();
    // A copy, since the item may be updated by the rename that follows.
    const std::wstring name = item->name;
    dialog_run run(new penwise::ui::rename_document_dialog(*docs_app->documents(), item, nullptr));
    QWidget* window = run.dialog->widget();
    EXPECT_TRUE(label_texts(window).contains(QStringLiteral("Please enter new document name:")));
    EXPECT_EQ(run.dialog->name_field()->text(), QString::fromStdWString(name));
    // With the whole name selected, the first key typed replaces it.
    EXPECT_EQ(run.dialog->name_field()->selectedText(), QString::fromStdWString(name));
    int changes = 0;
    // The connection ends with the test. Without that, a later change in the shared list would
    // call a slot whose `changes` variable is gone.
    boost::signals2::scoped_connection connection = docs_app->documents()->item_changed.connect([&](penwise::cloud_document_list_item*) { ++changes; });
    ASSERT_TRUE(penwise::test::click(ok_button(window)));
    ASSERT_TRUE(penwise::test::wait_until([&] { return run.result.has_value(); }));
    EXPECT_EQ(*run.result, 1);
    EXPECT_EQ(changes, 1) << "the unchanged name is still sent";
    penwise::test::process_pending_events();
}

// The dialog is built with a pointer to an item that is deleted before OK is pressed, so OK has to
// find out that the document is gone before it does anything with the item.
TEST(rename_document_dialog_tests, a_document_gone_from_the_list_is_reported_and_nothing_is_sent)
{
    // A document of its own, deleted while the dialog is open.
    const penwise::cloud_document_list_item* item = nullptr;
    auto create = manager().create_new_cloud_document(
        L"Doomed", [&](const penwise::async::async_result<penwise::cloud_document_list_item*>& r) {
            item = r.value.value_or(nullptr);
        });
    ASSERT_TRUE(penwise::test::wait_until([&] { return item != nullptr; }));
    dialog_run run(new penwise::ui::rename_document_dialog(*docs_app->documents(), item, nullptr));
    bool deleted = false;
    // Deleted straight through the list and not through the dialog, so the dialog learns of it
    // only if it asks the list.
    auto removal = docs_app->documents()->delete_document(
        item, [&](const penwise::async::async_result<bool>&) { deleted = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return deleted; }));
    ASSERT_EQ(find_item(L"Doomed"), nullptr);

    run.dialog->name_field()->setText(QStringLiteral("Renamed"));
    ASSERT_TRUE(penwise::test::click(ok_button(run.dialog->widget())));
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("The document no longer exists."));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    // The error doesn't end the dialog: it is enabled again and stays open, so the test closes it
    // itself, which reports 0 rather than 1.
    EXPECT_TRUE(run.dialog->widget()->isEnabled());
    EXPECT_EQ(find_item(L"Renamed"), nullptr);
    run.dialog->widget()->close();
    ASSERT_TRUE(penwise::test::wait_until([&] { return run.result.has_value(); }));
    EXPECT_EQ(*run.result, 0);
    penwise::test::process_pending_events();
}

/// The documents dock's panel of the main window.
penwise::ui::cloud_documents_widget& documents_panel()
{
    // Found as a plain QDockWidget by object name and then cast, because findChild needs a class
    // with a meta-object of its own.
    auto* dock = dynamic_cast<penwise::ui::cloud_documents_dock_widget*>(
        docs_app->window()->findChild<QDockWidget*>(QStringLiteral("ui/cloud_documents_dock_widget")));
    EXPECT_NE(dock, nullptr);
    return *dock->panel();
}

/// The shown dialog titled `title`, or null.
QDialog* shown_dialog(const QString& title)
{
    // Top-level widgets include hidden ones and windows that are no dialogs, so the visible flag
    // matters: a closed dialog waiting for its deletion would otherwise still be found by its
    // title.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == title) {
            return dialog;
        }
    }
    return nullptr;
}

// One way for a user to reach a name dialog: the action that opens it and the title by which the
// test then finds it.
struct name_opener_case {
    const char* name;
    std::function<void()> open;
    QString title;
};

void PrintTo(const name_opener_case& c, std::ostream* os) { *os << c.name; }

class name_dialog_typing : public testing::TestWithParam<name_opener_case> {
protected:
    // What a failed case leaves open goes, so that the next case starts clean.
    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                // Rejected from inside the event loop, as a click on Cancel would be, so that the
                // dialog's own end handling runs.
                penwise::test::run_from_loop(dialog, [dialog] { dialog->reject(); });
            }
        }
        penwise::test::process_pending_events();
    }
};

// A user types the name as soon as the dialog shows: the keys go to the name
// field (a space does not press OK), and Return accepts the typed name.
TEST_P(name_dialog_typing, keys_typed_at_once_go_into_the_name_and_return_accepts_it)
{
    // Counts over all cases of the table, so the names run from \"Plan 1\" to \"Plan 4\". A fixed
    // name would be found in the shared list from an earlier case even if the present one had
    // created nothing.
    static int typed = 0;
    const QString rest = QStringLiteral("Plan %1").arg(++typed);
    const name_opener_case& c = GetParam();
    c.open();
    // Turns null when the dialog is deleted, which these dialogs are once they have finished. That
    // is the sign below that Return was accepted.
    QPointer<QDialog> dialog;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (dialog = shown_dialog(c.title)) != nullptr; }));
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // Typed keys go to whichever widget has the focus, so the dialog's window has to be active
    // first.
    ASSERT_TRUE(penwise::test::activate(dialog));

    // A space is the telling key: on a focused OK button it would press it, and in the name field
    // it is just text. In the rename dialogs it replaces the selected old name.
    ASSERT_TRUE(penwise::test::type_to_focus(QStringLiteral(" ")));
    penwise::test::process_pending_events();
    ASSERT_FALSE(dialog.isNull()) << "the space pressed OK";
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Error")), nullptr) << "the space pressed OK";
    EXPECT_EQ(field->text(), QStringLiteral(" "));

    // The line break at the end is typed as Return. The name field then holds the first space and
    // the rest, such as \" Plan 1\", and the document is looked up with that leading space.
    ASSERT_TRUE(penwise::test::type_to_focus(rest + QLatin1Char('\n')));
    ASSERT_TRUE(penwise::test::wait_until([&] { return dialog.isNull(); })) << "Return accepts";
    EXPECT_NE(find_item(QString(QLatin1Char(' ') + rest).toStdWString()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    openers, name_dialog_typing,
    testing::Values(
        name_opener_case{"new_document_from_the_document_manager", [] { manager().create_cloud_document(); },
                         QStringLiteral("New Document")},
        name_opener_case{"new_document_from_the_documents_dock",
                         [] { documents_panel().new_document_action()->trigger(); }, QStringLiteral("New Document")},
        name_opener_case{"rename_from_the_document_manager",
                         [] {
                             // Renaming through the manager acts on the selected cloud document,
                             // so one has to be selected first. The row menu case below passes its
                             // item along instead.
                             manager().set_selected_cloud_document(docs_app->documents()->items().front().get());
                             manager().rename_cloud_document();
                         },
                         QStringLiteral("Rename Document")},
        name_opener_case{"rename_from_the_documents_list_row_menu",
                         [] { documents_panel().view()->rename_requested(docs_app->documents()->items().front().get()); },
                         QStringLiteral("Rename Document")}),
    penwise::test::case_name());

struct suggestion_case {
    const char* name;
    std::wstring document;
    QString suggested;
};

void PrintTo(const suggestion_case& c, std::ostream* os) { *os << c.name; }

class suggested_file_name : public testing::TestWithParam<suggestion_case> {};

// A dot after the first character counts as an extension, even at the very end, so \"report.\"
// stays while \".profile\" gains .txt. Slashes become underscores, a run of line breaks or tabs
// becomes one space, and other control and text direction characters are dropped. What leaves no
// usable name, such as \"..\", becomes Untitled.
TEST_P(suggested_file_name, appends_txt_only_without_an_extension)
{
    EXPECT_EQ(qt_document_manager_ui::suggested_file_name(GetParam().document), GetParam().suggested);
}

// Names are cut to 255 bytes of UTF-8, extension included. 300 letters n keep 251 and 4 for .txt.
// The letter ü takes 2 bytes, so 125 of them fill 250 of the 251 bytes, and the last is not half a
// letter. With .md there is room for 252. A dot 300 characters before the end is no extension
// worth keeping, so that name is cut plainly: 2 + 253.
INSTANTIATE_TEST_SUITE_P(
    cases, suggested_file_name,
    testing::Values(suggestion_case{"untitled", L"Untitled-1", QStringLiteral("Untitled-1.txt")},
                    suggestion_case{"with_extension", L"essay.md", QStringLiteral("essay.md")},
                    suggestion_case{"dotfile", L".profile", QStringLiteral(".profile.txt")},
                    suggestion_case{"bare_final_dot", L"report.", QStringLiteral("report.")},
                    suggestion_case{"several_dots", L"a.b.c", QStringLiteral("a.b.c")},
                    suggestion_case{"plain_name", L"Meeting", QStringLiteral("Meeting.txt")},
                    suggestion_case{"folder_parts_up", L"../../x", QStringLiteral(".._.._x")},
                    suggestion_case{"absolute_path", L"/tmp/x", QStringLiteral("_tmp_x.txt")},
                    suggestion_case{"extension_after_a_slash", L"Q3/Q4 plan.md", QStringLiteral("Q3_Q4 plan.md")},
                    suggestion_case{"dot_dot", L"..", QStringLiteral("Untitled.txt")},
                    suggestion_case{"only_controls_and_spaces", L" \x01\n ", QStringLiteral("Untitled.txt")},
                    suggestion_case{"line_breaks_become_one_space", L"Plan\r\nfor\tMay\u2028", QStringLiteral("Plan for May.txt")},
                    suggestion_case{"controls_dropped", L"a\x01" L"b\x7f" L"\u0085c\u009b", QStringLiteral("ab c.txt")},
                    suggestion_case{"bidi_overrides_dropped", L"invoice\u202Etxt.exe\u202C\u2066\u200F",
                                    QStringLiteral("invoicetxt.exe")},
                    suggestion_case{"non_ascii_kept", L"Grüße – 東京 😀", QStringLiteral("Grüße – 東京 😀.txt")},
                    suggestion_case{"cut_to_255_bytes", std::wstring(300, L'n'),
                                    QString(251, QLatin1Char('n')) + QStringLiteral(".txt")},
                    suggestion_case{"cut_between_characters", std::wstring(200, L'\u00fc'),
                                    QString(125, QChar(0xfc)) + QStringLiteral(".txt")},
                    suggestion_case{"cut_before_its_own_extension", std::wstring(300, L'e') + L".md",
                                    QString(252, QLatin1Char('e')) + QStringLiteral(".md")},
                    suggestion_case{"cut_after_a_dot_far_from_the_end", L"a." + std::wstring(300, L'e'),
                                    QStringLiteral("a.") + QString(253, QLatin1Char('e'))}),
    penwise::test::case_name());

// A cloud document's name never steers the download's save dialog: the dialog
// stays in its folder and offers a plain file name there.
TEST(document_manager_ui_tests, download_offers_a_plain_file_name_in_the_dialogs_own_folder)
{
    // Opens the save dialog for a name and returns its folder and the file it offers. Each call
    // has a manager UI of its own, so findChild can't return the dialog of an earlier name.
    const auto offered = [](const std::wstring& name) {
        qt_document_manager_ui ui(nullptr);
        ui.save_document_content(name, {});
        auto* dialog = ui.dialog_parent()->findChild<QFileDialog*>();
        if (dialog == nullptr) {
            // An ASSERT returns nothing and so can't be used in a lambda with a result; the
            // failure is added by hand and a pair of empty strings returned.
            ADD_FAILURE() << "no dialog";
            return std::pair<QString, QString>();
        }
        penwise::test::process_pending_events();
        const QStringList selected = dialog->selectedFiles();
        return std::pair(dialog->directory().absolutePath(), selected.isEmpty() ? QString() : selected.first());
    };
    // A harmless name shows where the dialog opens by itself. The awkward names have to lead to
    // the same folder.
    const auto [folder, plain] = offered(L"Meeting");
    EXPECT_EQ(plain, QDir(folder).filePath(QStringLiteral("Meeting.txt")));
    for (const std::wstring& name : {std::wstring(L"../../x"), std::wstring(L"/tmp/x"), std::wstring(L"a/../../b\n")}) {
        const auto [dir, file] = offered(name);
        EXPECT_EQ(dir, folder) << "the dialog stays where it opens";
        // Checked on the file as well as on the dialog's folder: a path with .. in it could leave
        // the folder although the dialog still shows it.
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder) << file.toStdString();
        EXPECT_EQ(QFileInfo(file).fileName(), qt_document_manager_ui::suggested_file_name(name));
    }
}

struct upload_case {
    const char* name;
    // Creates the file, folder or pipe of the case below the temporary folder and returns its
    // path; the device case returns a path outside it.
    std::function<QString(const QTemporaryDir&)> make;
    bool readable;
};

class upload_file : public testing::TestWithParam<upload_case> {};

// The refused paths are ones where a plain read would go wrong: a folder, an endless device, a
// pipe, a file over the size limit and a path where nothing exists. An empty file is a regular
// file and is accepted.
TEST_P(upload_file, only_a_bounded_regular_file_is_read)
{
    QTemporaryDir dir;
    const QString path = GetParam().make(dir);
    std::vector<std::byte> content;
    QString error;
    EXPECT_EQ(qt_document_manager_ui::read_upload_file(path, content, error), GetParam().readable)
        << error.toStdString();
    if (!GetParam().readable) {
        // A refusal has to leave both halves of the result in order: a message to show, and no
        // partial content that a caller might go on to upload.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(content.empty());
    }
}

// Opened without text translation, so the bytes on disk are the ones given, line ends included.
QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    cases, upload_file,
    testing::Values(
        upload_case{"regular_file", [](const QTemporaryDir& d) { return write_file(d, "a.txt", "abc"); }, true},
        upload_case{"empty_file", [](const QTemporaryDir& d) { return write_file(d, "e.txt", ""); }, true},
        upload_case{"folder", [](const QTemporaryDir& d) { return d.path(); }, false},
        upload_case{"endless_device", [](const QTemporaryDir&) { return QStringLiteral("/dev/zero"); }, false},
        upload_case{"pipe",
                    [](const QTemporaryDir& d) {
                        const QString path = d.filePath(QStringLiteral("fifo"));
                        // Opening a pipe for reading normally waits until something opens it for
                        // writing, which nothing here does. The file's kind has to be known before
                        // such an open, or the test would hang.
                        mkfifo(path.toLocal8Bit().constData(), 0600);
                        return path;
                    },
                    false},
        upload_case{"too_large",
                    [](const QTemporaryDir& d) {
                        const QString path = d.filePath(QStringLiteral("big.bin"));
                        QFile file(path);
                        file.open(QIODevice::WriteOnly);
                        // One byte over the limit, the smallest size that must be refused. The
                        // size is set without writing data, so the file takes next to no disk
                        // space.
                        file.resize(qt_document_manager_ui::max_upload_bytes + 1); // sparse
                        return path;
                    },
                    false},
        upload_case{"missing", [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("none")); }, false}),
    penwise::test::case_name());

TEST(document_manager_ui_tests, upload_calls_back_with_the_file_name_and_exact_bytes)
{
    QTemporaryDir dir;
    // 3 bytes of byte order mark, \"line\", a carriage return and line feed, and \"end\": 3 + 4 +
    // 2 + 3 = 12. Each part is something a text-mode read could drop or change.
    const QByteArray bytes("\xEF\xBB\xBFline\r\nend", 12);
    const QString path = write_file(dir, "notes.txt", bytes);
    qt_document_manager_ui ui(nullptr);
    std::optional<std::pair<std::wstring, std::vector<std::byte>>> received;
    ui.select_upload_document([&](std::wstring name, std::vector<std::byte> content) {
        received.emplace(std::move(name), std::move(content));
    });
    QFileDialog* dialog = ui.dialog_parent()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open document"));
    // Emitted in place of a user's choice. The slots run before this returns, so the result is
    // checked at once, with no wait.
    Q_EMIT dialog->filesSelected({path});
    ASSERT_TRUE(received.has_value());
    // Just the file's own name is handed on, without its folder.
    EXPECT_EQ(received->first, L"notes.txt");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(received->second.data()),
                         static_cast<qsizetype>(received->second.size())),
              bytes);
}

TEST(document_manager_ui_tests, unreadable_upload_shows_the_error_and_never_calls_back)
{
    qt_document_manager_ui ui(nullptr);
    bool called = false;
    ui.select_upload_document([&](std::wstring, std::vector<std::byte>) { called = true; });
    QFileDialog* dialog = ui.dialog_parent()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The device is of no regular kind and never ends, so a reader that didn't check first would
    // not come back.
    Q_EMIT dialog->filesSelected({QStringLiteral("/dev/zero")});
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Can't open document: ")));
    EXPECT_FALSE(called);
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    penwise::test::process_pending_events();
}

// A downloaded document is written like a save: bytes unchanged, an existing
// file replaced only once the new content is complete, and a failure shown.
struct download_case {
    const char* name;
    QString target; ///< below the temporary folder, or absolute
    bool make_folder; ///< create the target's folder first
    QByteArray existing; ///< the target's content before, when not null
    rlim_t size_limit; ///< the largest file the process may write, 0 for none
    QString error; ///< the expected box text with %1 for the target, or empty
    QFile::Permissions permissions = {}; ///< of the existing target, when not empty
};

void PrintTo(const download_case& c, std::ostream* os) { *os << c.name; }

class download_file : public testing::TestWithParam<download_case> {};

TEST_P(download_file, is_written_whole_or_the_error_is_shown)
{
    const download_case& c = GetParam();
    QTemporaryDir dir;
    // An absolute target, as in the device case, is used as it stands; the others lie in the
    // temporary folder.
    const QString target = c.target.startsWith(QLatin1Char('/')) ? c.target : dir.filePath(c.target);
    if (c.make_folder) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    }
    // A null array means that no file is there beforehand, which is not the same as a file with
    // nothing in it.
    if (!c.existing.isNull()) {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.existing);
        file.close();
        if (c.permissions != QFile::Permissions()) {
            // Set after the content is written, since a read-only file could not be opened for
            // writing here.
            ASSERT_TRUE(file.setPermissions(c.permissions));
        }
    }
    // The length is given because the literal holds a NUL byte, at which a plain conversion would
    // stop. Together with the byte order mark and a byte that is not UTF-8, it shows whether the
    // content goes through as raw bytes.
    const QByteArray content("\xEF\xBB\xBFline\r\nnext\0\xFF end", 20);
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(content.constData()),
                                       reinterpret_cast<const std::byte*>(content.constData()) + content.size());

    qt_document_manager_ui ui(nullptr);
    ui.save_document_content(L"Meeting", bytes);
    QFileDialog* dialog = ui.dialog_parent()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);

    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (c.size_limit != 0) {
        // Writing past the limit raises a signal that by default ends the process. It has to be
        // ignored before the limit is lowered, so that the write fails with an error instead.
        penwise::ignore_write_failure_signals(); // as the program does from its start
        // Only the soft limit is lowered. The hard limit keeps its value, because an ordinary
        // process may raise its soft limit again but not its hard one.
        const struct rlimit limited{c.size_limit, before.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // The file is written while this signal is handled, so the lowered limit covers the save and
    // is lifted on the next line, before anything else in the process writes a file.
    Q_EMIT dialog->fileSelected(target);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    penwise::test::process_pending_events();

    if (c.error.isEmpty()) {
        EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Error")), nullptr);
        EXPECT_EQ(penwise::test::read_file(target), content);
    } else {
        QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
        ASSERT_NE(box, nullptr) << "the failure is shown";
        EXPECT_EQ(box->text(), c.error.arg(target));
        ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
        penwise::test::process_pending_events();
        if (!c.existing.isNull()) {
            // The failure must not have cost the user the old file, which is the point of
            // replacing it only once the new content is complete.
            EXPECT_EQ(penwise::test::read_file(target), c.existing) << "the old content stays whole";
        }
    }
    if (c.make_folder) {
        // Nothing but the target is left in its folder: no temporary file.
        const QStringList left = QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden);
        // After a success just the target is there, after a failure the untouched old file. Hidden
        // files are listed too, since a temporary file might have a name that starts with a dot.
        EXPECT_EQ(left, QFileInfo::exists(target) ? QStringList{QFileInfo(target).fileName()} : QStringList{});
    }
}

// Replacing a file by renaming needs write permission on the folder only, so the read-only case
// shows that the file's own permission counts as well. With a limit of 4 bytes the new content
// can't be finished, and the 11 bytes of \"old content\" have to survive. The device case is
// refused for its kind, before any write could fail.
INSTANTIATE_TEST_SUITE_P(
    document_manager_ui_tests, download_file,
    testing::Values(
        download_case{"new_file_in_a_non_ascii_folder", QStringLiteral("Jürgen Ölçü/文書/Grüße – 東京.txt"), true,
                      QByteArray(), 0, QString()},
        download_case{"existing_file_replaced", QStringLiteral("notes.txt"), true, QByteArray("old content"), 0,
                      QString()},
        download_case{"missing_folder", QStringLiteral("gone/notes.txt"), false, QByteArray(), 0,
                      QStringLiteral("Can't save document: Can't open file %1 for writing: no such file or directory")},
        download_case{"read_only_file", QStringLiteral("notes.txt"), true, QByteArray("old content"), 0,
                      QStringLiteral("Can't save document: Can't open file %1 for writing: permission denied"),
                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther},
        download_case{"file_size_limit_keeps_the_old_content", QStringLiteral("notes.txt"), true, QByteArray("old content"), 4,
                      QStringLiteral("Can't save document: Can't write file %1: file too large")},
        download_case{"device", QStringLiteral("/dev/full"), false, QByteArray(), 0,
                      QStringLiteral("Can't save document: Can't open file %1 for writing: not a regular file")}),
    penwise::test::case_name());

// One question and one way to answer it. The questions report in different types, so each `ask`
// function turns its answer into a word, and one test body serves them all.
struct question_case {
    const char* name;
    std::function<void(qt_document_manager_ui&, std::function<void(QString)>)> ask;
    QString title;
    QString text;
    QMessageBox::StandardButton click; ///< NoButton: Escape
    QString answer;
};

class question_box : public testing::TestWithParam<question_case> {};

// Opens the question, finds its box by title and answers with a button, or with Escape when the
// case names no button. The word received must be the one the table pairs with that answer.
TEST_P(question_box, shows_the_text_and_maps_the_answer)
{
    const question_case& c = GetParam();
    qt_document_manager_ui ui(nullptr);
    std::optional<QString> answer;
    c.ask(ui, [&](QString a) { answer = a; });
    QMessageBox* box = penwise::test::wait_for_box(c.title);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), c.text);
    if (c.click == QMessageBox::NoButton) {
        ASSERT_TRUE(penwise::test::dismiss(box));
    } else {
        ASSERT_TRUE(penwise::test::answer(box, c.click));
    }
    ASSERT_TRUE(penwise::test::wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
}

// Any value other than save and discard counts as cancel, so a wrong answer of some further kind
// would read as \"cancel\" in these tests.
QString close_text(penwise::close_action a)
{
    switch (a) {
    case penwise::close_action::save:
        return QStringLiteral("save");
    case penwise::close_action::discard:
        return QStringLiteral("discard");
    default:
        return QStringLiteral("cancel");
    }
}

void ask_remove(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    // The callback keeps its own copy of `done`, because the box is answered after this function
    // has returned. The other ask functions do the same.
    ui.confirm_remove_document(L"Notes", [done](bool yes) { done(yes ? QStringLiteral("yes") : QStringLiteral("no")); });
}

void ask_close(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    ui.confirm_close_document(L"Notes", [done](penwise::close_action a) { done(close_text(a)); });
}

void ask_exit(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    ui.confirm_save_all_on_exit(2, [done](penwise::close_action a) { done(close_text(a)); });
}

void ask_overwrite(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    // The path holds a letter outside ASCII. The expected text spells it as UTF-8 bytes, so the
    // box has to show it converted correctly.
    ui.confirm_overwrite_changed_file(L"/home/j\u00fcrgen/Notes.txt", [done](bool overwrite) {
        done(overwrite ? QStringLiteral("overwrite") : QStringLiteral("cancel"));
    });
}

void ask_discard(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    ui.confirm_discard_unsaved(L"Notes", L"", [done](bool discard) {
        done(discard ? QStringLiteral("discard") : QStringLiteral("cancel"));
    });
}

void ask_pending(qt_document_manager_ui& ui, std::function<void(QString)> done)
{
    // All three answers are spelled out with no default. A value outside them would call nothing,
    // and the test's wait for an answer would run out.
    ui.confirm_pending_edits(L"Notes", [done](penwise::pending_edits_action a) {
        switch (a) {
        case penwise::pending_edits_action::accept_all:
            done(QStringLiteral("accept_all"));
            break;
        case penwise::pending_edits_action::reject_all:
            done(QStringLiteral("reject_all"));
            break;
        case penwise::pending_edits_action::cancel:
            done(QStringLiteral("cancel"));
            break;
        }
    });
}

// These strings stand at namespace scope because the table, and later tests too, use them.
// GoogleTest evaluates the table's values when it is initialised in main, by which time they have
// been built.
const QString remove_text = QStringLiteral("Are you sure you want to remove document Notes?");
const QString overwrite_text =
    QString::fromUtf8("/home/j\xC3\xBCrgen/Notes.txt has been changed on disk by another program. Overwrite it?");
const QString close_question_text = QStringLiteral("Do you want to save changes to \"Notes\"?");
const QString exit_text = QStringLiteral("2 document(s) have unsaved changes. Save all changes?");
const QString discard_text = QStringLiteral("\"Notes\" could not be saved. Do you want to close it without saving?");
const QString pending_title = QStringLiteral("Pending assistant edits");
const QString pending_text = QStringLiteral("\"Notes\" has assistant edits you have not accepted or rejected yet. "
                                            "Accept All keeps the assistant's text; Reject All restores yours.");

// Escape always maps to the answer that changes nothing: no removal, no overwrite, no closing. The
// overwrite question uses the Save button for its yes, and the pending edits question uses
// YesToAll and NoToAll for accepting and rejecting.
INSTANTIATE_TEST_SUITE_P(
    cases, question_box,
    testing::Values(
        question_case{"remove_yes", ask_remove, QStringLiteral("Remove document"), remove_text, QMessageBox::Yes,
                      QStringLiteral("yes")},
        question_case{"remove_escape", ask_remove, QStringLiteral("Remove document"), remove_text,
                      QMessageBox::NoButton, QStringLiteral("no")},
        question_case{"close_save", ask_close, QStringLiteral("Unsaved changes"), close_question_text,
                      QMessageBox::Save, QStringLiteral("save")},
        question_case{"close_discard", ask_close, QStringLiteral("Unsaved changes"), close_question_text,
                      QMessageBox::Discard, QStringLiteral("discard")},
        question_case{"close_escape", ask_close, QStringLiteral("Unsaved changes"), close_question_text,
                      QMessageBox::NoButton, QStringLiteral("cancel")},
        question_case{"exit_save_all", ask_exit, QStringLiteral("Unsaved changes"), exit_text, QMessageBox::SaveAll,
                      QStringLiteral("save")},
        question_case{"exit_escape", ask_exit, QStringLiteral("Unsaved changes"), exit_text, QMessageBox::NoButton,
                      QStringLiteral("cancel")},
        question_case{"overwrite", ask_overwrite, QStringLiteral("File changed on disk"), overwrite_text,
                      QMessageBox::Save, QStringLiteral("overwrite")},
        question_case{"overwrite_cancel", ask_overwrite, QStringLiteral("File changed on disk"), overwrite_text,
                      QMessageBox::Cancel, QStringLiteral("cancel")},
        question_case{"overwrite_escape", ask_overwrite, QStringLiteral("File changed on disk"), overwrite_text,
                      QMessageBox::NoButton, QStringLiteral("cancel")},
        question_case{"discard", ask_discard, QStringLiteral("Unsaved changes"), discard_text, QMessageBox::Discard,
                      QStringLiteral("discard")},
        question_case{"discard_cancel", ask_discard, QStringLiteral("Unsaved changes"), discard_text,
                      QMessageBox::Cancel, QStringLiteral("cancel")},
        question_case{"discard_escape", ask_discard, QStringLiteral("Unsaved changes"), discard_text,
                      QMessageBox::NoButton, QStringLiteral("cancel")},
        question_case{"pending_accept_all", ask_pending, pending_title, pending_text, QMessageBox::YesToAll,
                      QStringLiteral("accept_all")},
        question_case{"pending_reject_all", ask_pending, pending_title, pending_text, QMessageBox::NoToAll,
                      QStringLiteral("reject_all")},
        question_case{"pending_cancel", ask_pending, pending_title, pending_text, QMessageBox::Cancel,
                      QStringLiteral("cancel")},
        question_case{"pending_escape", ask_pending, pending_title, pending_text, QMessageBox::NoButton,
                      QStringLiteral("cancel")}),
    penwise::test::case_name());

struct long_name_case {
    const char* name;
    QString document;
    // Tells the test whether the box may add break points: a word too wide for the box has to get
    // some, while a name made of short words must be shown exactly as given.
    bool text_as_given; ///< no word of it too wide to keep whole
};

void PrintTo(const long_name_case& c, std::ostream* os) { *os << c.name; }

class long_name_box : public testing::TestWithParam<long_name_case> {};

// However long a name, the question stays narrow and shows all of it, wrapped.
TEST_P(long_name_box, stays_narrow_and_shows_the_whole_name)
{
    const long_name_case& c = GetParam();
    qt_document_manager_ui ui(nullptr);
    ui.confirm_close_document(c.document.toStdWString(), [](penwise::close_action) {});
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(box, nullptr);
    penwise::test::process_pending_events();
    const QString expected = QStringLiteral("Do you want to save changes to \"%1\"?").arg(c.document);
    if (c.text_as_given) {
        EXPECT_EQ(box->text(), expected);
    } else {
        // U+200B is a space of no width at which a line may break. With it removed the text must
        // be the plain question again, so nothing visible was added or lost.
        EXPECT_EQ(QString(box->text()).remove(QChar(0x200B)), expected) << "only invisible break points added";
    }
    EXPECT_LE(box->width(), 600);
    // The object name that QMessageBox gives to the label holding its text.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QRect room = label->contentsRect();
    // Measures how much space the label's text needs when wrapped at the width it has. Word wrap
    // can't split a word without a break point, so such a word would show up here as a width
    // beyond the room.
    const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), room.width()) << "nothing cut at the right";
    EXPECT_LE(needed.height(), room.height()) << "nothing cut at the bottom";
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Cancel));
}

// Both names have 13 x 18 + 7 = 241 characters. With underscores the name is a single word; with
// spaces it wraps by itself and needs no break points.
INSTANTIATE_TEST_SUITE_P(
    document_manager_ui_tests, long_name_box,
    testing::Values(long_name_case{"one_word_of_240_characters",
                                   QStringLiteral("quarterly_minutes_").repeated(13) + QStringLiteral("end.txt"), false},
                    long_name_case{"words_of_240_characters",
                                   QStringLiteral("quarterly minutes ").repeated(13) + QStringLiteral("end.txt"), true}),
    penwise::test::case_name());

struct huge_name_case {
    const char* name;
    std::function<void(qt_document_manager_ui&, const std::wstring&)> ask;
    QString title;
    QString before; ///< the box's words before the name
    QString after; ///< and after it
    // Must hold the letter x exactly once: the test replaces each x by the long name and splits
    // the expected text at the first one.
    QString quoted; ///< the name as it is quoted, with `x` for the long name
};

void PrintTo(const huge_name_case& c, std::ostream* os) { *os << c.name; }

class huge_name_box : public testing::TestWithParam<huge_name_case> {};

// A name of 100,000 characters, as a cloud document may have: the box fits the
// screen with its buttons on it, keeps its own words whole and shows the
// name's ends with an ellipsis between them, nothing of it laid out beyond a
// few lines.
TEST_P(huge_name_box, fits_the_screen_with_its_buttons)
{
    const huge_name_case& c = GetParam();
    const QString head = QStringLiteral("Head of the name ");
    const QString tail = QStringLiteral(" tail of the name.txt");
    const QString long_name = head + QString(100'000, QLatin1Char('n')) + tail;
    // For the path case this turns \"/home/ann/x\" into a path whose last part is more than
    // 100,000 characters long.
    const QString name = QString(c.quoted).replace(QLatin1Char('x'), long_name);
    qt_document_manager_ui ui(nullptr);
    c.ask(ui, name.toStdWString());
    QMessageBox* box = penwise::test::wait_for_box(c.title);
    ASSERT_NE(box, nullptr);
    penwise::test::process_pending_events();

    // The shortening has to come before the layout, since wrapping 100,000 characters would take
    // long. The limit leaves room for the question's words, the name's ends and the break points.
    EXPECT_LT(box->text().size(), 2000) << "the name is shortened before anything lays it out";
    const QString text = QString(box->text()).remove(QChar(0x200B)); // break points of a long word
    // The part of the quote before the x comes directly after the box's own words, so a path keeps
    // its folders. For \"/home/ann/x\" the text has to go on with \"/home/ann/Head of the name \".
    EXPECT_TRUE(text.startsWith(c.before + QString(c.quoted).section(QLatin1Char('x'), 0, 0) + head))
        << text.left(200).toStdString();
    // The same for the end: what follows the x, such as \": file too large\", has to stay
    // readable, so the reason of an error is not lost with the middle of the name.
    EXPECT_TRUE(text.endsWith(tail + QString(c.quoted).section(QLatin1Char('x'), 1) + c.after))
        << text.right(200).toStdString();
    EXPECT_EQ(text.count(QChar(0x2026)), 1) << "an ellipsis in place of the name's middle";

    const QRect screen = box->screen()->availableGeometry();
    EXPECT_LE(box->frameGeometry().width(), screen.width());
    EXPECT_LE(box->frameGeometry().height(), screen.height());
    ASSERT_FALSE(box->buttons().isEmpty());
    for (QAbstractButton* button : box->buttons()) {
        // Button positions are relative to their parent, so they are mapped to the box before
        // being compared with its area.
        const QRect in_box(button->mapTo(box, QPoint(0, 0)), button->size());
        EXPECT_TRUE(box->rect().contains(in_box)) << button->text().toStdString();
        // The box could be clipped by the screen although its buttons lie inside it, so the
        // button's distance from the top of the box is held against the screen's height too.
        EXPECT_LE(in_box.bottom(), screen.height()) << button->text().toStdString() << " within a screen's height";
    }
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QRect room = label->contentsRect();
    const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), room.width()) << "nothing cut at the right";
    EXPECT_LE(needed.height(), room.height()) << "nothing cut at the bottom";
    // Ends the box without an answer, so the test needn't know which buttons the case's question
    // has.
    ui.close_windows();
    penwise::test::process_pending_events();
}

// The questions put the name in quotes or between words, and the errors hold it inside a longer
// message. In each case the box's own words have to stay whole on both sides of the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    document_manager_ui_tests, huge_name_box,
    testing::Values(
        huge_name_case{"remove_document",
                       [](qt_document_manager_ui& ui, const std::wstring& name) {
                           ui.confirm_remove_document(name, [](bool) {});
                       },
                       QStringLiteral("Remove document"), QStringLiteral("Are you sure you want to remove document "),
                       QStringLiteral("?"), QStringLiteral("x")},
        huge_name_case{"pending_assistant_edits",
                       [](qt_document_manager_ui& ui, const std::wstring& name) {
                           ui.confirm_pending_edits(name, [](penwise::pending_edits_action) {});
                       },
                       pending_title, QStringLiteral("\""),
                       QStringLiteral("\" has assistant edits you have not accepted or rejected yet. Accept All keeps "
                                      "the assistant's text; Reject All restores yours."),
                       QStringLiteral("x")},
        huge_name_case{"unsaved_changes",
                       [](qt_document_manager_ui& ui, const std::wstring& name) {
                           ui.confirm_close_document(name, [](penwise::close_action) {});
                       },
                       QStringLiteral("Unsaved changes"), QStringLiteral("Do you want to save changes to \""),
                       QStringLiteral("\"?"), QStringLiteral("x")},
        huge_name_case{"could_not_be_saved",
                       [](qt_document_manager_ui& ui, const std::wstring& name) {
                           ui.confirm_discard_unsaved(name, L"", [](bool) {});
                       },
                       QStringLiteral("Unsaved changes"), QStringLiteral("\""),
                       QStringLiteral("\" could not be saved. Do you want to close it without saving?"),
                       QStringLiteral("x")},
        huge_name_case{"changed_on_disk",
                       [](qt_document_manager_ui& ui, const std::wstring& path) {
                           ui.confirm_overwrite_changed_file(path, [](bool) {});
                       },
                       QStringLiteral("File changed on disk"), QString(),
                       QStringLiteral(" has been changed on disk by another program. Overwrite it?"),
                       QStringLiteral("/home/ann/x")},
        huge_name_case{"save_error",
                       [](qt_document_manager_ui& ui, const std::wstring& error) { ui.show_save_error(error); },
                       QStringLiteral("Error"), QStringLiteral("Can't save document: "), QString(),
                       QStringLiteral("Can't write file /home/ann/x: file too large")},
        huge_name_case{"load_error",
                       [](qt_document_manager_ui& ui, const std::wstring& error) { ui.show_load_document_error(error); },
                       QStringLiteral("Error"), QStringLiteral("Can't load document: "), QString(),
                       QStringLiteral("Can't open file /home/ann/x: no such file or directory")},
        huge_name_case{"create_error",
                       [](qt_document_manager_ui& ui, const std::wstring& error) { ui.show_create_document_error(error); },
                       QStringLiteral("Error"), QStringLiteral("Can't create document: "), QString(),
                       QStringLiteral("Can't open document \"x\": it is not UTF-8 data")},
        huge_name_case{"open_error",
                       [](qt_document_manager_ui& ui, const std::wstring& error) { ui.show_open_file_error(error); },
                       QStringLiteral("Error"), QStringLiteral("Can't open document: "), QString(),
                       QStringLiteral("Can't read file /home/ann/x: input/output error")}),
    penwise::test::case_name());

// A save past the file size limit into a folder 14 levels of 250 characters
// deep, a path of about 3,500 bytes: the error box fits the screen, its words
// and the path's ends shown, the path elided in the middle; a short error keeps
// its lines as they are.
TEST(document_manager_ui_tests, the_error_box_of_a_deep_path_fits_the_screen)
{
    QTemporaryDir dir;
    QString folder = dir.path();
    // As deep as the system's longest path lets, whatever the temporary folder.
    const qsizetype levels = std::min<qsizetype>(14, (3'900 - QFile::encodeName(folder).size()) / 251);
    // With fewer than 10 levels the path would be too short to put the box to the test.
    ASSERT_GE(levels, 10);
    for (qsizetype level = 0; level < levels; ++level) {
        // Each level has its own letter, a for the first, so the text of a failed check shows
        // which part of the path was kept.
        folder += QLatin1Char('/') + QString(250, QLatin1Char(static_cast<char>('a' + level)));
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/notes.txt");
    const QByteArray content("content past the limit");
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(content.constData()),
                                       reinterpret_cast<const std::byte*>(content.constData()) + content.size());

    qt_document_manager_ui ui(nullptr);
    ui.save_document_content(L"notes.txt", bytes);
    QFileDialog* dialog = ui.dialog_parent()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    penwise::ignore_write_failure_signals(); // as the program does from its start
    // The content is longer than 4 bytes, so the write is sure to fail, with the long path in its
    // message.
    const struct rlimit limited{4, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Q_EMIT dialog->fileSelected(target);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr) << "the failure is shown";
    penwise::test::process_pending_events();

    const QString text = QString(box->text()).remove(QChar(0x200B)); // break points of a long word
    // The beginning and end of the message carry what a user needs: which folder tree, which file
    // and why. Only the middle of the path may go.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Can't save document: Can't write file ") + dir.path()))
        << text.left(200).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/notes.txt: file too large"))) << text.right(200).toStdString();
    EXPECT_EQ(text.count(QChar(0x2026)), 1) << "an ellipsis in place of the path's middle";
    EXPECT_LT(text.size(), 1'000);
    const QRect screen = box->screen()->availableGeometry();
    // The size the box asks for is checked as well as its real size, since a window manager may
    // have shrunk a box that wanted to be larger.
    EXPECT_LE(box->sizeHint().width(), screen.width());
    EXPECT_LE(box->sizeHint().height(), screen.height());
    EXPECT_LE(box->frameGeometry().height(), screen.height());
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    penwise::test::process_pending_events();

    // A short message must come through untouched, with its line break and tab and without added
    // break points. The comparison is therefore made on the text as it is.
    ui.show_save_error(L"Can't write file /home/ann/notes.txt:\n\tfile too large");
    box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Can't save document: Can't write file /home/ann/notes.txt:\n\tfile too large"));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    penwise::test::process_pending_events();
}

TEST(document_manager_ui_tests, the_overwrite_question_offers_overwrite_and_cancel_and_defaults_to_cancel)
{
    qt_document_manager_ui ui(nullptr);
    ui.confirm_overwrite_changed_file(L"/tmp/a.txt", [](bool) {});
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("File changed on disk"));
    ASSERT_NE(box, nullptr);
    QStringList labels;
    for (QAbstractButton* button : box->buttons()) {
        labels << button->text();
    }
    // The order of the buttons depends on the platform's style, so the labels are sorted before
    // they are compared.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Overwrite")}));
    // Return presses the default button, so a hasty key press must not overwrite the file.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    ui.close_windows();
}

TEST(document_manager_ui_tests, the_pending_edits_question_offers_accept_all_reject_all_cancel_and_defaults_to_cancel)
{
    qt_document_manager_ui ui(nullptr);
    ui.confirm_pending_edits(L"Notes", [](penwise::pending_edits_action) {});
    QMessageBox* box = penwise::test::wait_for_box(pending_title);
    ASSERT_NE(box, nullptr);
    QStringList labels;
    for (QAbstractButton* button : box->buttons()) {
        labels << button->text();
    }
    labels.sort();
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("Accept All"), QStringLiteral("Cancel"), QStringLiteral("Reject All")}));
    // Here too a stray Return has to leave the edits pending rather than settle them one way or
    // the other.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    ui.close_windows();
}

// Two boxes in a row: the save error, and the question only after the error has been answered. The
// callback belongs to the question alone, so closing the error box must not count as an answer.
TEST(document_manager_ui_tests, the_discard_question_follows_the_closed_error_box_and_defaults_to_cancel)
{
    qt_document_manager_ui ui(nullptr);
    std::optional<bool> answer;
    ui.confirm_discard_unsaved(L"Notes", L"Connection refused", [&](bool discard) { answer = discard; });
    QMessageBox* error = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("Can't save document: Connection refused"));
    // Gives a question that had been queued along with the error the chance to appear, so that its
    // absence on the next line means something.
    penwise::test::process_pending_events();
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Unsaved changes")), nullptr) << "not before the error is read";
    ASSERT_TRUE(penwise::test::answer(error, QMessageBox::Ok));
    QMessageBox* question = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(question, nullptr);
    QStringList labels;
    for (QAbstractButton* button : question->buttons()) {
        labels << button->text();
    }
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Discard")}));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Cancel));
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(penwise::test::answer(question, QMessageBox::Discard));
    EXPECT_EQ(answer, true);

    // Windows closed while the error box is up: no question, no answer.
    answer.reset();
    ui.confirm_discard_unsaved(L"Notes", L"Connection refused", [&](bool discard) { answer = discard; });
    ASSERT_NE(penwise::test::wait_for_box(QStringLiteral("Error")), nullptr);
    // Closing the windows ends the error box too, but not as if the user had read it: the question
    // must not follow. The events processed next would let it show if it had been queued.
    ui.close_windows();
    penwise::test::process_pending_events();
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Error")), nullptr);
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Unsaved changes")), nullptr);
    EXPECT_FALSE(answer.has_value());
}

// Holds one message box and one name dialog open at the same time, since both kinds have to go in
// one call. The callback must stay silent: a cancel reported here would look like a user's choice.
TEST(document_manager_ui_tests, closing_the_windows_ends_boxes_and_dialogs_without_an_answer)
{
    qt_document_manager_ui ui(nullptr);
    bool answered = false;
    ui.confirm_close_document(L"Notes", [&](penwise::close_action) { answered = true; });
    ui.show_cloud_document_new_dialog(manager());
    ASSERT_NE(penwise::test::wait_for_box(QStringLiteral("Unsaved changes")), nullptr);
    ui.close_windows();
    penwise::test::process_pending_events();
    EXPECT_FALSE(answered);
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Unsaved changes")), nullptr);
    // Looks at all top-level widgets for a visible name dialog. A hidden one that still waits for
    // its deletion is let through.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && widget->windowTitle() == QStringLiteral("New Document"));
    }
}

TEST(document_manager_ui_tests, save_as_asks_before_replacing_an_existing_file)
{
    QTemporaryDir dir;
    const QString existing = write_file(dir, "keep.txt", "precious");
    qt_document_manager_ui ui(nullptr);
    bool asked = false;
    // pick_save_as_path returns only when its dialog has closed, so whatever handles the dialog is
    // queued beforehand and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        penwise::test::wait_until([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save file as"));
        // Queued before the dialog is accepted, for the same reason: accepting opens the replace
        // question, which holds up this code until someone answers it.
        QTimer::singleShot(0, [&] {
            penwise::test::wait_until([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->button(QMessageBox::No)->click();
            }
        });
        dialog->selectFile(existing);
        // Called by name because QFileDialog keeps accept() protected. The direct connection runs
        // it in place, so the visible check that follows sees the outcome.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        // Declining the replacement leaves the file dialog open, so it has to be rejected, or the
        // call below would not return.
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    std::optional<std::filesystem::path> chosen;
    ui.pick_save_as_path(L"keep.txt", [&](std::filesystem::path p) { chosen = std::move(p); });
    ASSERT_TRUE(chosen.has_value()) << "the callback runs before the call returns";
    EXPECT_TRUE(asked);
    // An empty path is how the caller learns that nothing was chosen; the callback still runs.
    EXPECT_TRUE(chosen->empty()) << "declining the replacement keeps the file";
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("precious"));
}

/// Settings held in memory, for a list of its own.
class memory_settings : public penwise::settings_storage {
public:
    // When the key is absent `value` is left as it was, so a caller's default survives.
    bool try_read_string(const std::string& key, std::string& value) const override
    {
        const auto it = narrow.find(key);
        if (it == narrow.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    void write_string(const std::string& key, const std::string& value) override { narrow[key] = value; }
    bool try_read_wstring(const std::string& key, std::wstring& value) const override
    {
        const auto it = wide.find(key);
        if (it == wide.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    void write_wstring(const std::string& key, const std::wstring& value) override { wide[key] = value; }
    void remove(const std::string& key) override
    {
        // Removes the key itself and everything below it. With the key \"docs\", both \"docs\" and
        // \"docs/1\" go, while \"docs2\" stays because the slash is part of the comparison.
        const auto under = [&](const auto& entry) { return entry.first == key || entry.first.starts_with(key + "/"); };
        std::erase_if(narrow, under);
        std::erase_if(wide, under);
    }
    [[nodiscard]] std::size_t count_keys_below(const std::string& group) const override
    {
        // Counts at any depth below the group but not the group's own key. A key with both a
        // narrow and a wide value counts twice, as the two maps are added up.
        const auto below = [&](const auto& entry) { return entry.first.starts_with(group + "/"); };
        return static_cast<std::size_t>(std::count_if(narrow.begin(), narrow.end(), below) +
                                        std::count_if(wide.begin(), wide.end(), below));
    }

private:
    // Narrow and wide values are kept apart, so a value written in one form can't be read in the
    // other, and the same key may hold one of each.
    std::map<std::string, std::string> narrow;
    std::map<std::string, std::wstring> wide;
};

/// A signed-in account on the stand-in cloud service, its document list and a
/// document manager with the real dialogs.
struct stand_in_documents {
    // The order of the members matters: the client, the settings and the UI are used by the list
    // and the manager declared after them, so they are built first and destroyed last.
    penwise::test::cloud_stand_in service;
    penwise::net::http_cloud_client cloud{*docs_app};
    QTemporaryDir dir;
    memory_settings settings;
    std::unique_ptr<penwise::cloud_document_list> list_;
    qt_document_manager_ui ui{nullptr};
    std::unique_ptr<penwise::multi_document_manager> manager_;

    /// `documents`: name and content of documents the account holds before the list is fetched.
    explicit stand_in_documents(const std::vector<std::pair<std::string, std::string>>& documents = {})
    {
        EXPECT_TRUE(service.listening());
        cloud.set_url(penwise::string_from_utf8(service.base_url()));
        const std::string key = service.add_user("ann@example.com", "secret-1", "Ann");
        // The account and its documents are set up before the list exists, so the first fetch
        // already finds them.
        for (const auto& [name, content] : documents) {
            service.add_document("ann@example.com", name, content);
        }
        // The sign-in is complete before the list is built over this client.
        cloud.set_user(L"ann@example.com");
        cloud.set_api_key(penwise::string_from_utf8(key));
        list_ = std::make_unique<penwise::cloud_document_list>(
            *docs_app, settings, std::make_unique<penwise::cloud_document_storage>(cloud),
            std::make_unique<penwise::filesystem_document_storage>(penwise::ui::path_from_qstring(dir.path()),
                                                                   settings, *docs_app, "local"));
        // The manager gets references to the list, the UI and the settings, and its factory keeps
        // `this`. The whole session must therefore stay in one place while the manager lives.
        manager_ = std::make_unique<penwise::multi_document_manager>(
            *list_, *docs_app, ui, settings, [this](penwise::cloud_document_list_item* item) {
                return std::make_unique<penwise::loadable_cloud_ai_text_document>(cloud, *docs_app, *list_, item,
                                                                                 std::nullopt);
            });
    }
    ~stand_in_documents()
    {
        // Torn down from the user to the used: the manager holds a reference to the list, so it
        // goes first. Events are then processed while the client and the service still exist, so
        // that work left in the queue finds them.
        manager_.reset();
        list_.reset();
        penwise::test::process_pending_events();
    }
    penwise::cloud_document_list& list() { return *list_; }
    penwise::multi_document_manager& manager() { return *manager_; }
    // Counts requests whose method and path both match exactly. Tests use it to show that
    // something was sent once, or not at all.
    [[nodiscard]] std::size_t requests(const std::string& method, const std::string& path) const
    {
        return static_cast<std::size_t>(std::count_if(service.requests().begin(), service.requests().end(),
                                                      [&](const auto& r) { return r.method == method && r.path == path; }));
    }
};

TEST(new_document_dialog_tests, a_failed_create_keeps_the_dialog_open_and_ok_retries)
{
    stand_in_documents session;
    penwise::test::cloud_stand_in& service = session.service;
    penwise::cloud_document_list& list = session.list();
    penwise::multi_document_manager& own_manager = session.manager();
    qt_document_manager_ui& ui = session.ui;

    // The service answers the first attempt to create a document with an error. The second press
    // of OK goes through, so the reply given here serves one request only.
    service.inject("POST", "/api/documents", penwise::test::cloud_reply{500, R"({"detail":"disk full"})"});
    dialog_run run(new penwise::ui::new_document_dialog(own_manager, ui.dialog_parent()));
    run.dialog->name_field()->setText(QStringLiteral("Report"));
    ASSERT_TRUE(penwise::test::click(ok_button(run.dialog->widget())));
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->text().isEmpty());
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    EXPECT_TRUE(run.dialog->widget()->isEnabled());
    // The typed name has to survive the failure, since the second press of OK sends it again
    // without any typing.
    EXPECT_EQ(run.dialog->name_field()->text(), QStringLiteral("Report"));
    EXPECT_FALSE(run.result.has_value());

    ASSERT_TRUE(penwise::test::click(ok_button(run.dialog->widget())));
    ASSERT_TRUE(penwise::test::wait_until([&] { return run.result.has_value(); }));
    EXPECT_EQ(*run.result, 1);
    // Exactly one document: the failed attempt must not have left one behind.
    ASSERT_EQ(list.items().size(), 1U);
    EXPECT_EQ(list.items().front()->name, L"Report");
    penwise::test::process_pending_events();
}

/// Picks `path` in a file dialog from inside the event loop, as a user does: the
/// path typed into the name field, then the dialog's Open or Save button.
bool pick(QFileDialog* dialog, const QString& path)
{
    return penwise::test::run_from_loop(dialog, [dialog, path] {
        // The object name of the name field in Qt's own file dialog, so this works only while that
        // dialog is used and not the platform's.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the button does
    });
}

// Through the real dialogs: a picked file that is not UTF-8 text is refused with
// one message that names it, before anything is sent; a stored document that
// is not UTF-8 downloads byte for byte.
TEST(document_manager_ui_tests, a_file_that_is_not_utf8_is_not_uploaded_and_such_a_document_downloads_unchanged)
{
    // The byte E9 is é in Latin-1. In UTF-8 it opens a sequence of three bytes, and the space
    // after it can't continue one, so the text is not valid UTF-8.
    const QByteArray latin("caf\xe9 latin\n");
    stand_in_documents session({{"Latin", latin.toStdString()}});
    // The list is fetched in the background, so the stored document has to arrive before the
    // counts below mean anything.
    ASSERT_TRUE(penwise::test::wait_until([&] { return session.list().items().size() == 1; }));
    QTemporaryDir dir;
    const QString picked = write_file(dir, "latin.txt", latin);

    session.manager().upload_cloud_document();
    QFileDialog* picker = session.ui.dialog_parent()->findChild<QFileDialog*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(pick(picker, picked));
    QMessageBox* box = penwise::test::wait_for_box(QStringLiteral("Error"));
    ASSERT_NE(box, nullptr);
    // The whole message is compared, file name included, so the user can tell which file was
    // refused.
    EXPECT_EQ(box->text(), QStringLiteral("Can't create document: \"latin.txt\" is not UTF-8 text"));
    ASSERT_TRUE(penwise::test::answer(box, QMessageBox::Ok));
    // A document made afterwards is the first the service is asked to create.
    auto create = session.list().create(L"Later", {}, [](const auto&) {});
    ASSERT_TRUE(penwise::test::wait_until([&] { return session.list().items().size() == 2; }));
    // The later create serves as a marker: it has reached the service, so an upload sent before it
    // would have been counted too and made this 2.
    EXPECT_EQ(session.requests("POST", "/api/documents"), 1U);

    session.manager().download_cloud_document(session.list().items().front().get());
    QFileDialog* target = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] {
        // The upload's file dialog may still be among the children, so the one for saving is told
        // by its mode.
        for (QFileDialog* dialog : session.ui.dialog_parent()->findChildren<QFileDialog*>()) {
            target = dialog->acceptMode() == QFileDialog::AcceptSave ? dialog : target;
        }
        return target != nullptr;
    }));
    const QString saved = dir.filePath(QStringLiteral("downloaded.txt"));
    ASSERT_TRUE(pick(target, saved));
    // The content is compared as bytes, which shows that the download doesn't go through a
    // conversion to text; the document refused for upload can still be fetched.
    EXPECT_EQ(penwise::test::read_file(saved), latin);
    EXPECT_EQ(penwise::test::visible_box(QStringLiteral("Error")), nullptr);
}

struct file_dialog_case {
    const char* name;
    /// Opens the dialog; returns once it has closed, or at once for one that has no loop of its own.
    std::function<void(qt_document_manager_ui&)> open;
};

void PrintTo(const file_dialog_case& c, std::ostream* os) { *os << c.name; }

class file_dialogs_once_closed : public testing::TestWithParam<file_dialog_case> {
protected:
    // One folder serves all cases, since writing 5,000 files for each would be slow. Success is
    // kept in a flag, and each case checks it before it starts.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<QTemporaryDir>();
        listable = folder->isValid() && penwise::test::write_many_files(*folder, many);
    }
    static void TearDownTestSuite() { folder.reset(); }

    /// Enough files that the folder is still being listed when the dialog closes.
    static constexpr int many = 5000;
    static inline std::unique_ptr<QTemporaryDir> folder;
    static inline bool listable = false;
};

// Each file dialog of the program, shown on a large folder and closed with its
// Cancel button while the folder is still being listed: from then on nothing
// of it lists, watches or reads that folder, or any other (its model would
// read each file listed or made there, on the window's thread), and once the
// keyboard is back at the window the dialog is gone, its model with it.
TEST_P(file_dialogs_once_closed, leave_nothing_at_work)
{
    ASSERT_TRUE(listable);
    const QString path = folder->path();
    // Other parts of the running program may watch folders of their own, so the state before the
    // dialog is the measure for what the dialog adds and what it has to give back.
    const std::vector<penwise::test::watched_inode> before = penwise::test::inotify_watches();
    bool watched_while_shown = false;
    std::unique_ptr<penwise::test::listing_after_close> listing;
    // Works on each file dialog that shows: points it at the large folder, starts recording its
    // listing and waits until the folder is watched. The canceller then closes it, also for
    // dialogs that hold up the code that opened them.
    penwise::test::file_dialog_canceller canceller([&](QFileDialog* dialog) {
        dialog->setDirectory(path);
        // Made while the dialog is still open, because it has to note how many rows were listed at
        // the moment of closing.
        listing = std::make_unique<penwise::test::listing_after_close>(dialog, path);
        watched_while_shown = penwise::test::wait_until([&] { return !penwise::test::watches_only(before); });
    });
    qt_document_manager_ui ui(nullptr);
    GetParam().open(ui);
    ASSERT_TRUE(penwise::test::wait_until([&] {
        // Exactly one dialog must have shown, and it counts as closed when it is hidden or already
        // deleted.
        return canceller.shown.size() == 1 && (canceller.shown[0].isNull() || !canceller.shown[0]->isVisible());
    }));
    // Without this the last check would pass for a dialog that never watched anything.
    EXPECT_TRUE(watched_while_shown) << "the dialog did not watch its folder while it showed";
    ASSERT_NE(listing, nullptr);
    // The window manager gives the keyboard back to the window.
    ASSERT_TRUE(penwise::test::activate(docs_app->window()));
    EXPECT_TRUE(penwise::test::wait_until([&] { return canceller.shown[0].isNull(); })) << "the closed dialog is kept";
    // The dialog's file model is what lists and watches folders, so it has to go along with the
    // dialog.
    EXPECT_TRUE(listing->model.isNull());
    EXPECT_GE(listing->rows_at_close, 0);
    // The case is worth something only if the close came in the middle of the listing. If all
    // 5,000 rows were there already, nothing would be left to go on afterwards.
    EXPECT_LT(listing->rows_at_close, many) << "the listing had ended before the close";
    // No row may arrive after the close, which shows that the listing was stopped and not just
    // hidden.
    EXPECT_EQ(listing->rows_since, 0) << "the folder's listing went on after the close";
    // Watches are given up a little after the close, so the return to the earlier state is waited
    // for.
    EXPECT_TRUE(penwise::test::wait_until([&] { return penwise::test::watches_only(before); }))
        << "the closed dialog still watches folders";
}

INSTANTIATE_TEST_SUITE_P(
    dialogs, file_dialogs_once_closed,
    testing::Values(file_dialog_case{"open_from_the_file_menu",
                                     [](qt_document_manager_ui&) {
                                         QAction* open = nullptr;
                                         for (QAction* action : docs_app->window()->findChildren<QAction*>()) {
                                             // The menu entry is found by its text without the
                                             // shortcut mark, since the test has no other handle
                                             // on it.
                                             if (action->text().remove(QLatin1Char('&')) == QStringLiteral("Open...")) {
                                                 open = action;
                                             }
                                         }
                                         ASSERT_NE(open, nullptr);
                                         // Triggered from inside the event loop, as a click in the
                                         // menu would be, because the dialog that it opens may run
                                         // a loop of its own.
                                         ASSERT_TRUE(penwise::test::run_from_loop(open, [open] { open->trigger(); }));
                                     }},
                    file_dialog_case{"upload", [](qt_document_manager_ui& ui) { ui.select_upload_document({}); }},
                    file_dialog_case{"download",
                                     [](qt_document_manager_ui& ui) { ui.save_document_content(L"Meeting", {}); }},
                    file_dialog_case{"save_as",
                                     [](qt_document_manager_ui& ui) { ui.pick_save_as_path(L"notes.txt", {}); }},
                    file_dialog_case{"action_icon",
                                     [](qt_document_manager_ui&) {
                                         penwise::ui::icon_select_widget picker(docs_app->window());
                                         picker.show();
                                         // Brought to the front so that the click, which goes to a
                                         // place on the screen, lands on this window and not on
                                         // one that covers it.
                                         picker.raise();
                                         ASSERT_TRUE(penwise::test::mouse_on(picker.upload_button(),
                                                                             penwise::test::mouse_act::click));
                                     }}),
    penwise::test::case_name());

} // namespace
