// The editor page over a loaded document of the session: margins, scrolling
// past the end, popups with their highlights, text-action shortcuts, the
// context menu and the editor font.
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/font_model.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;
using penwise::ui::text_document_view;

struct margin_case {
    const char* name;
    int width;
    QMargins margins; // left, top, right
};

class editor_margins : public testing::TestWithParam<margin_case> {};

TEST_P(editor_margins, centre_an_800_pixel_column)
{
    const QMargins m = text_document_view::margins_for_width(GetParam().width);
    EXPECT_EQ(m.left(), GetParam().margins.left());
    EXPECT_EQ(m.top(), GetParam().margins.top());
    EXPECT_EQ(m.right(), GetParam().margins.right());
}

INSTANTIATE_TEST_SUITE_P(cases, editor_margins,
                         testing::Values(margin_case{"narrow", 600, {50, 50, 50, 0}},
                                         margin_case{"odd_pixel_goes_right", 801, {50, 50, 51, 0}},
                                         margin_case{"just_below_the_step", 899, {99, 50, 100, 0}},
                                         margin_case{"at_the_step", 900, {100, 100, 100, 0}},
                                         margin_case{"wide", 1000, {150, 100, 150, 0}}),
                         penwise::test::case_name());

/// A loaded untitled document of the session and a page of its own for it.
struct page_fixture : testing::Test {
    penwise::ai_text_document* doc = nullptr;
    std::unique_ptr<text_document_view> page;

    void SetUp() override
    {
        penwise::test::close_all_documents();
        docs_app->new_document();
        auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
        ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
        doc = dynamic_cast<penwise::ai_text_document*>(loadable->document());
        page = std::make_unique<text_document_view>(*doc, docs_app->text_action_commands(), *docs_app->editor_font());
        page->resize(1100, 600);
        page->show();
        penwise::test::process_pending_events();
    }
    void TearDown() override
    {
        page.reset();
        penwise::test::close_all_documents();
    }
    penwise::text::text_document& text() { return doc->text_doc(); }
    auto* editor() { return static_cast<QPlainTextEdit*>(page->text_widget()); }
};

TEST_F(page_fixture, margins_follow_the_width_and_the_last_line_scrolls_to_the_top)
{
    const QMargins m = page->content_margins();
    const int width = editor()->viewport()->width() + m.left() + m.right();
    EXPECT_EQ(m, text_document_view::margins_for_width(width));
    page->resize(700, 600);
    penwise::test::process_pending_events();
    EXPECT_EQ(page->content_margins(), text_document_view::margins_for_width(
                                           editor()->viewport()->width() + page->content_margins().left() +
                                           page->content_margins().right()));
    EXPECT_EQ(page->bottom_margin(),
              editor()->viewport()->height() - QFontMetrics(editor()->font()).lineSpacing());

    std::wstring lines;
    for (int i = 0; i < 200; ++i) {
        lines += L"line\n";
    }
    text().controller.insert_chars(lines);
    penwise::test::process_pending_events();
    EXPECT_EQ(editor()->verticalScrollBar()->maximum(), editor()->document()->lineCount() - 1);
}

TEST_F(page_fixture, a_pending_edit_shows_green_with_accept_and_goes_without_a_crash)
{
    text().controller.insert_chars(std::wstring(L"first line\nsecond line"));
    auto modification = std::make_unique<penwise::text::text_modification>(
        tmvc::range{{1, 0}, {1, 6}}, L"", L"second");
    penwise::text::text_popup* popup = modification.get();
    text().add_popup(std::move(modification));
    ASSERT_EQ(page->popup_widgets().count(popup), 1U);
    penwise::ui::text_popup_widget* widget = page->popup_widgets().at(popup);
    EXPECT_TRUE(widget->isVisible());
    penwise::test::process_pending_events();
    const QList<QTextEdit::ExtraSelection> highlights = page->build_extra_selections();
    ASSERT_EQ(highlights.size(), 1);
    EXPECT_EQ(highlights[0].format.background().color(), QColor(144, 238, 144, 160));
    EXPECT_EQ(highlights[0].cursor.selectedText(), QStringLiteral("second"));
    EXPECT_EQ(widget->y(), editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(1))).top() -
                               widget->sizeHint().height() - 5);

    // Typing before the popup moves its widget along once the event loop turns.
    const int before = widget->y();
    text().controller.select_text_impl({0, 0}, {0, 0});
    text().controller.insert_chars(std::wstring(L"\n"));
    penwise::test::process_pending_events();
    EXPECT_GT(widget->y(), before);

    doc->text_agent().accept_modification(dynamic_cast<penwise::text::text_modification*>(popup));
    EXPECT_EQ(page->popup_widgets().size(), 0U);
    penwise::test::process_pending_events();
    EXPECT_TRUE(page->build_extra_selections().isEmpty());
    EXPECT_EQ(text().plain_text(), L"\nfirst line\nsecond line");
}

TEST_F(page_fixture, a_popup_with_an_empty_range_gets_a_widget_but_no_highlight)
{
    text().add_popup(std::make_unique<penwise::text::text_modification>(tmvc::range{{0, 0}, {0, 0}}, L"x", L""));
    penwise::test::process_pending_events();
    EXPECT_EQ(page->popup_widgets().size(), 1U);
    EXPECT_TRUE(page->build_extra_selections().isEmpty());
}

TEST_F(page_fixture, a_running_text_action_turns_the_selection_yellow_and_keeps_the_model_selection)
{
    text().controller.insert_chars(std::wstring(L"fix this text"));
    text().controller.select_text_impl({0, 0}, {0, 8});
    doc->text_agent().start_action(L"Improve");
    ASSERT_EQ(page->popup_widgets().size(), 1U);
    EXPECT_FALSE(editor()->textCursor().hasSelection());
    EXPECT_TRUE(text().has_selection());
    const QList<QTextEdit::ExtraSelection> highlights = page->build_extra_selections();
    ASSERT_FALSE(highlights.isEmpty());
    EXPECT_EQ(highlights[0].format.background().color(), QColor(255, 255, 0, 160));
}

TEST_F(page_fixture, shortcuts_of_text_actions_are_bound_and_follow_the_list)
{
    penwise::text_action_list& list = *docs_app->text_actions();
    std::size_t with_shortcut = 0;
    for (const auto& action : list.actions()) {
        with_shortcut += action->shortcut().empty() ? 0 : 1;
    }
    EXPECT_EQ(page->shortcut_actions().size(), with_shortcut);
    penwise::text_action_info info;
    info.name = L"Grammar";
    info.prompt = L"Fix the grammar";
    info.shortcut = L"Ctrl+Shift+G";
    bool added = false;
    auto handle = list.add_action(info, [&](const auto&) { added = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return added; }));
    ASSERT_EQ(page->shortcut_actions().size(), with_shortcut + 1);
    QAction* bound = page->shortcut_actions().back();
    EXPECT_EQ(bound->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    EXPECT_EQ(bound->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    bound->trigger();
    EXPECT_TRUE(text().popups.empty()) << "without a selection the shortcut does nothing";
}

TEST_F(page_fixture, context_menu_undo_undoes_the_models_last_change)
{
    text().controller.insert_chars(std::wstring(L"abc"));
    text().controller.insert_chars(std::wstring(L"def"));
    QWidget* shown = page->show_context_menu();
    auto* menu = qobject_cast<QMenu*>(shown);
    ASSERT_NE(menu, nullptr);
    QAction* undo = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-undo")) {
            undo = action;
        }
    }
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(text().plain_text(), L"abc");
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("abc"));
    menu->close();
    penwise::test::process_pending_events();
}

TEST_F(page_fixture, changing_the_editor_font_changes_the_text_at_once)
{
    const QFont original = docs_app->editor_font()->font();
    QFont font = original;
    font.setPointSize(font.pointSize() + 7);
    docs_app->editor_font()->set_font(font);
    EXPECT_EQ(editor()->font().pointSize(), font.pointSize());
    docs_app->editor_font()->set_font(original);
}

} // namespace
