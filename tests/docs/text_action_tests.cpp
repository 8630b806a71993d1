// The text actions in the session's main window with real files, documents and
// pages: through every phase of the selected document's load (disabled with
// the toolbar saying to wait while the file is read, decoded and taken in by
// the editor; following the selection once it has loaded; disabled with a tip
// that says so after a failed load; following the selection to another tab
// when the loading one is closed or left); and the Reject of an action's edit.
#include "address_sanitizer.hpp"
#include "address_space_limit.hpp"
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/docs/text_widget_disposal.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/qt_path.hpp"
#include "text_files.hpp"
#include "user_input.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextLayout>
#include <QToolBar>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>


// Named apart: the helpers share names with those of the large-file tests beside them in a unity batch.
namespace text_action_tests {
namespace {

using penwise::test::docs_app;
using penwise::test::manager;

const QString wait_tip = QStringLiteral("Wait until the document has loaded");
const QString failed_tip = QStringLiteral("The document did not load");
const QString select_tip = QStringLiteral("Select text to run this action");

/// What the text actions show: whether they are enabled (all alike, else
/// "mixed") and the tip of the first one in the toolbar.
struct shown_state {
    std::string enabled;
    std::string tip;

    friend bool operator==(const shown_state&, const shown_state&) = default;
    friend void PrintTo(const shown_state& s, std::ostream* os) { *os << "{" << s.enabled << ", \"" << s.tip << "\"}"; }
};

shown_state text_actions_shown()
{
    const penwise::ui::text_actions_actions& commands = *docs_app->text_action_commands();
    int enabled = 0;
    int disabled = 0;
    for (QAction* action : commands.all_actions()) {
        if (action->data().isValid()) { // a text action, not a separator or a dialog's entry
            ++(action->isEnabled() ? enabled : disabled);
        }
    }
    shown_state shown;
    shown.enabled = disabled == 0 ? "enabled" : enabled == 0 ? "disabled" : "mixed";
    shown.tip = commands.toolbar_actions().front()->toolTip().toStdString();
    return shown;
}

shown_state expected(bool enabled, const QString& tip) { return {enabled ? "enabled" : "disabled", tip.toStdString()}; }

using penwise::test::varied_text;
using penwise::test::write_text_file;

/// Holds the thread that reads a large file after each share it stores, until
/// the test lets it go on; or makes the read fail at its first share. Set for
/// its lifetime; the documents must be closed (which stops the thread) before it goes.
class held_read {
public:
    explicit held_read(bool fail) : fail_(fail)
    {
        penwise::background_text_read::set_step_hook([this](const std::stop_token& stop) { step(stop); });
    }
    ~held_read() { penwise::background_text_read::set_step_hook({}); }
    held_read(const held_read&) = delete;
    held_read& operator=(const held_read&) = delete;

    /// Waits until the thread is held at its `n`th share.
    bool reached(int n)
    {
        return penwise::test::wait_until(
            [&] {
                const std::lock_guard lock(mutex_);
                return reached_ >= n;
            },
            120000);
    }
    /// Lets the thread go on past its current share.
    void release()
    {
        const std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

private:
    void step(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex_);
        if (fail_) {
            throw std::runtime_error("the disk went away");
        }
        const int n = ++reached_;
        changed_.wait(lock, stop, [&] { return released_ >= n; });
    }

    const bool fail_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int reached_ = 0;
    int released_ = 0;
};

using penwise::test::address_space_limit;

std::uint64_t own_vm_size()
{
    std::ifstream file("/proc/self/status");
    const std::string status{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return penwise::proc_field_bytes(status, "VmSize").value_or(0);
}

/// The session's documents and the files they come from, for one case.
struct load_session {
    QTemporaryDir dir;
    std::unique_ptr<held_read> held;
    /// The document whose load the case follows, and a small one loaded beside it.
    penwise::loadable_document* loading = nullptr;
    penwise::loadable_document* other = nullptr;
    /// Shares of the whole read the loading document reported so far.
    std::vector<double> shares;
    boost::signals2::scoped_connection progress;

    load_session() { penwise::test::close_all_documents(); }
    ~load_session()
    {
        progress.disconnect();
        penwise::test::close_all_documents(); // stops a held reading thread before the hook goes
    }
    load_session(const load_session&) = delete;
    load_session& operator=(const load_session&) = delete;

    penwise::ui::loadable_document_widget* page_of(penwise::loadable_document* doc) const
    {
        auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(docs_app->window()->centralWidget());
        return tabs ? dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(doc)) : nullptr;
    }

    penwise::loadable_document* open(const QString& path)
    {
        docs_app->open_file(penwise::ui::path_from_qstring(path));
        return dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    }

    /// A small file, opened and loaded whole; it stays selected.
    void open_other()
    {
        other = open(write_text_file(dir, QStringLiteral("small.txt"), L"a small file"));
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(penwise::test::wait_until([&] {
            auto* view = dynamic_cast<penwise::ui::text_document_view*>(page_of(other)->content_widget());
            return view != nullptr && !view->filling();
        }));
    }

    /// A large file read on a thread of its own (held, or failing with `fail`); it becomes selected.
    void open_large(bool hold, bool fail = false, int lines = 200'000)
    {
        if (hold || fail) {
            held = std::make_unique<held_read>(fail);
        }
        const QString path = write_text_file(dir, QStringLiteral("large.txt"), varied_text(lines));
        ASSERT_GE(QFileInfo(path).size(), penwise::loadable_file_ai_text_document::background_read_from);
        loading = open(path);
        ASSERT_NE(loading, nullptr);
        progress = loading->load_progressed.connect([this](double share) { shares.push_back(share); });
    }

    /// The large file held at its first share, read in part.
    void reach_read()
    {
        ASSERT_NO_FATAL_FAILURE(open_large(true));
        ASSERT_TRUE(held->reached(1));
        ASSERT_TRUE(penwise::test::wait_until([&] { return !shares.empty(); }));
        ASSERT_LT(shares.back(), 0.2) << "the bytes are still being read";
        ASSERT_EQ(loading->document(), nullptr);
    }

    /// The large file held at a share of its decoding, read whole.
    void reach_decode()
    {
        ASSERT_NO_FATAL_FAILURE(open_large(true));
        for (int n = 1;; ++n) {
            ASSERT_TRUE(held->reached(n));
            ASSERT_TRUE(penwise::test::wait_until([&] { return static_cast<int>(shares.size()) >= n; }));
            if (shares.back() > 0.2) {
                break; // the bytes are read: the text is decoded now
            }
            held->release();
        }
        ASSERT_EQ(loading->document(), nullptr);
    }

    /// The editor page of the large file, read whole, taking its text in behind the loading page.
    penwise::ui::text_document_view* filling_view()
    {
        penwise::ui::text_document_view* view = nullptr;
        const penwise::ui::loadable_document_widget* page = page_of(loading);
        penwise::test::wait_until(
            [&] {
                for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    view = view ? view : dynamic_cast<penwise::ui::text_document_view*>(child);
                }
                view = view ? view : dynamic_cast<penwise::ui::text_document_view*>(page->content_widget());
                return view != nullptr;
            },
            120000);
        return view;
    }

    bool failed_page_shown() const
    {
        return penwise::test::wait_until(
            [&] { return dynamic_cast<penwise::ui::loadable_document_widget_error*>(page_of(loading)->content_widget()); },
            120000);
    }
};

struct phase_case {
    const char* name;
    /// Brings the session to the phase; the state is read right after it returns.
    void (*reach)(load_session& s);
    shown_state shown;
};

void PrintTo(const phase_case& c, std::ostream* os) { *os << c.name; }

class text_actions_through_a_load : public testing::TestWithParam<phase_case> {};

TEST_P(text_actions_through_a_load, show_the_state_of_the_selected_document)
{
    load_session session;
    ASSERT_NO_FATAL_FAILURE(GetParam().reach(session));
    if (testing::Test::IsSkipped()) {
        return;
    }
    EXPECT_EQ(text_actions_shown(), GetParam().shown);
}

void reach_fill(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_large(false));
    penwise::ui::text_document_view* view = s.filling_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->filling()) << "read right after: no event comes between";
}

void reach_loaded(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_large(false));
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            auto* view = dynamic_cast<penwise::ui::text_document_view*>(s.page_of(s.loading)->content_widget());
            return view != nullptr && !view->filling();
        },
        120000));
}

void reach_loaded_with_selection(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(reach_loaded(s));
    auto* doc = dynamic_cast<penwise::ai_text_document*>(s.loading->document());
    ASSERT_NE(doc, nullptr);
    doc->text_doc().controller.select_text_impl({0, 0}, {0, 4});
}

void reach_failed_in_read(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_large(false, true));
    ASSERT_TRUE(s.failed_page_shown());
}

/// Waits until the threads that free large texts are idle, so that what the
/// process maps does not change under an address-space limit by their doing.
bool freeing_threads_idle()
{
    constexpr std::chrono::minutes bound(2);
    return penwise::wait_for_text_disposal(bound) && penwise::ui::wait_for_text_widget_disposal(bound);
}

// The file is read whole; right before its editor page is made the room left
// to the process is lowered below what the editor would take for it.
void reach_failed_for_memory_in_fill(load_session& s)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "no address-space limit can be set under AddressSanitizer";
#endif
    ASSERT_NO_FATAL_FAILURE(s.open_large(false, false, 400'000));
    address_space_limit limit;
    bool lowered = false;
    const boost::signals2::scoped_connection lower = s.loading->loaded.connect(
        [&](penwise::document*) {
            lowered = freeing_threads_idle() && limit.lower_to(own_vm_size() + (std::uint64_t{64} << 20));
        },
        boost::signals2::at_front);
    const bool failed = s.failed_page_shown();
    limit.restore();
    ASSERT_TRUE(lowered);
    ASSERT_TRUE(failed);
    ASSERT_NE(s.loading->document(), nullptr) << "read whole: the editor refused the text";
}

void reach_tab_closed(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_other());
    ASSERT_NO_FATAL_FAILURE(s.reach_read());
    manager().close_document(s.loading, true);
    s.loading = nullptr;
    ASSERT_EQ(manager().selected_document(), s.other);
}

void reach_last_tab_closed(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.reach_read());
    manager().close_document(s.loading, true);
    s.loading = nullptr;
    ASSERT_EQ(manager().selected_document(), nullptr);
}

void reach_tab_switched(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_other());
    ASSERT_NO_FATAL_FAILURE(s.reach_read());
    manager().set_selected_document(s.other);
}

void reach_tab_switched_back(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(reach_tab_switched(s));
    manager().set_selected_document(s.loading);
}

void reach_tab_switched_back_to_failed(load_session& s)
{
    ASSERT_NO_FATAL_FAILURE(s.open_other());
    ASSERT_NO_FATAL_FAILURE(reach_failed_in_read(s));
    manager().set_selected_document(s.other);
    manager().set_selected_document(s.loading);
}

INSTANTIATE_TEST_SUITE_P(
    table, text_actions_through_a_load,
    testing::Values(
        phase_case{"read", [](load_session& s) { s.reach_read(); }, expected(false, wait_tip)},
        phase_case{"decode", [](load_session& s) { s.reach_decode(); }, expected(false, wait_tip)},
        phase_case{"fill", reach_fill, expected(false, wait_tip)},
        phase_case{"loaded", reach_loaded, expected(true, select_tip)},
        phase_case{"loaded_with_selection", reach_loaded_with_selection,
                   expected(true, QStringLiteral("Check Grammar"))},
        phase_case{"failed_in_read", reach_failed_in_read, expected(false, failed_tip)},
        phase_case{"failed_for_memory_in_fill", reach_failed_for_memory_in_fill, expected(false, failed_tip)},
        phase_case{"tab_closed", reach_tab_closed, expected(true, select_tip)},
        phase_case{"last_tab_closed", reach_last_tab_closed, expected(true, select_tip)},
        phase_case{"tab_switched", reach_tab_switched, expected(true, select_tip)},
        phase_case{"tab_switched_back", reach_tab_switched_back, expected(false, wait_tip)},
        phase_case{"tab_switched_back_to_failed", reach_tab_switched_back_to_failed, expected(false, failed_tip)}),
    penwise::test::case_name());

// Rejecting a text action's edit of one line puts the line back and lays out
// that line alone. The edit had made the line the widest of the text; Qt's own
// layout, once the widest line it knew of narrowed, measured every line of
// the document again to find the widest (the window hung for seconds in a
// text of 100 MB), which changed the width it gives the document.
TEST(text_action_edit, is_rejected_without_looking_at_other_lines)
{
    load_session session;
    // Short lines, enough for the editor to take them in over several turns, as it does a large file.
    std::wstring text;
    for (int i = 0; i < 100'000; ++i) {
        text += L"line " + std::to_wstring(i % 100) + L" " + std::wstring(static_cast<std::size_t>(i % 6), L'x') + L"\n";
    }
    text += L"the end";
    session.loading = session.open(write_text_file(session.dir, QStringLiteral("lines.txt"), text));
    ASSERT_NE(session.loading, nullptr);
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            view = dynamic_cast<penwise::ui::text_document_view*>(session.page_of(session.loading)->content_widget());
            return view != nullptr && !view->filling();
        },
        120000));
    auto* doc = dynamic_cast<penwise::ai_text_document*>(session.loading->document());
    ASSERT_NE(doc, nullptr);
    penwise::text::text_document& model = doc->text_doc();
    const std::wstring before = model.plain_text();

    // A line in the middle, in view, rewritten by a text action into the widest line.
    const std::size_t line = 50'195; // "line 95 xxxxx", of the longest ones
    model.controller.select_text_impl({line, 0}, {line, model.model.line_length(line)});
    penwise::test::process_pending_events();
    doc->text_agent().start_action(L"Enrich the text");
    penwise::ui::text_modification_widget* popup = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] {
        for (const auto& [shown, widget] : view->popup_widgets()) {
            popup = popup ? popup : dynamic_cast<penwise::ui::text_modification_widget*>(widget);
        }
        return popup != nullptr;
    }));
    penwise::test::process_pending_events();
    // Twice as long as any other and on one visual line: the widest line now.
    ASSERT_GT(model.model.line_length(line), std::size_t{2 * 13});
    auto* edit = qobject_cast<QPlainTextEdit*>(view->text_widget());
    ASSERT_NE(edit, nullptr);
    const QTextBlock rewritten = edit->document()->findBlockByNumber(static_cast<int>(line));
    edit->document()->documentLayout()->blockBoundingRect(rewritten);
    ASSERT_EQ(rewritten.layout()->lineCount(), 1);
    QAction* reject = nullptr;
    for (QAction* action : popup->tool_bar->actions()) {
        reject = action->text() == QStringLiteral("Reject") ? action : reject;
    }
    ASSERT_NE(reject, nullptr);

    const qreal width = edit->document()->documentLayout()->documentSize().width();
    reject->trigger();
    penwise::test::process_pending_events();
    edit->viewport()->repaint();

    EXPECT_TRUE(model.plain_text() == before) << "the line as it was";
    EXPECT_TRUE(model.popups.empty());
    EXPECT_EQ(edit->document()->documentLayout()->documentSize().width(), width)
        << "the widest line was looked for over the whole text";
    EXPECT_EQ(edit->toPlainText(), QString::fromStdWString(before));
}

/// How the user answers the edit left by two text actions over one selection.
enum class answered_by { the_popups_reject, reject_all_at_the_tabs_close };

struct second_action_case {
    const char* name;
    answered_by answer;
};

void PrintTo(const second_action_case& c, std::ostream* os) { *os << c.name; }

class second_action_over_a_pending_one : public testing::TestWithParam<second_action_case> {};

/// Clicks `button` where it shows, from inside the event loop, as a user's press arrives.
bool press(QWidget* button)
{
    return penwise::test::run_from_loop(
        button, [button] { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center()); });
}

/// The button of `bar` for the action named `text`.
QWidget* button_of(const QToolBar* bar, const QString& text)
{
    for (QAction* action : bar->actions()) {
        if (action->text() == text) {
            return bar->widgetForAction(action);
        }
    }
    return nullptr;
}

// The user's text in a file, Ctrl+A and Improve Text from the toolbar, words
// typed before and after the answer, Ctrl+A and Improve Text again: one edit
// awaits an answer, and its Reject, or Reject All when the tab closes, gives
// back the user's own text with the words typed meanwhile; the closed tab's
// file holds that text.
TEST_P(second_action_over_a_pending_one, is_rejected_to_the_users_text)
{
    load_session session;
    const QString path = write_text_file(session.dir, QStringLiteral("story.txt"), L"teh cat sat");
    session.loading = session.open(path);
    ASSERT_NE(session.loading, nullptr);
    penwise::ui::text_document_view* view = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] {
        view = dynamic_cast<penwise::ui::text_document_view*>(session.page_of(session.loading)->content_widget());
        return view != nullptr && !view->filling();
    }));
    auto* doc = dynamic_cast<penwise::ai_text_document*>(session.loading->document());
    ASSERT_NE(doc, nullptr);
    penwise::text::text_document& model = doc->text_doc();
    QWidget* editor = view->text_widget();
    QWidget* improve = button_of(docs_app->window()->text_actions_toolbar(), QStringLiteral("Improve Text"));
    ASSERT_NE(improve, nullptr);
    const auto pending_widgets = [&] {
        std::vector<penwise::ui::text_modification_widget*> shown;
        for (const auto& [popup, widget] : view->popup_widgets()) {
            if (auto* edit = dynamic_cast<penwise::ui::text_modification_widget*>(widget)) {
                shown.push_back(edit);
            }
        }
        return shown;
    };
    const auto improve_all = [&] {
        const std::wstring before = model.plain_text();
        ASSERT_TRUE(penwise::test::key_click(editor, QKeySequence::SelectAll));
        ASSERT_TRUE(penwise::test::wait_until([&] { return improve->isEnabled(); }));
        ASSERT_TRUE(press(improve));
        ASSERT_TRUE(penwise::test::wait_until([&] { return model.plain_text() != before && !pending_widgets().empty(); }));
        penwise::test::process_pending_events();
    };

    ASSERT_NO_FATAL_FAILURE(improve_all());
    ASSERT_TRUE(penwise::test::run_from_loop(editor, [editor] {
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, QStringLiteral(" today"));
        QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClicks(editor, QStringLiteral("Oh, "));
    }));
    ASSERT_NO_FATAL_FAILURE(improve_all());
    ASSERT_EQ(pending_widgets().size(), 1U) << "the second answer's edit takes the first one in";
    const std::wstring users = L"Oh, teh cat sat today";

    if (GetParam().answer == answered_by::the_popups_reject) {
        penwise::ui::text_modification_widget* popup = pending_widgets().front();
        QWidget* reject = button_of(popup->tool_bar, QStringLiteral("Reject"));
        ASSERT_NE(reject, nullptr);
        ASSERT_TRUE(press(reject));
        penwise::test::process_pending_events();
        EXPECT_TRUE(model.plain_text() == users) << "the text is the user's";
        EXPECT_TRUE(model.popups.empty());
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(editor)->toPlainText(), QString::fromStdWString(users));
        return;
    }
    manager().close_document(session.loading, false);
    QMessageBox* pending = penwise::test::wait_for_box(QStringLiteral("Pending assistant edits"));
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->button(QMessageBox::NoToAll)->text(), QStringLiteral("Reject All"));
    const QPointer<QMessageBox> asked(pending);
    ASSERT_TRUE(press(pending->button(QMessageBox::NoToAll)));
    ASSERT_TRUE(penwise::test::wait_until([&] { return asked.isNull(); }));
    QMessageBox* unsaved = penwise::test::wait_for_box(QStringLiteral("Unsaved changes"));
    ASSERT_NE(unsaved, nullptr);
    ASSERT_TRUE(press(unsaved->button(QMessageBox::Save)));
    ASSERT_TRUE(penwise::test::wait_until([&] { return manager().open_documents().empty(); }));
    session.loading = nullptr;
    EXPECT_EQ(penwise::test::read_file(path), QByteArray("Oh, teh cat sat today"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, second_action_over_a_pending_one,
    testing::Values(second_action_case{"by_the_popups_reject", answered_by::the_popups_reject},
                    second_action_case{"by_reject_all_at_the_tabs_close", answered_by::reject_all_at_the_tabs_close}),
    penwise::test::case_name());

} // namespace
} // namespace text_action_tests
