// The popup widgets and their buttons: a running text action cancelled, the
// assistant's edits accepted and rejected, and popups whose action, assistant
// or document went away while they showed.

#include "scripted_backend.hpp"
#include "wait.hpp"

#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/editor/text_view.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using namespace penwise;
using penwise::ui::text_action_widget;
using penwise::ui::text_modification_widget;
using penwise::ui::text_popup_widget;

// Compares the whole caption and returns the first match, or null if there is none. The tests
// trigger the result without checking it, so the caption they pass must be exactly the one on the
// button.
QAction* find_action(QToolBar* bar, const QString& text)
{
    for (QAction* a : bar->actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

TEST(popup_widgets, each_button_emits_only_its_own_signal_once_per_trigger)
{
    // Declared first so that it is destroyed last, after the popup widgets that were given its
    // address.
    QWidget host;
    text_modification_widget edit(&host, nullptr);
    int accepted = 0;
    int rejected = 0;
    edit.accept_clicked.connect([&] { ++accepted; });
    edit.reject_clicked.connect([&] { ++rejected; });
    find_action(edit.tool_bar, QStringLiteral("Accept"))->trigger();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(rejected, 0);
    find_action(edit.tool_bar, QStringLiteral("Reject"))->trigger();
    // A second trigger shows that the signal fires once for each press: rejected goes from 0 to 2
    // while accepted stays at 1.
    find_action(edit.tool_bar, QStringLiteral("Reject"))->trigger();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(rejected, 2);

    text_action_widget running(&host, nullptr);
    int cancelled = 0;
    running.cancel_clicked.connect([&] { ++cancelled; });
    // In a QToolBar an embedded widget has an action of its own, so the label and Cancel make two.
    // The label comes first and is reached through widgetForAction().
    ASSERT_EQ(running.tool_bar->actions().size(), 2);
    auto* label = qobject_cast<QLabel*>(running.tool_bar->widgetForAction(running.tool_bar->actions()[0]));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Processing text..."));
    find_action(running.tool_bar, QStringLiteral("Cancel"))->trigger();
    EXPECT_EQ(cancelled, 1);
}

TEST(popup_widgets, keep_the_application_font_and_an_arrow_cursor_inside_a_large_editor_font)
{
    QWidget viewport;
    QFont large = QApplication::font();
    // A child widget normally takes its parent's font and cursor, so both are changed on the
    // viewport to see that the popup does not take them. A font sized in pixels has a point size
    // of -1, and -1 + 20 = 19 is still a valid size.
    large.setPointSize(large.pointSize() + 20);
    viewport.setFont(large);
    viewport.setCursor(Qt::IBeamCursor);
    text_action_widget popup(&viewport, nullptr);
    EXPECT_EQ(popup.font(), QApplication::font());
    EXPECT_EQ(popup.cursor().shape(), Qt::ArrowCursor);
    // Guards the first font check: it would prove nothing if the viewport's font had stayed equal
    // to the application's.
    EXPECT_NE(popup.font(), viewport.font());
}

/// A document with its assistant over a scripted back end, the text widget over
/// it, and the popup widgets made and removed as the editor page does.
struct popups : testing::Test {
    // The application object must exist before the fixture is built. The cast is to a reference,
    // so an application of another class throws std::bad_cast here and does not leave a null to
    // trip over later.
    ui::ui_application& app = dynamic_cast<ui::ui_application&>(*QCoreApplication::instance());
    async::event_queue& queue = app;
    // Shared with the back end of each agent, so a test can still read the requests after the
    // agent that made them is destroyed.
    std::shared_ptr<test::backend_record> backend = std::make_shared<test::backend_record>();
    std::unique_ptr<file_ai_text_document> doc;
    /// What the popups' lookup finds; null once the document is gone.
    ai_text_document* live = nullptr;
    QWidget host;
    std::unique_ptr<ui::text_view> view;
    // The keys are only compared as addresses. QPointer turns null by itself when Qt deletes the
    // widget, so an entry cannot dangle.
    std::map<text::text_popup*, QPointer<text_popup_widget>> shown;
    boost::signals2::scoped_connection added;
    boost::signals2::scoped_connection removed;

    // The agent keeps working on the model passed in, so that must be the document's own. Agents
    // made here share one record, and their actions are therefore numbered in a single sequence.
    std::unique_ptr<text::text_agent> make_agent(text::text_document& model)
    {
        return std::make_unique<text::text_agent>(std::make_unique<test::scripted_text_backend>(backend), queue, model,
                                                  text::doc_access_mode::write);
    }

    void open(const std::wstring& content)
    {
        // The agent is built in a statement of its own, before the model is moved. Inside one call
        // the order of the arguments is not fixed, and *model could be read after the move. Moving
        // the unique_ptr leaves the model at the same address, so the agent's reference stays
        // good.
        auto model = std::make_unique<text::text_document>();
        model->set_plain_text(content);
        auto agent = make_agent(*model);
        doc = std::make_unique<file_ai_text_document>("", L"Untitled-1", queue, std::move(model), std::move(agent),
                                                      ai_text_document::history_type{});
        live = doc.get();
        text::text_document& t = doc->text_doc();
        view = std::make_unique<ui::text_view>(t.controller, t.selection, t.model);
        view->init();
        view->resize(500, 300);
        view->show();
        // Popup widgets go on a host of their own here, so a test can drop the
        // document and its widget while a popup still shows.
        host.resize(500, 300);
        host.show();
        // The lookup reads live on each call and does not capture the document, so setting live to
        // null is enough for widgets already showing to find no document. If no widget is made for
        // a popup, nothing is recorded.
        added = t.popup_added.connect([this](text::text_popup* p) {
            if (auto* w = ui::create_popup_widget(&host, p, [this] { return live; })) {
                w->show();
                shown[p] = w;
            }
        });
        // This can run from inside a press of the widget's own button, as with Cancel. The widget
        // is therefore hidden at once but deleted only on a later turn of the event loop; deleting
        // it here would destroy it while its signal is still being delivered.
        removed = t.popup_removed.connect([this](text::text_popup* p) {
            if (auto it = shown.find(p); it != shown.end()) {
                if (it->second) {
                    it->second->hide();
                    it->second->deleteLater();
                }
                shown.erase(it);
            }
        });
    }

    // The handlers go first, so nothing the document emits on its way out reaches them. The view
    // is built on the document's controller, selection and model and must go before it. Events
    // still queued then run while the fixture's members exist.
    void TearDown() override
    {
        removed.disconnect();
        added.disconnect();
        view.reset();
        doc.reset();
        test::process_pending_events();
    }

    text::text_document& text() { return doc->text_doc(); }
    std::wstring plain() { return text().plain_text(); }

    template <class W>
    QPointer<W> only_widget()
    {
        // Does not stop the test: an empty map or a widget of another type gives null, which the
        // caller has to check. With several widgets the one returned would depend on popup
        // addresses.
        EXPECT_EQ(shown.size(), 1U);
        return shown.empty() ? nullptr : dynamic_cast<W*>(shown.begin()->second.data());
    }

    /// Starts a text action on the selection and returns its widget.
    QPointer<text_popup_widget> start_action(tmvc::position from, tmvc::position to)
    {
        // The number of requests so far is also the index the new one gets, which is what
        // answer_action_later() takes.
        const std::size_t before = backend->actions.size();
        text().controller.select_text_impl(from, to);
        doc->chat().start_action(L"Fix");
        EXPECT_EQ(backend->actions.size(), before + 1);
        // The lookup with contains() comes before operator[], which would otherwise add an empty
        // entry for an unknown popup and upset the count in only_widget().
        if (text().popups.empty() || !shown.contains(text().popups.back().get())) {
            ADD_FAILURE() << "no widget for the action's popup";
            return nullptr;
        }
        return shown[text().popups.back().get()];
    }

    /// The action's answer arrives from the back end on a later turn of the event loop.
    void answer_action_later(std::size_t i, const std::wstring& answer)
    {
        // Held by shared_ptr because the posted call could run after this function has returned.
        // The ASSERT below only leaves this helper, not the test that called it.
        auto delivered = std::make_shared<bool>(false);
        app.post([this, i, answer, delivered] {
            *delivered = backend->finish_action(i, async::async_result<std::wstring>::success(answer));
        });
        test::process_pending_events();
        ASSERT_TRUE(*delivered);
    }
};

TEST_F(popups, cancel_of_a_running_text_action_drops_its_request_and_its_widget)
{
    open(L"Hello wrld");
    // Positions are line and column, with the end excluded: columns 6 to 10 of "Hello wrld" are
    // "wrld".
    QPointer<text_popup_widget> w = start_action({0, 6}, {0, 10});
    ASSERT_TRUE(w);
    auto* action_widget = dynamic_cast<text_action_widget*>(w.data());
    ASSERT_NE(action_widget, nullptr);
    find_action(action_widget->tool_bar, QStringLiteral("Cancel"))->trigger();
    EXPECT_TRUE(w->isHidden());
    EXPECT_TRUE(text().popups.empty());
    // The request is dead as soon as Cancel returns, and so an answer arriving afterwards is
    // refused below and leaves the text as it was. Only the widget's deletion has to be waited
    // for.
    EXPECT_FALSE(*backend->actions[0].live);
    EXPECT_TRUE(test::wait_until([&] { return w.isNull(); }));
    EXPECT_FALSE(backend->finish_action(0, async::async_result<std::wstring>::success(L"world")));
    EXPECT_EQ(plain(), L"Hello wrld");
}

TEST_F(popups, accept_keeps_the_assistants_edit_and_reject_restores_the_old_text)
{
    open(L"Hello wrld");
    start_action({0, 6}, {0, 10});
    answer_action_later(0, L"world");
    // The answer is already in the text while the review shows; Accept merely ends the review, and
    // Reject has to undo the edit.
    EXPECT_EQ(plain(), L"Hello world");
    QPointer<text_modification_widget> review = only_widget<text_modification_widget>();
    ASSERT_TRUE(review);
    find_action(review->tool_bar, QStringLiteral("Accept"))->trigger();
    EXPECT_TRUE(text().popups.empty());
    EXPECT_TRUE(test::wait_until([&] { return review.isNull(); }));
    EXPECT_EQ(plain(), L"Hello world");

    start_action({0, 0}, {0, 5});
    // The index is 1 because the record keeps the first action. "Hello" becomes "Hi", and Reject
    // brings back "Hello world": only the second edit is undone, not the accepted one.
    answer_action_later(1, L"Hi");
    EXPECT_EQ(plain(), L"Hi world");
    review = only_widget<text_modification_widget>();
    ASSERT_TRUE(review);
    find_action(review->tool_bar, QStringLiteral("Reject"))->trigger();
    EXPECT_EQ(plain(), L"Hello world");
    EXPECT_TRUE(text().popups.empty());
    EXPECT_TRUE(test::wait_until([&] { return review.isNull(); }));
}

TEST_F(popups, a_button_whose_popup_is_already_gone_does_nothing_and_hides)
{
    open(L"one two");
    QPointer<text_popup_widget> w = start_action({0, 0}, {0, 3});
    auto* running = dynamic_cast<text_action_widget*>(w.data());
    ASSERT_NE(running, nullptr);
    // The popup leaves the document (typing over it), but its widget is only
    // deleted on a later turn of the event loop; a press in between is harmless.
    text().controller.do_char(L'X');
    EXPECT_TRUE(text().popups.empty());
    ASSERT_TRUE(w);
    // The widget is shown again so that the isHidden() check below can only be met by the button
    // press, not by the earlier removal. The typed X replaced the selected "one", hence "X two".
    w->show();
    find_action(running->tool_bar, QStringLiteral("Cancel"))->trigger();
    EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(plain(), L"X two");
    EXPECT_TRUE(test::wait_until([&] { return w.isNull(); }));
}

TEST_F(popups, a_chat_reset_while_popups_show_ends_the_running_action_and_keeps_reviews_working)
{
    open(L"alpha beta gamma");
    start_action({0, 0}, {0, 5});
    answer_action_later(0, L"ALPHA");
    // Fetched before the second action starts, since only_widget() expects a single widget.
    QPointer<text_modification_widget> review = only_widget<text_modification_widget>();
    ASSERT_TRUE(review);
    QPointer<text_popup_widget> running = start_action({0, 11}, {0, 16});
    ASSERT_EQ(backend->actions.size(), 2U);

    // A new chat replaces and destroys the assistant.
    doc->replace_agent(make_agent(text()), {});
    // The unanswered request dies with the old assistant and its widget goes, but the finished
    // edit's review must survive the change.
    EXPECT_FALSE(*backend->actions[1].live);
    EXPECT_TRUE(test::wait_until([&] { return running.isNull(); }));
    ASSERT_TRUE(review);

    // The review's Reject reaches the document's new assistant.
    find_action(review->tool_bar, QStringLiteral("Reject"))->trigger();
    EXPECT_EQ(plain(), L"alpha beta gamma");
    EXPECT_TRUE(text().popups.empty());
    EXPECT_TRUE(test::wait_until([&] { return review.isNull(); }));
}

TEST_F(popups, buttons_of_a_document_that_is_gone_do_nothing_and_hide)
{
    open(L"alpha beta");
    start_action({0, 0}, {0, 5});
    answer_action_later(0, L"ALPHA");
    QPointer<text_modification_widget> review = only_widget<text_modification_widget>();
    ASSERT_TRUE(review);
    // With the handlers cut off, the document's end does not remove the widget, which leaves a
    // review showing with no document behind it.
    added.disconnect();
    removed.disconnect();
    view.reset();
    // Cleared before the document is destroyed, so the widget's lookup never returns a dangling
    // pointer.
    live = nullptr;
    doc.reset(); // the assistant, the text and its popups go
    ASSERT_TRUE(review);
    find_action(review->tool_bar, QStringLiteral("Accept"))->trigger();
    EXPECT_TRUE(review->isHidden());
    // Accept has already hidden the widget; it is shown again so that the next check tests Reject.
    review->show();
    find_action(review->tool_bar, QStringLiteral("Reject"))->trigger();
    EXPECT_TRUE(review->isHidden());
}

} // namespace
