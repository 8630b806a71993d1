/*
 * Checks that a document's text, popups, selection, undo history, modified state and extent stay
 * in step. Many tests share a fixture whose slots write the document's signals as short strings
 * into one event list, so comparing that list checks both which signals came and in what order.
 * Edits arrive in two ways: through the controller, which can record them for undo, and straight
 * on the model, which bypasses the history. The extent tests use documents of their own and count
 * the walks over the text.
 */
#include "case_name.hpp"
#include "extent_walks.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_extent.hpp"
#include "penwise/text/text_modification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using penwise::text::text_document;
using penwise::text::text_popup;
using tmvc::position;
using tmvc::range;

std::unique_ptr<text_popup> popup(const range& r)
{
    return std::make_unique<penwise::text::text_modification>(r, L"", L"");
}

// Records the document's popup and modified signals, by name and popup index.
struct document_fixture : testing::Test {
    // Declared before the connections and so destroyed after them: the slots are disconnected
    // while the document and the lists they write to still exist.
    text_document doc;
    std::vector<std::string> events;
    // Popups in the order they were added. Entries stay after a removal, so an index keeps its
    // meaning; the pointers are compared but not dereferenced, as the popup may be gone.
    std::vector<text_popup*> known;
    std::vector<boost::signals2::scoped_connection> connections;

    void SetUp() override
    {
        connections.emplace_back(doc.popup_added.connect([this](text_popup* p) { note("added", p); }));
        connections.emplace_back(doc.popup_removed.connect([this](text_popup* p) { note("removed", p); }));
        connections.emplace_back(doc.popup_changed.connect([this](text_popup* p) { note("changed", p); }));
        connections.emplace_back(
            doc.modified_changed.connect([this](bool m) { events.push_back(m ? "modified" : "clean"); }));
    }

    // Turns the pointer into its index in known, so that events compare as plain strings. A popup
    // that is not listed gets known.size().
    void note(const char* what, text_popup* p)
    {
        std::size_t i = 0;
        while (i < known.size() && known[i] != p) {
            ++i;
        }
        events.push_back(std::string(what) + " " + std::to_string(i));
    }

    // Gives the document ownership and returns a raw pointer, taken before the move empties owned.
    // The popup is listed before add_popup because popup_added fires inside that call and note
    // looks it up.
    text_popup* add(const range& r)
    {
        auto owned = popup(r);
        text_popup* p = owned.get();
        known.push_back(p);
        doc.add_popup(std::move(owned));
        return p;
    }
};

TEST_F(document_fixture, new_document_is_empty_and_clean)
{
    EXPECT_EQ(doc.plain_text(), L"");
    EXPECT_FALSE(doc.is_modified());
    EXPECT_FALSE(doc.has_selection());
    EXPECT_TRUE(doc.popups.empty());
}

TEST_F(document_fixture, set_plain_text_drops_cr_and_keeps_final_break)
{
    // Each CR LF becomes one break, and the final break opens a third, empty line.
    doc.set_plain_text(L"a\r\nb\r\n");
    EXPECT_EQ(doc.plain_text(), L"a\nb\n");
    EXPECT_EQ(doc.model.line_count(), 3u);
    EXPECT_FALSE(doc.is_modified());
    EXPECT_EQ(doc.selection.pos(), (position{0, 0}));
    EXPECT_FALSE(doc.history.can_undo());
}

TEST_F(document_fixture, set_plain_text_breaks_lines_at_every_kind_of_line_end)
{
    // A CR LF pair is one line end; a CR or LF outside a pair is one of its own. In the second
    // text, a lone CR and then a pair follow a, giving two breaks, and LF then CR after c is no
    // pair, so it gives two more.
    const struct {
        const char* name;
        std::wstring text;
        std::wstring lines;
    } cases[] = {
        {"lone_crs", L"one\rtwo\rthree", L"one\ntwo\nthree"},
        {"cr_before_crlf_and_lf_before_cr", L"a\r\r\nb\rc\n\r", L"a\n\nb\nc\n\n"},
        {"a_single_cr", L"\r", L"\n"},
        {"paragraph_separator_and_crlf", L"a\u2029b\r\n", L"a\nb\n"},
    };
    for (const auto& [name, text, lines] : cases) {
        SCOPED_TRACE(name);
        doc.set_plain_text(text);
        EXPECT_EQ(doc.plain_text(), lines);
    }
}

TEST_F(document_fixture, set_plain_text_in_pieces_joins_lines_across_pieces)
{
    doc.set_plain_text(L"old");
    doc.selection.set_pos_and_anchor({0, 1}, {0, 3});
    const std::vector<std::wstring> pieces{L"ab", L"c\nd", L"", L"e\r", L"\nf\r"};
    std::size_t next = 0;
    // Returning false ends the load; the empty third piece does not. The d of the second piece
    // goes on as de in the fourth, whose CR closes the line. The LF opening the next piece is then
    // a second break, which leaves an empty line before f.
    doc.set_plain_text_in_pieces([&](std::wstring& piece) {
        if (next == pieces.size()) {
            return false;
        }
        piece = pieces[next++];
        return true;
    });
    EXPECT_EQ(doc.plain_text(), L"abc\nde\n\nf\n") << "a CR at a piece's end is a line end of its own";
    EXPECT_EQ(doc.selection.pos(), (position{0, 0}));
    EXPECT_FALSE(doc.has_selection());
    EXPECT_FALSE(doc.history.can_undo());
    EXPECT_FALSE(doc.is_modified());
}

// Popups must go while the old text still stands, so that their ranges fit the text when
// popup_removed fires.
TEST_F(document_fixture, set_plain_text_removes_popups_before_any_model_signal)
{
    doc.set_plain_text(L"hello world");
    add({{0, 0}, {0, 2}});
    add({{0, 4}, {0, 6}});
    doc.selection.set_pos_and_anchor({0, 1}, {0, 5});
    boost::signals2::scoped_connection c =
        doc.model.before_erase.connect([this](const range&) { events.push_back("model"); });
    events.clear();
    doc.set_plain_text(L"new");
    EXPECT_EQ(events, (std::vector<std::string>{"removed 0", "removed 1", "model"}));
    EXPECT_TRUE(doc.popups.empty());
    EXPECT_EQ(doc.plain_text(), L"new");
    EXPECT_FALSE(doc.has_selection());
}

TEST_F(document_fixture, add_and_remove_popup)
{
    text_popup* p = add({{0, 0}, {0, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"added 0"}));
    // Ownership comes back to the caller, so p stays valid while owned lives and can be passed a
    // second time.
    auto owned = doc.remove_popup(p);
    EXPECT_EQ(owned.get(), p);
    EXPECT_TRUE(doc.popups.empty());
    EXPECT_EQ(events.back(), "removed 0");
    events.clear();
    EXPECT_EQ(doc.remove_popup(p), nullptr) << "an unlisted popup is refused";
    EXPECT_TRUE(events.empty());
}

struct upkeep_case {
    const char* name;
    bool insert;
    range edit;  // an insertion puts two characters at edit.start
    std::vector<std::string> events;
    range want;  // the popup's range when it survives
};

class popup_upkeep : public document_fixture, public testing::WithParamInterface<upkeep_case> {};

TEST_P(popup_upkeep, popups_follow_or_vanish_with_edits)
{
    const upkeep_case& c = GetParam();
    doc.set_plain_text(L"0123456789");
    add({{0, 2}, {0, 5}});
    events.clear();
    if (c.insert) {
        doc.model.insert(c.edit.start, std::wstring(L"xy"));
    } else {
        doc.model.erase(c.edit);
    }
    std::vector<std::string> popup_events;
    // The edit is the first since the load and so also raises modified, which the table leaves
    // out.
    for (const auto& e : events) {
        if (e != "modified") {
            popup_events.push_back(e);
        }
    }
    EXPECT_EQ(popup_events, c.events);
    if (!doc.popups.empty()) {
        EXPECT_EQ(doc.popups.front()->range, c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, popup_upkeep,
    testing::Values(upkeep_case{"insert_inside_removes", true, {{0, 3}, {}}, {"removed 0"}, {}},
                    upkeep_case{"insert_at_start_moves", true, {{0, 2}, {}}, {"changed 0"}, {{0, 4}, {0, 7}}},
                    upkeep_case{"insert_at_end_leaves", true, {{0, 5}, {}}, {}, {{0, 2}, {0, 5}}},
                    upkeep_case{"insert_before_moves", true, {{0, 0}, {}}, {"changed 0"}, {{0, 4}, {0, 7}}},
                    upkeep_case{"erase_before_moves", false, {{0, 0}, {0, 2}}, {"changed 0"}, {{0, 0}, {0, 3}}},
                    upkeep_case{"erase_overlapping_removes", false, {{0, 4}, {0, 6}}, {"removed 0"}, {}},
                    upkeep_case{"erase_touching_end_leaves", false, {{0, 5}, {0, 7}}, {}, {{0, 2}, {0, 5}}}),
    penwise::test::case_name{});

// One edit: remembered column cleared, popups removed, popups moved, observers
// of other subsystems, and last the selection.
TEST_F(document_fixture, notification_order_for_one_edit)
{
    doc.set_plain_text(L"0123456789\nabcdefghij");
    add({{0, 2}, {0, 5}});
    add({{0, 6}, {0, 8}});
    add({{1, 0}, {1, 2}});
    doc.selection.set_pos_and_anchor({1, 5}, {1, 5});
    // Moving up makes the controller remember a column. It must be non-zero here, or the 0
    // expected later would prove nothing.
    doc.controller.do_up(false, false, false);
    ASSERT_NE(doc.controller.remembered_column, 0u);
    // Connected after the fixture's slot, so its entry follows the removed one: Boost.Signals2
    // calls ungrouped slots in order of connection.
    boost::signals2::scoped_connection column_check = doc.popup_removed.connect(
        [this](text_popup*) { events.push_back("column " + std::to_string(doc.controller.remembered_column)); });
    boost::signals2::scoped_connection observer = doc.model.after_insert.connect([this](const range&) {
        events.push_back("observer caret " + std::to_string(doc.selection.pos().column));
    });
    boost::signals2::scoped_connection caret =
        doc.selection.changed.connect([this] { events.push_back("selection"); });
    events.clear();
    doc.model.insert({0, 3}, std::wstring(L"Z"));
    // The observer still sees the caret at column 5, before the selection moves past the new
    // character. The third popup gets a changed signal too, although no line break was inserted
    // above it.
    EXPECT_EQ(events, (std::vector<std::string>{"modified", "removed 0", "column 0", "changed 1", "changed 2",
                                                "observer caret 5", "selection"}));
}

TEST_F(document_fixture, save_then_undo_and_redo_flip_the_modified_state)
{
    doc.set_plain_text(L"abc");
    doc.selection.set_pos_and_anchor({0, 3}, {0, 3});
    doc.controller.do_char(L'd');
    EXPECT_TRUE(doc.is_modified());
    events.clear();
    // Marks the present point of the history as saved. Undo leaves that point and redo returns to
    // it, so the state follows the position in the history and not the number of edits.
    doc.set_modified(false);
    EXPECT_EQ(events, (std::vector<std::string>{"clean"}));
    events.clear();
    doc.controller.undo();
    EXPECT_EQ(events, (std::vector<std::string>{"modified"}));
    events.clear();
    doc.controller.redo();
    EXPECT_EQ(events, (std::vector<std::string>{"clean"}));
    events.clear();
    doc.set_modified(false);
    doc.set_modified(true);
    EXPECT_TRUE(events.empty()) << "nothing flips on a clean document";
    EXPECT_FALSE(doc.is_modified());
}

TEST_F(document_fixture, selection_range_reports_the_normalised_selection)
{
    doc.set_plain_text(L"abc\ndef");
    // The later position is given first, to show that selection_range puts the earlier one first.
    doc.selection.set_pos_and_anchor({1, 2}, {0, 1});
    ASSERT_TRUE(doc.has_selection());
    EXPECT_EQ(doc.selection_range(), (range{{0, 1}, {1, 2}}));
}

// A change that bypasses the history must leave the document modified until
// the next save, and must never let undo replay records that no longer fit.
struct outside_change_case {
    const char* name;
    void (*change)(text_document&);
};

class outside_changes : public document_fixture, public testing::WithParamInterface<outside_change_case> {};

// The typed character leaves an undo record, and the save makes the document clean at that record.
// Undo after the outside change must leave the text alone: three characters inserted at the front
// move the exclamation mark from column 11 to 14, so replaying its record would erase the wrong
// character.
TEST_P(outside_changes, make_the_saved_document_modified_until_the_next_save)
{
    doc.set_plain_text(L"hello world");
    doc.selection.set_pos_and_anchor({0, 11}, {0, 11});
    doc.controller.do_char(L'!');
    doc.set_modified(false);
    events.clear();
    GetParam().change(doc);
    EXPECT_TRUE(doc.is_modified());
    EXPECT_EQ(events, (std::vector<std::string>{"modified"}));
    const std::wstring after = doc.plain_text();
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), after);
    EXPECT_TRUE(doc.is_modified());
    doc.set_modified(false);
    EXPECT_FALSE(doc.is_modified());
}

INSTANTIATE_TEST_SUITE_P(
    cases, outside_changes,
    testing::Values(
        outside_change_case{"assistant_insert", [](text_document& d) { d.model.insert({0, 0}, std::wstring(L">> ")); }},
        outside_change_case{"assistant_erase", [](text_document& d) { d.model.erase({{0, 0}, {0, 6}}); }},
        outside_change_case{"overwrite_typing",
                            [](text_document& d) {
                                // Overwriting leaves no undo record, so it counts as a change
                                // outside the history even though it comes through the controller.
                                d.controller.overwrite = true;
                                d.selection.set_pos_and_anchor({0, 0}, {0, 0});
                                d.controller.do_char(L'J');
                            }}),
    penwise::test::case_name{});

// Once the model has lost the typed text, its record has nothing left to erase, so undo must do
// nothing. Typing x then starts a usable history again, whose undo leads back to the empty text.
TEST(outside_change_fixture, typed_text_erased_outside_then_undo)
{
    text_document doc;
    for (wchar_t ch : std::wstring(L"hello")) {
        doc.controller.do_char(ch);
    }
    std::wstring reference = doc.plain_text();
    doc.model.erase({{0, 0}, {0, 5}});
    reference.erase(0, 5);
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), reference);
    EXPECT_FALSE(doc.history.can_undo());
    doc.controller.do_char(L'x');
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), reference);
}

/// Loads `text` into `doc` in pieces of `size` characters (the whole text in
/// one when 0); as the file and cloud loaders do, a piece that would end
/// between the CR and the LF of a pair takes the LF along.
void load_in_pieces(text_document& doc, const std::wstring& text, std::size_t size)
{
    std::size_t at = 0;
    bool once = false;
    doc.set_plain_text_in_pieces([&](std::wstring& piece) {
        // For size 0, exchange yields false on the first call, so the whole text goes out even
        // when empty, and true on the second, which ends the load. For other sizes an empty text
        // yields no piece.
        if (size == 0 ? std::exchange(once, true) : at >= text.size()) {
            return false;
        }
        std::size_t length = size == 0 ? text.size() : std::min(size, text.size() - at);
        // The bound is tested first, so an empty text is never indexed. With size 3, ab CR LF cde
        // CR LF f is cut into ab CR LF, then cde, then CR LF f.
        if (at + length < text.size() && text[at + length - 1] == L'\r' && text[at + length] == L'\n') {
            ++length;
        }
        piece = text.substr(at, length);
        at += length;
        return true;
    });
}

struct extent_case {
    const char* name;
    std::wstring text;
    // In order: units with line breaks, lines, the longest line and the second longest, which is 0
    // for a single line.
    penwise::text::text_extent extent;
};

class text_extent : public testing::TestWithParam<extent_case> {};

// The units of a Qt text widget: a character outside the basic plane takes
// two, a line break one. A text loaded in pieces (as a file or a cloud
// document is) has its extent taken on the way, however the pieces cut its
// lines, and never walked again; one set whole is walked once, when asked.
TEST_P(text_extent, counts_units_lines_and_the_two_longest_lines)
{
    const extent_case& c = GetParam();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << size);
        text_document doc;
        doc.set_plain_text(L"before\n\U0001F600");
        const penwise::test::extent_walks counted;
        load_in_pieces(doc, c.text, size);
        EXPECT_EQ(doc.extent(), c.extent);
        EXPECT_EQ(counted.walks, 0);
    }
    text_document doc;
    doc.set_plain_text(L"before");
    const penwise::test::extent_walks counted;
    doc.set_plain_text(c.text);
    // Asked twice to show that the first answer is kept: two calls, one walk.
    EXPECT_EQ(doc.extent(), c.extent);
    EXPECT_EQ(doc.extent(), c.extent);
    EXPECT_EQ(counted.walks, 1);
}

// In the row with wide characters in a long line, three letters and three wide characters make 3 +
// 6 = 9 units; the break and xy bring the total to 12. In crlf_then_lone_cr the lines are a, an
// empty one, bc and an empty one: three letters and three breaks make 6.
INSTANTIATE_TEST_SUITE_P(
    table, text_extent,
    testing::Values(extent_case{"empty", L"", {0, 1, 0, 0}},
                    extent_case{"one_line", L"abc", {3, 1, 3, 0}},
                    extent_case{"longest_last", L"ab\ncde", {6, 2, 3, 2}},
                    extent_case{"longest_first", L"abcd\n\nab\nabc", {12, 4, 4, 3}},
                    extent_case{"two_as_long", L"abc\nxyz\na", {9, 3, 3, 3}},
                    extent_case{"outside_the_basic_plane", L"\U0001F600\u00e9\n\u6771", {5, 2, 3, 1}},
                    extent_case{"wide_characters_in_a_long_line", L"a\U0001F600b\U0001F600\U0001F600c\nxy",
                                {12, 2, 9, 2}},
                    extent_case{"breaks_only", L"\n\n", {2, 3, 0, 0}},
                    extent_case{"paragraph_separator_breaks", L"ab\u2029c", {4, 2, 2, 1}},
                    // CR LF and a lone CR each break a line as LF does, one unit each;
                    // pieces of 1 to 3 put a lone CR at the end or start of a piece.
                    extent_case{"crlf_breaks", L"ab\r\ncde\r\nf", {8, 3, 3, 2}},
                    extent_case{"lone_cr_breaks", L"ab\rcde\rf", {8, 3, 3, 2}},
                    extent_case{"lone_cr_at_a_piece_boundary", L"ab\rcd", {5, 2, 2, 2}},
                    extent_case{"lone_cr_last", L"abc\r", {4, 2, 3, 0}},
                    extent_case{"crlf_then_lone_cr", L"a\r\n\rbc\r\n", {6, 4, 2, 1}},
                    extent_case{"lone_cr_before_a_paragraph_separator", L"a\r\u2029b", {4, 3, 1, 1}},
                    extent_case{"lone_cr_between_wide_characters", L"\U0001F600\r\U0001F600", {5, 2, 2, 2}},
                    extent_case{"crlf_after_wide_characters", L"\U0001F600\r\nab\r\n", {6, 3, 2, 2}}),
    penwise::test::case_name());

struct extent_edit_case {
    const char* name;
    std::function<void(text_document&)> edit;
    penwise::text::text_extent extent;
};

class extent_after_an_edit : public testing::TestWithParam<extent_edit_case> {};

// The extent taken at the load is forgotten at the first change of the text,
// however the change comes: the next ask walks the changed text.
TEST_P(extent_after_an_edit, follows_the_changed_text)
{
    text_document doc;
    // Pieces of 2 cut the first line, so its length is put together across pieces. Asking for the
    // extent before the edit makes sure there is one to forget.
    load_in_pieces(doc, L"abc\nde", 2);
    ASSERT_EQ(doc.extent(), (penwise::text::text_extent{6, 2, 3, 2}));
    GetParam().edit(doc);
    EXPECT_EQ(doc.extent(), GetParam().extent);
    EXPECT_EQ(doc.extent(), penwise::text::text_extent_of(doc.model));
}

INSTANTIATE_TEST_SUITE_P(
    table, extent_after_an_edit,
    testing::Values(
        extent_edit_case{"typed",
                         [](text_document& d) {
                             d.controller.select_text_impl({1, 2}, {1, 2});
                             d.controller.insert_chars(std::wstring(L"fgh\ni"));
                         },
                         {11, 3, 5, 3}},
        extent_edit_case{"erased",
                         [](text_document& d) {
                             // Erases bc, the break and d, which leaves the single line ae.
                             d.controller.select_text_impl({0, 1}, {1, 1});
                             d.controller.do_delete(false, false, false);
                         },
                         {2, 1, 2, 0}},
        extent_edit_case{"overwritten_with_a_wide_character",
                         [](text_document& d) {
                             d.controller.overwrite = true;
                             d.controller.select_text_impl({1, 0}, {1, 0});
                             // Replaces d with one character of two units: the second line grows
                             // from 2 to 3 and the total from 6 to 7, though the number of
                             // characters is unchanged.
                             d.controller.do_char(L'\U0001F600');
                         },
                         {7, 2, 3, 3}},
        extent_edit_case{"undone",
                         [](text_document& d) {
                             d.controller.select_text_impl({1, 2}, {1, 2});
                             d.controller.insert_chars(std::wstring(L"xyz"));
                             d.controller.undo();
                         },
                         {6, 2, 3, 2}}),
    penwise::test::case_name());

// The document still owns a popup when the block ends and must delete it without calling observers
// during its own destruction. The counter is declared outside the block because the slot refers to
// it as long as the document lives.
TEST(text_document_lifetime, destruction_deletes_popups_without_signals)
{
    int removed = 0;
    {
        text_document doc;
        doc.popup_removed.connect([&](text_popup*) { ++removed; });
        doc.add_popup(popup({{0, 0}, {0, 0}}));
    }
    EXPECT_EQ(removed, 0);
}

} // namespace
