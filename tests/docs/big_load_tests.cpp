#include "address_sanitizer.hpp"
#include "address_space_limit.hpp"
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "extent_walks.hpp"
#include "memory_files.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/load_memory.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_extent.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_edit_actions.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/docs/editor_memory.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/docs/text_widget_disposal.hpp"
#include "penwise/ui/editor/text_view.hpp"
#include "penwise/ui/qt_path.hpp"
#include "release_gate.hpp"
#include "same_text.hpp"
#include "text_files.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>


namespace {

using penwise::test::docs_app;
using penwise::test::manager;

using penwise::test::varied_text;
using penwise::test::write_text_file;

/// Opens `path` and answers its loading page.
penwise::ui::loadable_document_widget* open_loading(const QString& path, penwise::loadable_document*& loadable)
{
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    return loadable && tabs ? dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(loadable)) : nullptr;
}

/// The texts of the labels of `page`'s content, joined by '\n'.
QString shown_labels(const penwise::ui::loadable_document_widget& page)
{
    QStringList texts;
    for (const QLabel* label : page.content_widget()->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    return texts.join(u'\n');
}

/// A field of /proc/self/status, in bytes.
std::uint64_t own_status_bytes(const char* field)
{
    std::ifstream file("/proc/self/status");
    const std::string status{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return penwise::proc_field_bytes(status, field).value_or(0);
}

/// Waits until the threads that free large texts and the editors' copies of
/// them have freed all they were given and given the memory back, so that what
/// the process holds or maps does not change under a test by their doing.
bool freeing_threads_idle()
{
    constexpr std::chrono::minutes bound(2);
    return penwise::wait_for_text_disposal(bound) && penwise::ui::wait_for_text_widget_disposal(bound);
}

using penwise::test::address_space_limit;

/// Sets the hook of the file-reading thread for its lifetime.
struct step_hook {
    explicit step_hook(std::function<void(std::stop_token)> hook)
    {
        penwise::background_text_read::set_step_hook(std::move(hook));
    }
    ~step_hook() { penwise::background_text_read::set_step_hook({}); }
};

/// Closes every document when it goes, so that a test that stops early leaves
/// no reading thread waiting in a hook on what the test held.
struct close_documents_at_end {
    close_documents_at_end() = default;
    close_documents_at_end(const close_documents_at_end&) = delete;
    close_documents_at_end& operator=(const close_documents_at_end&) = delete;
    ~close_documents_at_end() { penwise::test::close_all_documents(); }
};

/// Counts the paints of the widgets inside `root` (itself included).
class paint_counter : public QObject {
public:
    explicit paint_counter(QWidget* watched_root) : root(watched_root) { qApp->installEventFilter(this); }
    ~paint_counter() override { qApp->removeEventFilter(this); }
    int paints = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && root && (widget == root || root->isAncestorOf(widget))) {
            ++paints;
        }
        return false;
    }

private:
    QPointer<QWidget> root;
};

// A large file: the loading page shows the share of the whole load done,
// rising, first while the file is read and decoded on a thread of its own,
// then while the editor takes the text in; the event loop goes on turning and
// the page repaints all along; then the editor page shows exactly the file's text.
TEST(big_file_load, shows_rising_progress_and_keeps_the_window_responsive)
{
    const std::wstring text = varied_text(200'000);
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("big.txt"), text);
    ASSERT_GE(QFileInfo(path).size(), penwise::loadable_file_ai_text_document::background_read_from);

    // The reading thread waits after each share it stores until the window has
    // shown it, so that every share of that stage is seen.
    std::mutex mutex;
    std::condition_variable_any shown;
    int reported = 0;
    int steps = 0;
    const step_hook hook([&](const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        const int step = ++steps;
        shown.wait(lock, stop, [&] { return reported >= step; });
    });
    const close_documents_at_end close_at_end;

    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    ASSERT_NE(tabs, nullptr);
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    const boost::signals2::scoped_connection progress = loadable->load_progressed.connect([&](double) {
        const std::lock_guard lock(mutex);
        ++reported;
        shown.notify_all();
    });
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(loadable));
    ASSERT_NE(page, nullptr);
    auto* placeholder = dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget());
    ASSERT_NE(placeholder, nullptr);
    paint_counter counter(placeholder);

    // A timer of the event loop reads the loading page's share each time it fires.
    const QRegularExpression share(QStringLiteral("^Loading document big\\.txt\\.\\.\\. (\\d+)%$"));
    std::vector<int> shares;
    std::vector<int> paints_by_share;
    QTimer reader;
    std::vector<int> widths_while_filling; // of the editor still under the loading page
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (page->content_widget() != placeholder) {
            return;
        }
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* filling = dynamic_cast<penwise::ui::text_document_view*>(child)) {
                widths_while_filling.push_back(qobject_cast<QPlainTextEdit*>(filling->text_widget())->viewport()->width());
            }
        }
        for (const QLabel* label : placeholder->findChildren<QLabel*>()) {
            const QRegularExpressionMatch m = share.match(label->text());
            if (m.hasMatch() && (shares.empty() || shares.back() != m.captured(1).toInt())) {
                shares.push_back(m.captured(1).toInt());
                paints_by_share.push_back(counter.paints);
            }
        }
    });
    reader.start(0);
    ASSERT_TRUE(penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::text_document_view*>(page->content_widget()) != nullptr; }, 120000));
    reader.stop();

    // Reading and decoding make the first 30% of the share, the editor's filling the rest.
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << testing::PrintToString(shares);
    const auto reading = static_cast<std::size_t>(std::count_if(shares.begin(), shares.end(), [](int s) { return s < 30; }));
    EXPECT_EQ(static_cast<int>(reading), steps) << "each share of the reading thread shows: " << testing::PrintToString(shares);
    ASSERT_GE(reading, 3u) << testing::PrintToString(shares);
    ASSERT_GE(shares.size() - reading, 2u) << "the share shows more than once while the text goes in";
    EXPECT_LT(shares.back(), 100);
    EXPECT_GE(paints_by_share[reading - 1] - paints_by_share[0], 2) << "the loading page repaints while the file is read";
    EXPECT_GE(paints_by_share.back() - paints_by_share[reading], 2) << "the loading page repaints between slices";

    auto* view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
    auto* edit = qobject_cast<QPlainTextEdit*>(view->text_widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(view->filling());
    EXPECT_FALSE(edit->isReadOnly());
    // The editor took the text in at the width it shows it: a change of width
    // would have laid out every line again once it held them all.
    ASSERT_FALSE(widths_while_filling.empty());
    EXPECT_EQ(std::count(widths_while_filling.begin(), widths_while_filling.end(), edit->viewport()->width()),
              static_cast<std::ptrdiff_t>(widths_while_filling.size()))
        << testing::PrintToString(widths_while_filling) << " then " << edit->viewport()->width();
    EXPECT_TRUE(penwise::test::same_text(edit->toPlainText(), QString::fromStdWString(text)))
        << "the editor holds exactly the file's text";
    auto* loaded = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(penwise::test::same_text(loaded->text_doc().plain_text(), text));

    // Positions map through the columns counted slice by slice: an edit after
    // characters of two units lands in its place in the widget.
    penwise::text::text_document& doc = loaded->text_doc();
    const std::size_t line = 199'997; // a multiple of 7: it holds the emoji
    doc.controller.select_text_impl({line, doc.model.line_length(line)}, {line, doc.model.line_length(line)});
    doc.controller.insert_chars(std::wstring(L"!"));
    EXPECT_TRUE(penwise::test::same_text(
        edit->document()->findBlockByNumber(static_cast<int>(line)).text(),
        QString::fromStdWString(std::wstring(doc.model.line(line).begin(), doc.model.line(line).end()))));
    penwise::test::close_all_documents();
}

// Closing the tab of a file still being read stops the reading thread and
// waits for it: the tab goes at once, and the thread touches nothing afterwards.
TEST(big_file_load, closing_while_the_file_is_read_stops_the_reading)
{
    penwise::test::close_all_documents();
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("big.txt"), varied_text(200'000));
    std::mutex mutex;
    std::condition_variable_any changed;
    bool holding = false;
    bool stopped = false;
    bool returned = false;
    // The thread waits at its first share until asked to stop.
    const step_hook hook([&](const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        holding = true;
        changed.wait(lock, stop, [] { return false; });
        stopped = stop.stop_requested();
        returned = true;
    });
    const close_documents_at_end close_at_end;

    docs_app->open_file(penwise::ui::path_from_qstring(path));
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    int ends = 0;
    const boost::signals2::scoped_connection loaded = loadable->loaded.connect([&](penwise::document*) { ++ends; });
    const boost::signals2::scoped_connection failed =
        loadable->load_failed.connect([&](const std::wstring&) { ++ends; });
    ASSERT_TRUE(penwise::test::wait_until([&] {
        const std::lock_guard lock(mutex);
        return holding;
    }, 120000));
    // Some turns of the event loop with the thread held: the document stays loading.
    int turns = 0;
    ASSERT_TRUE(penwise::test::wait_until([&] { return ++turns > 20; }));
    EXPECT_EQ(loadable->document(), nullptr);

    manager().close_document(loadable, true);
    {
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(returned) << "closing waits for the reading thread";
        EXPECT_TRUE(stopped);
    }
    EXPECT_TRUE(manager().open_documents().empty());
    turns = 0;
    ASSERT_TRUE(penwise::test::wait_until([&] { return ++turns > 20; }));
    EXPECT_EQ(ends, 0);
}

/// Opens the file at `path` in the session: its loading document and its tab's page.
void open_in_tab(const QString& path, penwise::loadable_document*& loadable, penwise::ui::loadable_document_widget*& page)
{
    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    ASSERT_NE(tabs, nullptr);
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(loadable));
    ASSERT_NE(page, nullptr);
}

/// Waits for the editor page that the loading page makes once the text is read
/// (behind it while the editor takes the text in); null when none came.
penwise::ui::text_document_view* editor_page_of(const penwise::ui::loadable_document_widget* page)
{
    penwise::ui::text_document_view* view = nullptr;
    penwise::test::wait_until(
        [&] {
            for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                view = view ? view : dynamic_cast<penwise::ui::text_document_view*>(child);
            }
            return view != nullptr;
        },
        120000);
    return view;
}

/// Opens a file of 200,000 lines named `name` in a tab and waits for its editor
/// page, still taking the text in.
void open_filling(const QTemporaryDir& dir, const QString& name, penwise::loadable_document*& loadable,
                  penwise::ui::text_document_view*& view)
{
    const QString path = write_text_file(dir, name, varied_text(200'000));
    penwise::ui::loadable_document_widget* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tab(path, loadable, page));
    view = editor_page_of(page);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->filling());
}

struct arrival_case {
    const char* name;
    /// Opens a document in a tab, with its text coming this way.
    void (*open)(const QTemporaryDir& dir);
};

void PrintTo(const arrival_case& c, std::ostream* os) { *os << c.name; }

class editor_page_arrival : public testing::TestWithParam<arrival_case> {};

// However its text arrives (a large file read on a thread of its own, a small
// one read at once, a new document, a cloud document), the editor page takes
// the size of the text, which it weighs against the memory left, from the
// load: the window's thread walks none of the text's lines for it, so that no
// pause before the first slice grows with the text.
TEST_P(editor_page_arrival, takes_the_size_of_the_text_from_the_load)
{
    penwise::test::close_all_documents();
    const close_documents_at_end close_at_end;
    QTemporaryDir dir;
    const penwise::test::extent_walks counted;
    GetParam().open(dir);
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    ASSERT_NE(tabs, nullptr);
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(loadable));
    ASSERT_NE(page, nullptr);
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
            return view != nullptr && !view->filling();
        },
        120000));
    EXPECT_EQ(counted.walks, 0);
    auto* loaded = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(view->extent(), penwise::text::text_extent_of(loaded->text_doc().model)) << "the text's own size";
}

INSTANTIATE_TEST_SUITE_P(
    big_file_load, editor_page_arrival,
    testing::Values(
        arrival_case{"large_file",
                     [](const QTemporaryDir& dir) {
                         const QString path = write_text_file(dir, QStringLiteral("large.txt"), varied_text(200'000));
                         ASSERT_GE(QFileInfo(path).size(), penwise::loadable_file_ai_text_document::background_read_from);
                         docs_app->open_file(penwise::ui::path_from_qstring(path));
                     }},
        arrival_case{"small_file",
                     [](const QTemporaryDir& dir) {
                         docs_app->open_file(penwise::ui::path_from_qstring(
                             write_text_file(dir, QStringLiteral("small.txt"), varied_text(100))));
                     }},
        arrival_case{"new_document", [](const QTemporaryDir&) { docs_app->new_document(); }},
        arrival_case{"cloud_document",
                     [](const QTemporaryDir&) {
                         ASSERT_FALSE(docs_app->documents()->items().empty());
                         manager().open_cloud_document(docs_app->documents()->items().front().get());
                     }}),
    penwise::test::case_name());

/// What a command could change in a text document, and the clipboard.
struct command_effects {
    std::wstring text;
    tmvc::position anchor;
    tmvc::position caret;
    bool can_undo = false;
    bool can_redo = false;
    bool modified = false;
    QString clipboard;

    explicit command_effects(const penwise::text::text_document& doc)
        : text(doc.plain_text()),
          anchor(doc.selection.anchor()),
          caret(doc.selection.pos()),
          can_undo(doc.history.can_undo()),
          can_redo(doc.history.can_redo()),
          modified(doc.is_modified()),
          clipboard(QGuiApplication::clipboard()->text())
    {
    }
};

/// Undo, Redo, Cut, Copy, Paste, Delete, Select All.
std::array<bool, 7> edit_commands_enabled()
{
    const penwise::ui::document_edit_actions& edit = *docs_app->edit_actions();
    return {edit.undo_action()->isEnabled(),  edit.redo_action()->isEnabled(),   edit.cut_action()->isEnabled(),
            edit.copy_action()->isEnabled(),  edit.paste_action()->isEnabled(), edit.delete_action()->isEnabled(),
            edit.select_all_action()->isEnabled()};
}

// While the editor takes a large file's text in, behind the loading page, no
// command edits or selects the text: the seven edit commands are disabled and
// the text actions cannot run, and each does nothing even when its handler is
// reached all the same. Once the editor holds the text they follow the document again.
TEST(big_file_load, no_command_edits_or_selects_the_text_until_the_editor_holds_it)
{
    const close_documents_at_end close_at_end;
    QGuiApplication::clipboard()->setText(QStringLiteral("the clipboard's one line"));
    QTemporaryDir dir;
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_filling(dir, QStringLiteral("filling.txt"), loadable, view));
    auto* doc = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(doc, nullptr);
    penwise::text::text_document& text = doc->text_doc();

    // A history with a step to undo and one to redo, an unmodified text and a
    // selection: each command would act if it could (the model's own edits
    // start the editor's copy over).
    text.controller.select_text_impl({0, 0}, {0, 0});
    text.controller.insert_chars(std::wstring(L"A"));
    text.controller.select_text_impl({1, 0}, {1, 0});
    text.controller.insert_chars(std::wstring(L"B"));
    text.controller.undo();
    text.set_modified(false);
    text.controller.select_text_impl({2, 0}, {2, 4});
    const command_effects before(text);
    ASSERT_TRUE(before.can_undo && before.can_redo && !before.modified);

    EXPECT_EQ(edit_commands_enabled(), (std::array<bool, 7>{})) << "every edit command is disabled";
    penwise::ui::text_actions_actions& commands = *docs_app->text_action_commands();
    EXPECT_FALSE(commands.can_run_actions());
    int text_actions = 0;
    for (QAction* action : docs_app->edit_actions()->actions()) {
        action->trigger();            // as a click on the menu or toolbar entry
        Q_EMIT action->triggered(false); // the handler itself
    }
    for (QAction* action : commands.all_actions()) {
        if (action->data().isValid()) { // a text action, not the dialogs' entries
            ++text_actions;
            action->trigger();
        }
    }
    for (QAction* action : view->shortcut_actions()) {
        action->trigger();
    }
    ASSERT_GT(text_actions, 0);
    ASSERT_TRUE(view->filling()) << "the commands came while the text went in";
    const command_effects after(text);
    EXPECT_TRUE(penwise::test::same_text(after.text, before.text));
    EXPECT_EQ(after.anchor, before.anchor);
    EXPECT_EQ(after.caret, before.caret);
    EXPECT_EQ(after.can_undo, before.can_undo);
    EXPECT_EQ(after.can_redo, before.can_redo);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.clipboard, before.clipboard);
    EXPECT_TRUE(text.popups.empty()) << "no text action ran";
    EXPECT_FALSE(doc->text_agent().thinking());

    ASSERT_TRUE(penwise::test::wait_until([&] { return !view->filling(); }, 120000));
    EXPECT_EQ(edit_commands_enabled(), (std::array<bool, 7>{true, true, true, true, true, true, true}));
    EXPECT_TRUE(commands.can_run_actions());
}

// Save As while the editor still takes the text in names the tab anew: the
// loading page, still shown, follows it.
TEST(big_file_load, the_loading_page_follows_a_new_name_while_the_editor_fills)
{
    const close_documents_at_end close_at_end;
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("before.txt"), varied_text(200'000));
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::loadable_document_widget* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tab(path, loadable, page));
    auto* placeholder = dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(page->content_widget());
    ASSERT_NE(placeholder, nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }, 120000));
    ASSERT_EQ(page->content_widget(), placeholder) << "the editor takes the text in";
    EXPECT_TRUE(placeholder->shown_text().contains(QStringLiteral("before.txt")));

    auto* file = dynamic_cast<penwise::file_document*>(loadable->document());
    ASSERT_NE(file, nullptr);
    bool saved = false;
    auto handle = file->save_as(penwise::ui::path_from_qstring(dir.filePath(QStringLiteral("after.txt"))),
                                [&](const penwise::async::async_result<bool>& r) { saved = r.value.value_or(false); });
    ASSERT_TRUE(penwise::test::wait_until([&] { return saved; }));
    ASSERT_EQ(page->content_widget(), placeholder) << "the editor still takes the text in";
    const auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    EXPECT_EQ(tabs->tab_bar()->tab(tabs->tab_bar()->current_index())->title(), QStringLiteral("after.txt"));
    const QString shown = placeholder->shown_text().replace(QLatin1Char('\n'), QLatin1Char(' '));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Loading document after.txt..."))) << shown.toStdString();
}

// The editor's copy of a text of many lines takes long to free, each line with
// a layout of its own once the editor changed width: closing the tab does not
// wait for it, the editor's document goes on another thread.
TEST(big_file_load, closing_a_large_text_does_not_wait_for_the_editor_copy_to_be_freed)
{
    penwise::test::close_all_documents();
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("many.txt"), varied_text(150'000));
    const close_documents_at_end close_at_end;
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::loadable_document_widget* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tab(path, loadable, page));
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] {
        view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
        return view != nullptr && !view->filling();
    }, 120000));
    auto* edit = qobject_cast<QPlainTextEdit*>(view->text_widget());
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->document()->blockCount(), 150'000);
    // Holds the thread that deletes the editor's document until the close has returned.
    penwise::test::release_gate gate;
    QObject::connect(edit->document(), &QObject::destroyed, [&gate] { gate.pass(); });

    manager().close_document(loadable, false);
    gate.release();
    EXPECT_TRUE(manager().open_documents().empty()) << "the tab is closed";
    ASSERT_TRUE(gate.wait_passed()) << "the editor's document is deleted in the end";
    EXPECT_TRUE(gate.released_first) << "the close waited for the editor's document to be deleted";
    EXPECT_NE(gate.passed_on, std::this_thread::get_id());
}

/// The threads on which the memory the allocator holds free was given back.
struct release_threads {
    std::mutex mutex;
    std::vector<std::thread::id> ids;
};

release_threads& releases()
{
    static auto* const made = new release_threads; // a freeing thread may note one at exit
    return *made;
}

void note_release_thread()
{
    const std::lock_guard lock(releases().mutex);
    releases().ids.push_back(std::this_thread::get_id());
}

// Closing a large text gives the memory freed back to the system on the
// threads that free texts: that holds the allocator's lock as long as
// unmapping the pages takes, which the window does not wait for.
TEST(big_file_load, closing_a_large_text_gives_the_memory_back_off_the_window_thread)
{
    penwise::test::close_all_documents();
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("large.txt"), varied_text(200'000));
    ASSERT_GE(QFileInfo(path).size(), penwise::loadable_file_ai_text_document::background_read_from);
    // The reading thread waits after its first step until the window has shown
    // the share read: a text the page has shown loading is a large one.
    std::mutex mutex;
    std::condition_variable_any shown;
    bool reported = false;
    const step_hook hook([&](const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        shown.wait(lock, stop, [&] { return reported; });
    });
    const close_documents_at_end close_at_end;
    docs_app->open_file(penwise::ui::path_from_qstring(path));
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    const boost::signals2::scoped_connection progress = loadable->load_progressed.connect([&](double) {
        const std::lock_guard lock(mutex);
        reported = true;
        shown.notify_all();
    });
    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
    ASSERT_NE(tabs, nullptr);
    auto* page = dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(loadable));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(penwise::test::wait_until([&] {
        auto* view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
        return view != nullptr && !view->filling();
    }, 120000));
    ASSERT_TRUE(freeing_threads_idle());
    releases().ids.clear();
    penwise::set_memory_release_observer(note_release_thread);

    manager().close_document(loadable, false);
    penwise::test::process_pending_events(); // the page's request to give the memory back
    const bool idle = freeing_threads_idle();
    penwise::set_memory_release_observer(nullptr);
    ASSERT_TRUE(idle);
    const std::lock_guard lock(releases().mutex);
    EXPECT_FALSE(releases().ids.empty()) << "the memory freed is given back";
    EXPECT_EQ(std::count(releases().ids.begin(), releases().ids.end(), std::this_thread::get_id()), 0)
        << "given back on the window's thread";
}

// Once the last window has closed the program ends: an editor still taking a
// large text in copies no more of it, so that no slice holds up the exit.
TEST(big_file_load, the_editor_stops_taking_the_text_in_once_the_last_window_has_closed)
{
    const close_documents_at_end close_at_end;
    QTemporaryDir dir;
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_filling(dir, QStringLiteral("quitting.txt"), loadable, view));
    auto* edit = qobject_cast<QPlainTextEdit*>(view->text_widget());
    ASSERT_NE(edit, nullptr);
    ASSERT_GT(edit->document()->blockCount(), 1) << "the first slice is in";

    Q_EMIT qGuiApp->lastWindowClosed();
    const int blocks = edit->document()->blockCount();
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(edit->document()->blockCount(), blocks);
    EXPECT_LT(blocks, 200'000);
}

// An edit of the model while the widget takes the text in slices starts the
// copy over, so that the widget ends with the model's text.
TEST(text_view_slices, an_edit_during_the_copy_is_not_lost)
{
    penwise::text::text_document doc;
    doc.set_plain_text(varied_text(3000));
    penwise::ui::text_view view(doc.controller, doc.selection, doc.model);
    std::vector<double> shares{view.init_step(2000), view.init_step(2000)};
    EXPECT_TRUE(view.isReadOnly());
    doc.controller.select_text_impl({10, 0}, {10, 0});
    doc.controller.insert_chars(std::wstring(L"inserted \U0001F600 "));
    double done = 0;
    while ((done = view.init_step(2000)) < 1) {
        shares.push_back(done);
    }
    EXPECT_LT(shares[0], shares[1]);
    EXPECT_FALSE(view.isReadOnly());
    EXPECT_TRUE(penwise::test::same_text(view.toPlainText(), QString::fromStdWString(doc.plain_text())));

    // Connected now: the next edit reaches the widget as it happens.
    doc.controller.select_text_impl({2999, 0}, {2999, 0});
    doc.controller.insert_chars(std::wstring(L"last "));
    EXPECT_TRUE(penwise::test::same_text(view.toPlainText(), QString::fromStdWString(doc.plain_text())));
    EXPECT_EQ(view.textCursor().position(), view.qt_position(doc.selection.pos()));
}

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

struct fit_case {
    const char* name;
    penwise::ui::text_extent extent;
    std::optional<std::uint64_t> room;
    bool fits;
};

void PrintTo(const fit_case& c, std::ostream* os) { *os << c.name; }

class editor_memory : public testing::TestWithParam<fit_case> {};

// Whether the editor takes a text in, by its size against the room left to the
// process: a 500 MB file of 10 million lines crashed Qt's text document under
// an address-space limit of 5 GB, of which its text model had taken some 3 GB.
TEST_P(editor_memory, takes_a_text_in_only_where_it_fits)
{
    EXPECT_EQ(penwise::ui::editor_fits(GetParam().extent, GetParam().room), GetParam().fits);
}

const penwise::ui::text_extent lines_500mb{500'000'000, 10'000'000, 60, 60};
const penwise::ui::text_extent long_line_50m{50'000'000, 1, 50'000'000, 0};

INSTANTIATE_TEST_SUITE_P(
    table, editor_memory,
    testing::Values(fit_case{"room_unknown", lines_500mb, std::nullopt, true},
                    fit_case{"lines_500mb_under_an_address_space_limit", lines_500mb, 2 * gib, false},
                    fit_case{"lines_500mb_with_room", lines_500mb, 16 * gib, true},
                    fit_case{"lines_1mb_in_little_room", {1'000'000, 20'000, 80, 80}, 256 * mib, true},
                    fit_case{"empty_text_in_little_room", {0, 1, 0, 0}, mib, true},
                    fit_case{"kilobyte_in_little_room", {1000, 20, 80, 80}, mib, true},
                    fit_case{"lines_2mb_in_less_than_twice_their_cost", {2'000'000, 50'000, 80, 80}, 32 * mib, false},
                    fit_case{"lines_100mb_in_little_room", {100'000'000, 2'000'000, 80, 80}, 512 * mib, false},
                    fit_case{"line_50m_laid_out_whole", long_line_50m, 2 * gib, false},
                    fit_case{"line_50m_with_room", long_line_50m, 4 * gib, true},
                    fit_case{"two_lines_50m_laid_out_at_once", {100'000'000, 2, 50'000'000, 50'000'000}, 4 * gib, false},
                    fit_case{"exactly_the_need", lines_500mb, penwise::ui::editor_memory_need(lines_500mb), true},
                    fit_case{"one_byte_short", lines_500mb, penwise::ui::editor_memory_need(lines_500mb) - 1, false}),
    penwise::test::case_name());

/// Opens a new document in a tab and waits for it to load; null when it did not.
penwise::ai_text_document* open_new_document()
{
    docs_app->new_document();
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    if (loadable == nullptr || !penwise::test::wait_until([&] { return loadable->document() != nullptr; })) {
        return nullptr;
    }
    return dynamic_cast<penwise::ai_text_document*>(loadable->document());
}

/// An editor page of `doc` besides the one of its tab, as the application makes it.
std::unique_ptr<penwise::ui::text_document_view> make_page(penwise::ai_text_document& doc)
{
    return std::make_unique<penwise::ui::text_document_view>(doc, docs_app->text_action_commands(),
                                                             *docs_app->editor_font());
}

// The thread that frees an editor's document takes its text out a few blocks
// at a time, without laying any of them out: text is shaped on the window's
// thread only (fonts are not for other threads, and the program may be ending).
// Seen in the editor's own layout, which reports the document's lines with
// each step: a block laid out counts as many lines as it wraps into, one not
// laid out as one, and the lines past the first screen wrap.
TEST(text_widget_disposal, takes_the_text_out_without_laying_it_out)
{
    penwise::test::close_all_documents();
    const close_documents_at_end close_at_end;
    penwise::ai_text_document* doc = open_new_document();
    ASSERT_NE(doc, nullptr);
    std::wstring text(50 * 2, L'a');
    for (std::size_t i = 1; i < text.size(); i += 2) {
        text[i] = L'\n';
    }
    std::wstring wide;
    for (int i = 0; i < 16; ++i) {
        wide += L"wide ";
    }
    wide += L'\n';
    for (std::size_t i = 0; i < penwise::text_disposal_from_lines; ++i) {
        text += wide;
    }
    doc->text_doc().set_plain_text(text);
    std::unique_ptr<penwise::ui::text_document_view> page = make_page(*doc);
    page->resize(400, 300);
    page->show();
    ASSERT_TRUE(penwise::test::wait_until([&] { return !page->filling(); }, 120000));
    penwise::test::process_pending_events();
    auto* edit = qobject_cast<QPlainTextEdit*>(page->text_widget());
    ASSERT_NE(edit, nullptr);
    QTextDocument* editor_doc = edit->document();
    QAbstractTextDocumentLayout* layout = editor_doc->documentLayout();
    ASSERT_NE(qobject_cast<QPlainTextDocumentLayout*>(layout), nullptr) << "the editor's own layout";

    struct seen_off_the_window_thread {
        std::atomic<int> steps{0};
        std::atomic<bool> laid_out{false};
        int wrapped = 0; ///< the lines beyond one a block at the last report
    };
    // Shared: the document goes whenever the freeing thread is done with it.
    const auto seen = std::make_shared<seen_off_the_window_thread>();
    seen->wrapped = editor_doc->lineCount() - editor_doc->blockCount();
    QObject::connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged,
                     [seen, editor_doc, window = std::this_thread::get_id()](const QSizeF& size) {
                         if (std::this_thread::get_id() == window) {
                             return;
                         }
                         // Taking blocks out takes their lines; laying one out adds those it wraps into.
                         const int wrapped = static_cast<int>(size.height()) - editor_doc->blockCount();
                         seen->laid_out = seen->laid_out || wrapped > seen->wrapped;
                         seen->wrapped = wrapped;
                         ++seen->steps;
                     });
    page.reset();
    ASSERT_TRUE(freeing_threads_idle());
    EXPECT_GT(seen->steps, 100) << "the freeing thread takes the text out in steps";
    EXPECT_FALSE(seen->laid_out) << "a block was laid out on the freeing thread";
}

// A text that the editor could not take in with the memory left: the load ends
// on the failed-load page with "not enough memory" before the editor has taken
// any of it (Qt's text document does not survive a failed allocation), and the
// program goes on.
TEST(big_file_load, a_text_that_would_not_fit_in_memory_ends_on_the_failed_load_page)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("big.txt"), varied_text(400'000));
    const close_documents_at_end close_at_end;
    address_space_limit limit;
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::loadable_document_widget* page = open_loading(path, loadable);
    ASSERT_NE(page, nullptr);

    // Once the file is read, right before the editor is made: room for the
    // program's other work, not for the text's some 100 MB.
    std::uint64_t need = 0;
    bool lowered = false;
    const boost::signals2::scoped_connection lower = loadable->loaded.connect(
        [&](penwise::document* loaded) {
            auto* text = dynamic_cast<penwise::ai_text_document*>(loaded);
            need = text ? penwise::ui::editor_memory_need(text->text_doc().extent()) : 0;
            lowered = freeing_threads_idle() && limit.lower_to(own_status_bytes("VmSize") + (std::uint64_t{64} << 20));
        },
        boost::signals2::at_front);
    int slices = 0;
    boost::signals2::scoped_connection slice_watch;
    const boost::signals2::scoped_connection watch = loadable->loaded.connect([&](penwise::document*) {
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* view = dynamic_cast<penwise::ui::text_document_view*>(child)) {
                slice_watch = view->fill_progressed.connect([&](double) { ++slices; });
            }
        }
    });
    const bool failed = penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr; },
        120000);
    limit.restore();
    ASSERT_TRUE(lowered);
    ASSERT_TRUE(failed) << "shown instead: " << shown_labels(*page).toStdString();
    EXPECT_GE(need, std::uint64_t{160} << 20) << "a text that takes the editor some room";
    EXPECT_TRUE(shown_labels(*page).contains(QStringLiteral("not enough memory"))) << shown_labels(*page).toStdString();
    EXPECT_EQ(slices, 0) << "the editor took none of the text in";

    // The program goes on: a small file opens as usual.
    const QString small = write_text_file(dir, QStringLiteral("small.txt"), L"small");
    penwise::ui::loadable_document_widget* small_page = open_loading(small, loadable);
    ASSERT_NE(small_page, nullptr);
    EXPECT_TRUE(penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::text_document_view*>(small_page->content_widget()) != nullptr; }));
}

// A text read whole that the editor could not take in by the time its
// document is to be attached (the memory went meanwhile) ends on the failed
// load page, and its tab keeps none of it: no document, no text, nothing to
// save.
TEST(big_file_load, a_text_refused_for_memory_is_not_kept_by_its_failed_tab)
{
    QTemporaryDir dir;
    const QString path = write_text_file(dir, QStringLiteral("refused.txt"), varied_text(100'000));
    const close_documents_at_end close_at_end;
    const penwise::test::memory_files files(std::uint64_t{1} << 30);
    penwise::loadable_document* loadable = nullptr;
    penwise::ui::loadable_document_widget* page = open_loading(path, loadable);
    ASSERT_NE(page, nullptr);
    // Read at once (a small file); the memory goes while its chat is made.
    files.set_available(std::uint64_t{4} << 20);
    ASSERT_TRUE(penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr; },
        120000))
        << "shown instead: " << shown_labels(*page).toStdString();
    EXPECT_TRUE(shown_labels(*page).contains(QStringLiteral("Can't show document: not enough memory")))
        << shown_labels(*page).toStdString();
    EXPECT_EQ(loadable->document(), nullptr) << "the tab keeps the text it could not show";
    EXPECT_EQ(manager().selected_document(), loadable) << "the failed tab stays open";
    EXPECT_TRUE(freeing_threads_idle());
}

// Two pages taking texts in at once: the second weighs the room left against
// what the first is still to take, so that the two do not run out together.
TEST(big_file_load, a_page_leaves_the_room_that_another_still_filling_needs)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    penwise::test::close_all_documents();
    const close_documents_at_end close_at_end;
    const std::wstring text = varied_text(200'000);
    std::vector<penwise::ai_text_document*> docs;
    for (int i = 0; i < 2; ++i) {
        docs.push_back(open_new_document());
        ASSERT_NE(docs.back(), nullptr);
        docs.back()->text_doc().set_plain_text(text);
    }
    const std::uint64_t need = penwise::ui::editor_memory_need(docs[0]->text_doc().extent());

    // Room for one of the two texts, not for both.
    ASSERT_TRUE(freeing_threads_idle());
    address_space_limit limit;
    ASSERT_TRUE(limit.lower_to(own_status_bytes("VmSize") + need + need / 2));
    const auto first = make_page(*docs[0]);
    const auto second = make_page(*docs[1]);
    limit.restore();
    std::wstring reason;
    const boost::signals2::scoped_connection failed =
        second->fill_failed.connect([&](const std::wstring& why) { reason = why; });
    ASSERT_TRUE(first->filling());
    ASSERT_TRUE(penwise::test::wait_until([&] { return !first->filling(); }, 120000));
    EXPECT_TRUE(penwise::test::same_text(qobject_cast<QPlainTextEdit*>(first->text_widget())->toPlainText(),
                                         QString::fromStdWString(text)));
    EXPECT_EQ(reason, L"not enough memory");
    EXPECT_TRUE(second->filling()) << "the second page never shows its text";
}

// A text that needs little opens in little room: the room kept for the
// program's other work grows with the text, up to 64 MB.
TEST(big_file_load, a_text_that_needs_little_opens_in_little_room)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    penwise::test::close_all_documents();
    const close_documents_at_end close_at_end;
    penwise::ai_text_document* doc = open_new_document();
    ASSERT_NE(doc, nullptr);
    doc->text_doc().set_plain_text(varied_text(40)); // about a kilobyte

    ASSERT_TRUE(freeing_threads_idle());
    address_space_limit limit;
    ASSERT_TRUE(limit.lower_to(own_status_bytes("VmSize") + (std::uint64_t{16} << 20)));
    const auto page = make_page(*doc);
    limit.restore();
    EXPECT_FALSE(page->filling()) << "the editor took the text in at once";
    EXPECT_TRUE(penwise::test::same_text(qobject_cast<QPlainTextEdit*>(page->text_widget())->toPlainText(),
                                         QString::fromStdWString(varied_text(40))));
}

/// Memory the allocator holds free and resident, and does not give back by
/// itself: small blocks written, then freed but for one in 64, which keeps
/// the free runs between them from joining the top of the heap.
class held_free_memory {
public:
    explicit held_free_memory(std::size_t bytes)
    {
        constexpr std::size_t block = 1024;
        std::vector<std::unique_ptr<char[]>> blocks(bytes / block);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            blocks[i] = std::make_unique<char[]>(block);
            std::fill_n(blocks[i].get(), block, 'x');
            if (i % 64 == 63) {
                pins_.push_back(std::move(blocks[i]));
            }
        }
    }

private:
    std::vector<std::unique_ptr<char[]>> pins_;
};

/// Words of up to 12 letters separated by blanks, `length` characters in all.
std::wstring words_line(std::size_t length)
{
    std::wstring line;
    line.reserve(length);
    for (std::size_t i = 0; line.size() < length; ++i) {
        line += (i % 13 == 12) ? L' ' : static_cast<wchar_t>(L'a' + i % 26);
    }
    return line;
}

struct large_text_case {
    const char* name;
    std::wstring (*text)();
};

void PrintTo(const large_text_case& c, std::ostream* os) { *os << c.name; }

class closing_a_large_document : public testing::TestWithParam<large_text_case> {};

// Closing a large document gives the memory the allocator holds free back to
// the system, on a later turn; closing a small one does not cost that. A text
// of many lines is freed on the freeing threads, which give the memory back
// too; one of a few long lines, which takes the editor as much memory, is
// freed at once, and only the close itself gives the memory back.
TEST_P(closing_a_large_document, gives_free_memory_back)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    QTemporaryDir dir;
    const QString small = write_text_file(dir, QStringLiteral("small.txt"), varied_text(100));
    const QString big = write_text_file(dir, QStringLiteral("big.txt"), GetParam().text());
    const close_documents_at_end close_at_end;
    penwise::ui::text_document_view* view = nullptr;
    const auto open_and_close = [&](const QString& path) {
        penwise::loadable_document* loadable = nullptr;
        penwise::ui::loadable_document_widget* page = open_loading(path, loadable);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(penwise::test::wait_until(
            [&] {
                view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
                return view != nullptr;
            },
            120000));
        EXPECT_EQ(penwise::ui::is_large_text(view->extent()), path == big);
        manager().close_document(loadable, true);
        penwise::test::process_pending_events();
    };
    // Nothing an earlier test gave the freeing threads is freed or given back meanwhile.
    ASSERT_TRUE(freeing_threads_idle());
    constexpr std::uint64_t held = std::uint64_t{128} << 20;
    const held_free_memory holding(held);
    const std::uint64_t before = own_status_bytes("VmRSS");

    ASSERT_NO_FATAL_FAILURE(open_and_close(small));
    EXPECT_GT(own_status_bytes("VmRSS") + held / 2, before) << "kept after a small document";

    ASSERT_NO_FATAL_FAILURE(open_and_close(big));
    EXPECT_TRUE(penwise::test::wait_until([&] { return own_status_bytes("VmRSS") + held / 2 < before; }))
        << (own_status_bytes("VmRSS") >> 20) << " MB resident, " << (before >> 20) << " MB before";
}

INSTANTIATE_TEST_SUITE_P(
    big_file_load, closing_a_large_document,
    testing::Values(large_text_case{"many_lines", [] { return varied_text(200'000); }},
                    large_text_case{"few_long_lines",
                                    [] {
                                        const std::wstring line = words_line(400'000);
                                        return line + L'\n' + line;
                                    }}),
    penwise::test::case_name());

/// The name of the test running now, as --gtest_filter takes it.
QString running_test_name()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name());
}

/// Runs the test `fresh_process.DISABLED_<name of the test running now>` in a
/// process of its own, and expects it to pass.
void run_in_a_fresh_process()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=fresh_process.DISABLED_") + QString::fromUtf8(
                     testing::UnitTest::GetInstance()->current_test_info()->name()),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(600000)) << running_test_name().toStdString();
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// An address-space limit holds for the whole process, and the room a load
// leaves depends on all the process did before: this runs in a process of its
// own (`fresh_process`, below). A load refused for memory leaves the room it
// found once its tab is closed: the threads that read and free texts keep no
// memory of their own mapped, so a file that a fresh process opens opens after
// it too.
TEST(big_file_load, a_load_refused_for_memory_leaves_the_room_it_found)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    run_in_a_fresh_process();
}

// Under an address-space limit, a large file that opened opens again once its
// tab is closed, and again after that: the room its text took is free again,
// not kept mapped by the allocator (in a process of its own, as above).
TEST(big_file_load, a_file_that_opened_opens_again_once_its_tab_is_closed)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    run_in_a_fresh_process();
}

TEST(fresh_process, DISABLED_a_load_refused_for_memory_leaves_the_room_it_found)
{
    QTemporaryDir dir;
    const QString refused = write_text_file(dir, QStringLiteral("refused.txt"), varied_text(400'000));
    const QString opened = write_text_file(dir, QStringLiteral("opened.txt"), varied_text(150'000));
    const close_documents_at_end close_at_end;
    ASSERT_TRUE(freeing_threads_idle());
    // Room for the text of the first file, not for its editor besides.
    address_space_limit limit;
    ASSERT_TRUE(limit.lower_to(own_status_bytes("VmSize") + (std::uint64_t{256} << 20)));
    const std::optional<std::uint64_t> room = penwise::memory_room(penwise::current_memory_limits());
    ASSERT_TRUE(room.has_value());

    penwise::loadable_document* loadable = nullptr;
    penwise::ui::loadable_document_widget* page = open_loading(refused, loadable);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(penwise::test::wait_until(
        [&] { return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr; },
        120000))
        << "shown instead: " << shown_labels(*page).toStdString();
    EXPECT_TRUE(shown_labels(*page).contains(QStringLiteral("not enough memory"))) << shown_labels(*page).toStdString();
    manager().close_document(loadable, true);
    penwise::test::process_pending_events();
    ASSERT_TRUE(freeing_threads_idle());
    const std::optional<std::uint64_t> left = penwise::memory_room(penwise::current_memory_limits());
    ASSERT_TRUE(left.has_value());
    // Less a freeing thread's stack and what the program keeps of its first large load.
    EXPECT_GT(*left + (std::uint64_t{64} << 20), *room) << (*left >> 20) << " MB left of " << (*room >> 20) << " MB";

    page = open_loading(opened, loadable);
    ASSERT_NE(page, nullptr);
    penwise::ui::text_document_view* view = nullptr;
    EXPECT_TRUE(penwise::test::wait_until(
        [&] {
            view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
            return (view != nullptr && !view->filling()) ||
                   dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr;
        },
        120000));
    EXPECT_NE(view, nullptr) << "shown instead: " << shown_labels(*page).toStdString();
}

TEST(fresh_process, DISABLED_a_file_that_opened_opens_again_once_its_tab_is_closed)
{
    QTemporaryDir dir;
    const std::wstring text = varied_text(400'000);
    const QString large = write_text_file(dir, QStringLiteral("large.txt"), text);
    const QString smaller = write_text_file(dir, QStringLiteral("smaller.txt"), varied_text(150'000));
    const close_documents_at_end close_at_end;
    // Opens the file of `lines` lines at `path` and closes it once its editor holds the whole text.
    const auto open_and_close = [&](const QString& path, std::size_t lines, int round) {
        penwise::loadable_document* loadable = nullptr;
        penwise::ui::loadable_document_widget* page = open_loading(path, loadable);
        ASSERT_NE(page, nullptr);
        penwise::ui::text_document_view* view = nullptr;
        ASSERT_TRUE(penwise::test::wait_until(
            [&] {
                view = dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
                return (view != nullptr && !view->filling()) ||
                       dynamic_cast<penwise::ui::loadable_document_widget_error*>(page->content_widget()) != nullptr;
            },
            120000));
        ASSERT_NE(view, nullptr) << "opening " << round << ", shown instead: " << shown_labels(*page).toStdString();
        EXPECT_EQ(view->extent().lines, lines);
        manager().close_document(loadable, true);
        penwise::test::process_pending_events();
        ASSERT_TRUE(freeing_threads_idle());
    };
    // The threads that read and free large texts are started by a smaller one first.
    ASSERT_NO_FATAL_FAILURE(open_and_close(smaller, 150'000, 0));

    // Room for what the load weighs the large text at, and a tenth more: not
    // for that text and the address range it took in the heap besides.
    const QByteArray bytes = QString::fromStdWString(text).toUtf8();
    const penwise::text::text_extent extent =
        penwise::utf8_text_extent(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    const std::uint64_t need = penwise::text_model_memory(extent) + penwise::editor_memory_need(extent);
    address_space_limit limit;
    ASSERT_TRUE(limit.lower_to(own_status_bytes("VmSize") + need + need / 10));
    for (int round = 1; round <= 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(open_and_close(large, extent.lines, round));
    }
}

} // namespace
