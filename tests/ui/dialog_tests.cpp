/*
 * Drives real dialog windows with clicks, keys and close requests, and checks how they end, what
 * they report and when they are deleted. probe_dialog writes the virtual calls and the `finished`
 * results into a log kept by dialog_fixture, so a test can compare the whole order of events. The
 * fixture also counts destructions, which stays readable after the dialog is gone. Who owns the
 * dialog changes from test to test: a unique_ptr, delete_later or the parent widget.
 * probe_async_dialog splits the start of the work from its completion, so that the state in
 * between can be checked.
 */
#include "penwise/ui/about_dialog.hpp"
#include "penwise/ui/circular_spinner_widget.hpp"
#include "penwise/ui/dialog.hpp"
#include "penwise/ui/progress_dialog.hpp"
#include "case_name.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using penwise::ui::dialog;

// Records what reaches the virtual operations and `finished`; counts its destruction.
class probe_dialog : public dialog {
public:
    // `log` and `destroyed` are kept as references and must outlive the dialog, since even the
    // destructor writes to the counter.
    probe_dialog(buttons set, QWidget* parent, std::vector<std::string>& log, int& destroyed)
        : dialog(set, parent, true), log_(log), destroyed_(destroyed)
    {
        finished.connect([this](int result) { log_.push_back("finished:" + std::to_string(result)); });
    }
    ~probe_dialog() override { ++destroyed_; }

    // The answer on_accept_clicked gives to a click on OK. With false the dialog stays open and
    // `finished` is not sent.
    bool accept_on_ok = true;

protected:
    bool on_accept_clicked() override
    {
        log_.push_back("on_accept_clicked");
        return accept_on_ok;
    }
    void on_apply_clicked() override { log_.push_back("on_apply_clicked"); }
    void on_rejected() override { log_.push_back("on_rejected"); }

private:
    std::vector<std::string>& log_;
    int& destroyed_;
};

QDialog* window_of(dialog& d) { return qobject_cast<QDialog*>(d.widget()); }

// Returns null when the dialog has no button box or the box lacks that button. Callers that
// dereference the result must know that the button is there.
QPushButton* button(dialog& d, QDialogButtonBox::StandardButton which)
{
    auto* box = d.widget()->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper: after a failure
// the calling test runs on, with the failure recorded.
void press_cancel_key(QWidget* target) { ASSERT_TRUE(penwise::test::key_click(target, QKeySequence::Cancel)); }

struct dialog_fixture : testing::Test {
    // Both fields live in the fixture, so they outlast dialogs held by a local unique_ptr in a
    // test body.
    std::vector<std::string> log;
    int destroyed = 0;

    // Owned by the test unless it hands the dialog over to delete_later or to its parent.
    probe_dialog* make(dialog::buttons set = dialog::buttons::ok_cancel_apply, QWidget* parent = nullptr)
    {
        auto* d = new probe_dialog(set, parent, log, destroyed);
        // Shown at once, so that a later check for a hidden window proves that the dialog was
        // closed and not merely never opened.
        d->show();
        return d;
    }
};

struct buttons_row {
    const char* name;
    // A plain int, cast to dialog::buttons in the test, so that a row can also hold a number
    // outside the known set: 7 has to give a lone Cancel button.
    int value;
    bool has_box;
    QDialogButtonBox::StandardButtons expected;
};

class dialog_buttons : public dialog_fixture, public testing::WithParamInterface<buttons_row> {};

TEST_P(dialog_buttons, map_to_the_standard_buttons)
{
    std::unique_ptr<probe_dialog> d(make(static_cast<dialog::buttons>(GetParam().value)));
    auto* box = d->widget()->findChild<QDialogButtonBox*>();
    ASSERT_EQ(box != nullptr, GetParam().has_box);
    if (box) {
        EXPECT_EQ(box->standardButtons(), GetParam().expected);
        EXPECT_FALSE(box->centerButtons());
    }
    EXPECT_TRUE(window_of(*d)->isModal());
}

INSTANTIATE_TEST_SUITE_P(
    rows, dialog_buttons,
    testing::Values(buttons_row{"none", 0, false, {}}, buttons_row{"ok", 1, true, QDialogButtonBox::Ok},
                    buttons_row{"ok_cancel", 2, true, QDialogButtonBox::Ok | QDialogButtonBox::Cancel},
                    buttons_row{"ok_cancel_apply", 3, true,
                                QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply},
                    buttons_row{"cancel", 4, true, QDialogButtonBox::Cancel},
                    buttons_row{"out_of_range_is_cancel", 7, true, QDialogButtonBox::Cancel}),
    penwise::test::case_name{});

struct ending_row {
    const char* name;
    std::function<void(probe_dialog&)> act;
    bool accept_on_ok;
    // The complete log in order, not a subset. An empty list means that no virtual operation was
    // called and `finished` was not sent.
    std::vector<std::string> expected;
    bool still_visible;
};

class dialog_ending : public dialog_fixture, public testing::WithParamInterface<ending_row> {};

TEST_P(dialog_ending, reports_through_the_virtuals_and_finished)
{
    std::unique_ptr<probe_dialog> d(make());
    // Has to be set before the action runs, because the click calls on_accept_clicked directly.
    // With true, OK logs "on_accept_clicked" and "finished:1" and hides the window; with false
    // only the first entry appears and the window stays.
    d->accept_on_ok = GetParam().accept_on_ok;
    GetParam().act(*d);
    EXPECT_EQ(log, GetParam().expected);
    EXPECT_EQ(window_of(*d)->isVisible(), GetParam().still_visible);
}

INSTANTIATE_TEST_SUITE_P(
    rows, dialog_ending,
    testing::Values(
        ending_row{"ok_accepts", [](probe_dialog& d) { ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Ok))); }, true,
                   {"on_accept_clicked", "finished:1"}, false},
        ending_row{"ok_refused_keeps_it_open", [](probe_dialog& d) { ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Ok))); },
                   false, {"on_accept_clicked"}, true},
        ending_row{"cancel_rejects", [](probe_dialog& d) { ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Cancel))); }, true,
                   {"on_rejected", "finished:0"}, false},
        ending_row{"apply_stays_open", [](probe_dialog& d) { ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Apply))); }, true,
                   {"on_apply_clicked"}, true},
        ending_row{"program_accept_skips_on_accept_clicked", [](probe_dialog& d) { d.accept(); }, false,
                   {"finished:1"}, false},
        ending_row{"escape_rejects", [](probe_dialog& d) { press_cancel_key(d.widget()); }, true,
                   {"on_rejected", "finished:0"}, false},
        ending_row{"window_close_rejects", [](probe_dialog& d) { d.widget()->close(); }, true,
                   {"on_rejected", "finished:0"}, false},
        ending_row{"close_disabled_ignores_the_window_close",
                   [](probe_dialog& d) {
                       d.set_close_enabled(false);
                       // Qt can hide a visible window when its flags change, and switching the
                       // close button changes them. Showing it again makes sure that the row tests
                       // a visible window.
                       d.show();
                       EXPECT_FALSE(d.widget()->close());
                   },
                   true, {}, true},
        // A dialog that refuses to close (the sign-in check, "Signing Out", a
        // blocked save) must not be hidden by Escape either.
        ending_row{"escape_ignored_with_close_disabled",
                   [](probe_dialog& d) {
                       d.set_close_enabled(false);
                       d.show();
                       // Escape makes QDialog call reject() without a close event, so refusing the
                       // close event alone would not keep the dialog open.
                       press_cancel_key(d.widget());
                   },
                   true, {}, true}),
    penwise::test::case_name{});

TEST_F(dialog_fixture, close_disabled_removes_the_close_button)
{
    std::unique_ptr<probe_dialog> d(make());
    EXPECT_TRUE(d->widget()->windowFlags() & Qt::WindowCloseButtonHint);
    d->set_close_enabled(false);
    EXPECT_FALSE(d->widget()->windowFlags() & Qt::WindowCloseButtonHint);
    d->set_close_enabled(true);
    EXPECT_TRUE(d->widget()->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(dialog_fixture, apply_and_enabled_state_forward_to_the_window)
{
    std::unique_ptr<probe_dialog> d(make());
    d->set_apply_enabled(false);
    EXPECT_FALSE(button(*d, QDialogButtonBox::Apply)->isEnabled());
    d->set_enabled(false);
    EXPECT_FALSE(d->widget()->isEnabled());
    // This second dialog shares the log and the counter of the first one, which is harmless here
    // because neither is checked.
    std::unique_ptr<probe_dialog> without_apply(make(dialog::buttons::ok));
    without_apply->set_apply_enabled(false); // nothing to change, nothing breaks
    EXPECT_TRUE(button(*without_apply, QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(dialog_fixture, body_goes_above_the_buttons_and_replaces_an_earlier_body)
{
    std::unique_ptr<probe_dialog> d(make());
    // The labels start without a parent. Placing them in the dialog makes its window their owner,
    // so the test must not delete them.
    auto* first = new QLabel(QStringLiteral("first"));
    auto* second = new QLabel(QStringLiteral("second"));
    d->set_body_widget(first);
    d->set_body_widget(second);
    QLayout* layout = d->widget()->layout();
    // Two items are the current body and the button box. A replaced body that stayed in the layout
    // would make it three.
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), second);
    EXPECT_NE(qobject_cast<QDialogButtonBox*>(layout->itemAt(1)->widget()), nullptr);
    EXPECT_EQ(first->parent(), d->widget()) << "an earlier body is not deleted";
}

TEST_F(dialog_fixture, delete_later_from_finished_deletes_once_after_the_handler)
{
    // A raw pointer, because delete_later takes over the deletion; a unique_ptr would delete the
    // dialog a second time.
    probe_dialog* d = make();
    d->finished.connect([&](int) {
        d->delete_later();
        // The second call has to be harmless: the counter ends at 1, not 2.
        d->delete_later();
        EXPECT_EQ(destroyed, 0);
    });
    ASSERT_TRUE(penwise::test::click(button(*d, QDialogButtonBox::Cancel)));
    EXPECT_EQ(destroyed, 0);
    // The deletion needs a pass of the event loop. Until then the dialog is still alive, even
    // though its click handler has returned.
    penwise::test::process_pending_events();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(dialog_fixture, delete_later_waits_for_a_nested_loop_inside_its_handler)
{
    probe_dialog* d = make();
    // A QPointer becomes null when the widget is destroyed, so it can be asked about the window
    // after `d` itself is no longer valid.
    QPointer<QWidget> window = d->widget();
    bool alive_after_nested_loop = false;
    d->finished.connect([&](int) {
        d->delete_later();
        // The nested loop delivers queued events while the handler is still running. A deletion
        // posted as an ordinary event would run in here and destroy the dialog under its own
        // handler.
        QEventLoop nested; // as a modal dialog opened here runs one
        // A timer of 0 ms fires once the loop is running, so exec() returns by itself.
        QTimer::singleShot(0, &nested, &QEventLoop::quit);
        nested.exec();
        alive_after_nested_loop = !window.isNull() && destroyed == 0;
    });
    ASSERT_TRUE(penwise::test::click(button(*d, QDialogButtonBox::Cancel)));
    EXPECT_TRUE(alive_after_nested_loop) << "deleted while its handler was on the stack";
    ASSERT_TRUE(penwise::test::wait_until([&] { return window.isNull(); }));
    EXPECT_EQ(destroyed, 1);
}

// The parent owns the window, and the dialog object has to go with it. The test therefore holds no
// unique_ptr, and the second look at the counter after the pending events would catch a late
// second deletion.
TEST_F(dialog_fixture, destroyed_parent_takes_the_dialog_with_it_exactly_once)
{
    auto parent = std::make_unique<QWidget>();
    parent->show();
    probe_dialog* d = make(dialog::buttons::ok_cancel, parent.get());
    QPointer<QWidget> window = d->widget();
    parent.reset();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(log.empty()) << "no finished for a window destroyed with its parent";
    penwise::test::process_pending_events();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(dialog_fixture, destroyed_parent_cancels_a_pending_delete_later)
{
    auto parent = std::make_unique<QWidget>();
    probe_dialog* d = make(dialog::buttons::ok_cancel, parent.get());
    // The deletion is already queued when the parent goes. It must then find nothing left to do,
    // so the counter stays at 1 after the events have run.
    d->delete_later();
    parent.reset();
    EXPECT_EQ(destroyed, 1);
    penwise::test::process_pending_events();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(dialog_fixture, deleting_the_dialog_deletes_its_window_at_once)
{
    QWidget parent;
    probe_dialog* d = make(dialog::buttons::ok, &parent);
    QPointer<QWidget> window = d->widget();
    // The opposite direction: the dialog goes first and takes its window out of the parent, so the
    // parent has no child left to delete at the end of the scope.
    delete d;
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(destroyed, 1);
}

// Starts its work on OK and Apply and completes when the test says so.
class probe_async_dialog : public penwise::ui::async_dialog {
public:
    probe_async_dialog() : async_dialog(buttons::ok_cancel_apply, nullptr)
    {
        finished.connect([this](int result) { results.push_back(result); });
    }

    // Plays the end of the work. The window is enabled again on success and on failure, so the
    // user can retry; it closes only after a success that was started by OK, which is what
    // close_after_apply records.
    void complete(bool success)
    {
        set_enabled(true);
        if (success && close_after_apply) {
            accept();
        }
    }

    int applies = 0;
    bool last_close_after_apply = false;
    std::vector<int> results;

protected:
    void apply() override
    {
        ++applies;
        // Copied during the call, which proves that the flag is already set when apply() starts
        // and not only later.
        last_close_after_apply = close_after_apply;
    }
};

// Three rounds: Apply with success leaves the dialog open, OK with failure does too, and OK with
// success closes it. Only the last one adds to `results`, so the list ends as {1}.
TEST(async_dialog, apply_keeps_it_open_and_ok_closes_it_after_success)
{
    probe_async_dialog d;
    d.show();
    ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Apply)));
    EXPECT_EQ(d.applies, 1);
    EXPECT_FALSE(d.last_close_after_apply);
    EXPECT_FALSE(d.widget()->isEnabled());
    d.complete(true);
    EXPECT_TRUE(d.widget()->isEnabled());
    EXPECT_TRUE(d.widget()->isVisible());

    ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Ok)));
    EXPECT_EQ(d.applies, 2);
    EXPECT_TRUE(d.last_close_after_apply);
    EXPECT_TRUE(d.widget()->isVisible()) << "OK alone does not close";
    EXPECT_TRUE(d.results.empty());
    // A failure after OK must not close the dialog, although close_after_apply is set.
    d.complete(false);
    EXPECT_TRUE(d.widget()->isVisible());
    EXPECT_TRUE(d.widget()->isEnabled());

    // This click works only because the failed round enabled the window again.
    ASSERT_TRUE(penwise::test::click(button(d, QDialogButtonBox::Ok)));
    d.complete(true);
    EXPECT_FALSE(d.widget()->isVisible());
    EXPECT_EQ(d.results, std::vector<int>{1});
}

TEST(about_dialog, shows_the_full_product_name)
{
    penwise::ui::about_dialog d(nullptr);
    EXPECT_EQ(d.widget()->windowTitle(), QStringLiteral("About Quorvel"));
    const auto labels = d.widget()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), QStringLiteral("Quorvel version 0.1.3\n"));
    EXPECT_EQ(labels.front()->alignment(), Qt::AlignCenter);
    auto* box = d.widget()->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok);
}

TEST(progress_dialog, has_a_spinner_and_caption_and_no_buttons)
{
    penwise::ui::progress_dialog d(nullptr);
    d.set_title(QStringLiteral("Saving document"));
    d.set_caption(QStringLiteral("Saving Untitled-1..."));
    d.set_close_enabled(false);
    // Neither 0 nor 1, the two results a dialog reports in these tests, so a handler that never
    // ran cannot pass for a real result.
    int finished = -1;
    d.finished.connect([&](int result) { finished = result; });
    d.show();
    EXPECT_EQ(d.widget()->findChild<QDialogButtonBox*>(), nullptr);
    const auto widgets = d.widget()->findChildren<QWidget*>();
    // dynamic_cast goes by the C++ type and so does not depend on a Q_OBJECT macro in the spinner
    // class.
    EXPECT_TRUE(std::any_of(widgets.begin(), widgets.end(), [](QWidget* w) {
        return dynamic_cast<penwise::ui::circular_spinner_widget*>(w) != nullptr;
    }));
    const auto labels = d.widget()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), QStringLiteral("Saving Untitled-1..."));
    // With closing disabled the user cannot end the dialog, but accept() from the program still
    // does and reports 1.
    EXPECT_FALSE(d.widget()->close());
    d.accept();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(d.widget()->isVisible());
}

} // namespace
