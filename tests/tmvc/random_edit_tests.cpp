/*
 * Applies the same random edits, undos and redos to the editor and to a plain string, and compares
 * them after each step. The reference stores whole texts instead of edit records, so its undo does
 * not depend on position arithmetic. An operation first picks a selection in the editor and reads
 * its range, then updates the reference and last the controller, because the range only fits the
 * text before the edit. Tab is the exception and copies the editor's result.
 */
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;

// A plain string with undo and redo lists of whole texts, one per history entry.
struct reference_text {
    std::wstring text;
    std::vector<std::wstring> undo_states;
    std::vector<std::wstring> redo_states;

    // Skips p.line line breaks and adds the column: in "ab\ncd", {1, 1} gives 3 + 1 = 4. The line
    // must exist, since a failed find plus one wraps to 0.
    [[nodiscard]] std::size_t offset(const position& p) const
    {
        std::size_t at = 0;
        for (std::size_t line = 0; line < p.line; ++line) {
            at = text.find(L'\n', at) + 1;
        }
        return at + p.column;
    }

    // Stands for one history entry: the old text becomes an undo state and the redo states are
    // lost. Callers skip it for edits that should leave no entry.
    void recorded(const std::wstring& after)
    {
        undo_states.push_back(text);
        redo_states.clear();
        text = after;
    }

    void erase(const range& r)
    {
        std::wstring after = text;
        after.erase(offset(r.start), offset(r.end) - offset(r.start));
        recorded(after);
    }

    // Mirrors how the model normalizes line breaks: U+2029 becomes \n and \r is dropped, so \r\n
    // ends up as one break. A lone \r inserts nothing but still counts as an entry, with the same
    // text before and after.
    void insert(const position& p, const std::wstring& chars)
    {
        std::wstring clean;
        for (wchar_t ch : chars) {
            if (ch == L'\u2029') {
                clean += L'\n';
            } else if (ch != L'\r') {
                clean += ch;
            }
        }
        std::wstring after = text;
        after.insert(offset(p), clean);
        recorded(after);
    }

    void undo()
    {
        if (!undo_states.empty()) {
            redo_states.push_back(text);
            text = undo_states.back();
            undo_states.pop_back();
        }
    }

    void redo()
    {
        if (!redo_states.empty()) {
            undo_states.push_back(text);
            text = redo_states.back();
            redo_states.pop_back();
        }
    }
};

struct random_editing : testing::TestWithParam<unsigned> {
    tmvc::test::editor ed;
    reference_text ref;
    // Seeded by the test parameter, so a failing step can be reached again by running the same
    // seed.
    std::mt19937 rng{GetParam()};

    // Returns 0 to n - 1. n must not be 0, because n - 1 would wrap around.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    position random_position()
    {
        const std::size_t line = pick(ed.model.line_count());
        // The added one allows the column behind the last character and keeps pick valid on an
        // empty line.
        return {line, pick(ed.model.line_length(line) + 1)};
    }

    void random_selection()
    {
        const position a = random_position();
        // One time in three the caret gets a second random position, which may lie before the
        // anchor. Otherwise there is only a caret.
        ed.select(a, pick(3) == 0 ? random_position() : a);
    }

    void type()
    {
        random_selection();
        const range sel = ed.controller.selected_range();
        static const std::wstring alphabet = L"ab \txyz\u00e9";
        const wchar_t ch = alphabet[pick(alphabet.size())];
        // Typing over a selection makes two entries, an erase and an insert, so one undo brings
        // back only the state between them.
        if (!sel.empty()) {
            ref.erase(sel);
        }
        ref.insert(sel.start, std::wstring(1, ch));
        ed.controller.do_char(ch);
    }

    void paste()
    {
        random_selection();
        const range sel = ed.controller.selected_range();
        static const std::vector<std::wstring> pieces = {L"x\ny", L"\r\n", L"abc", L"\n\n", L"p\u2029q", L"\r", L"lorem ipsum\n"};
        const std::wstring& chars = pieces[pick(pieces.size())];
        if (!sel.empty()) {
            ref.erase(sel);
        }
        ref.insert(sel.start, chars);
        ed.controller.insert_chars(chars);
    }

    void forward_delete()
    {
        random_selection();
        range r = ed.controller.selected_range();
        // Without a selection the key takes the next character, or the line break at the end of a
        // line: in "ab\ncd" a caret at {0, 2} gives {0, 2} to {1, 0}. At the end of the text the
        // range stays empty and no entry is expected.
        if (r.empty()) {
            const position c = r.start;
            if (c.column < ed.model.line_length(c.line)) {
                r.end = {c.line, c.column + 1};
            } else if (c.line + 1 < ed.model.line_count()) {
                r.end = {c.line + 1, 0};
            }
        }
        if (!r.empty()) {
            ref.erase(r);
        }
        ed.controller.do_delete(false, false, false);
    }

    // Tab has its own tables; here only its single undo step is checked.
    void tab()
    {
        random_selection();
        ed.controller.indent_with_spaces = pick(2) == 0;
        const std::size_t entries = ed.history.undo_list().size();
        ed.controller.do_tab(pick(2) == 0, false, false);
        // Adds exactly one reference entry, so the size check after the step fails if Tab recorded
        // more than one.
        if (ed.history.undo_list().size() != entries) {
            ref.recorded(ed.text());
        }
    }
};

TEST_P(random_editing, undo_and_redo_agree_with_a_plain_string)
{
    ed.load(L"first line\n\tsecond line\n\n    fourth");
    ref.text = ed.text();
    // A step adds two entries at most, so 400 steps stay below the history's limit of a thousand
    // and the reference needs no limit of its own.
    for (int step = 0; step < 400; ++step) {
        switch (pick(7)) {
        case 0:
        case 1:
            type();
            break;
        case 2:
            paste();
            break;
        case 3:
            forward_delete();
            break;
        case 4:
            tab();
            break;
        case 5:
            ed.controller.undo();
            ref.undo();
            break;
        default:
            ed.controller.redo();
            ref.redo();
            break;
        }
        ASSERT_EQ(ed.text(), ref.text) << "step " << step;
        ASSERT_EQ(ed.history.undo_list().size(), ref.undo_states.size()) << "step " << step;
        ASSERT_EQ(ed.history.redo_list().size(), ref.redo_states.size()) << "step " << step;
        const position caret = ed.selection.pos();
        ASSERT_LT(caret.line, ed.model.line_count());
        ASSERT_LE(caret.column, ed.model.line_length(caret.line));
    }
    // Unwinds what is left, which must lead back to the loaded text.
    while (ed.history.can_undo()) {
        ed.controller.undo();
        ref.undo();
    }
    EXPECT_EQ(ed.text(), L"first line\n\tsecond line\n\n    fourth");
    EXPECT_EQ(ed.text(), ref.text);
}

INSTANTIATE_TEST_SUITE_P(seeds, random_editing, testing::Values(1u, 7u, 42u, 2026u));

} // namespace
