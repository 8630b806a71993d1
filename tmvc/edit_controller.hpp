#pragma once

#include "tmvc/modification.hpp"
#include "tmvc/position.hpp"
#include "tmvc/text_model.hpp"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tmvc {

namespace impl {

template <class C>
constexpr bool is_space_or_tab(C ch)
{
    return ch == C(' ') || ch == C('\t');
}

/// Where the characters end once inserted at `start` (L'\r' dropped, L'\n'
/// and U+2029 breaking lines).
template <class C>
position end_of_insert(position start, const std::vector<C>& chars)
{
    for (C ch : chars) {
        if (is_line_break(ch)) {
            start = {start.line + 1, 0};
        } else if (ch != C('\r')) {
            ++start.column;
        }
    }
    return start;
}

} // namespace impl

/// Index of the last character before `column` that is neither space nor tab;
/// the largest value of std::size_t when there is none or `column` is 0.
template <class LineView>
std::size_t find_last_not_space_tab(const LineView& line, std::size_t column)
{
    constexpr auto none = static_cast<std::size_t>(-1);
    if (column == 0) {
        return none;
    }
    for (std::size_t i = std::min(column, static_cast<std::size_t>(line.size())); i-- > 0;) {
        if (!impl::is_space_or_tab(line[i])) {
            return i;
        }
    }
    return none;
}

/// The editing piece of the concrete controller `Derived`, which provides the
/// selection (`selection`, `select_text_impl`) and the remembered column of the
/// selection controller.
///
/// While `record_modifications` is on, `delete_chars` and the `insert_chars`
/// family add one history entry each; `do_tab` records one group through a
/// transaction; overwrite typing records nothing. Any change of the model that
/// the history does not track (direct edits of the model, overwrite typing,
/// edits with recording switched off outside undo and redo) invalidates the
/// history, so undo never replays a record that no longer fits the text.
template <class Derived, class Model>
class std_edit_controller {
public:
    using char_type = typename Model::char_type;
    using history_type = modification_history<char_type>;
    using string_type = std::basic_string<char_type>;
    using chars_type = std::vector<char_type>;

    std_edit_controller(Model& m, history_type& h)
        : model(&m),
          history(&h),
          insert_connection(m.after_insert.connect([this](const range& r) {
              if (!r.empty()) {
                  on_model_changed();
              }
          })),
          erase_connection(m.after_erase.connect([this](const range&) { on_model_changed(); })),
          replace_connection(m.after_replace.connect([this](const range&) { on_model_changed(); }))
    {
    }
    std_edit_controller(const std_edit_controller&) = delete;
    std_edit_controller& operator=(const std_edit_controller&) = delete;

    Model* model;
    history_type* history;
    /// An indentation unit and a Tab are spaces rather than one tab character.
    bool indent_with_spaces = false;
    /// Spaces in one unit and distance between tab stops; not 0 with spaces on.
    std::uint32_t indent_width = 4;
    /// Typing replaces the character after the caret.
    bool overwrite = false;
    bool record_modifications = true;

    /// The selection, normalised.
    [[nodiscard]] range selected_range() const
    {
        const auto& sel = *self().selection;
        return ordered_range(sel.anchor(), sel.pos());
    }

    /// Erases a range, recorded; an empty range does nothing.
    void delete_chars(const range& r)
    {
        if (r.empty()) {
            return;
        }
        if (!record_modifications) {
            model->erase(r);
            return;
        }
        typename history_type::tracked_edit scope(*history);
        auto chars = characters_vector(*model, r);
        model->erase(r);
        history->add(std::make_unique<erase_modification<char_type>>(r, std::move(chars)));
    }

    /// Inserts at a position, recorded with the characters as passed in.
    range insert_chars(const position& pos, chars_type chars)
    {
        if (chars.empty()) {
            return {pos, pos};
        }
        if (!record_modifications) {
            return model->insert(pos, chars);
        }
        typename history_type::tracked_edit scope(*history);
        const range r = model->insert(pos, chars);
        history->add(std::make_unique<insert_modification<char_type>>(r, std::move(chars)));
        return r;
    }

    /// Replaces the selection by the characters (two entries when both happen).
    void insert_chars(const string_type& chars) { replace_selection(chars_type(chars.begin(), chars.end())); }
    void insert_chars(const chars_type& chars) { replace_selection(chars); }

    /// Forward delete: the selection, else the character or line break after the caret.
    void do_delete(bool, bool, bool)
    {
        const range sel = selected_range();
        if (!sel.empty()) {
            delete_chars(sel);
            return;
        }
        const position caret = self().selection->pos();
        if (caret.column < model->line_length(caret.line)) {
            delete_chars({caret, {caret.line, caret.column + 1}});
        } else if (caret.line + 1 < model->line_count()) {
            delete_chars({caret, {caret.line + 1, 0}});
        }
    }

    /// A typed character. A line break or '\r' is inserted as by `insert_chars`
    /// even in overwrite mode, so no line ever holds one.
    void do_char(char_type ch)
    {
        Derived& d = self();
        const range sel = selected_range();
        const position caret = d.selection->pos();
        const std::size_t len = model->line_length(caret.line);
        const bool breaks = impl::is_line_break(ch) || ch == char_type('\r');
        if (overwrite && !breaks && sel.empty() && caret.column < len) {
            model->replace_char(caret, ch);
            d.select_text_impl({caret.line, caret.column + 1}, {caret.line, caret.column + 1});
            d.remembered_column = 0;
            return;
        }
        if (ch == char_type('}') && sel.empty() && caret.line > 0 && len > 0 && caret.column == len &&
            is_blank(model->line(caret.line))) {
            dedent_for_brace(caret.line);
        }
        delete_chars(selected_range());
        insert_chars(d.selection->pos(), chars_type{ch});
    }

    /// Tab (backwards false) and Shift+Tab (backwards true), one history entry.
    void do_tab(bool backwards, bool, bool)
    {
        transaction<Model> tx(*model, *history);
        const range sel = selected_range();
        const bool whole_line = sel.start.line == sel.end.line && sel.start.column == 0 &&
                                sel.end.column == model->line_length(sel.start.line) && sel.end.column > 0;
        if (sel.start.line != sel.end.line || whole_line) {
            block_tab(tx, sel, backwards, whole_line);
        } else {
            single_tab(tx, sel, backwards);
        }
    }

    /// Empties the caret line when it holds nothing but spaces and tabs.
    void remove_all_spaces_current_line()
    {
        const std::size_t line = self().selection->pos().line;
        const std::size_t len = model->line_length(line);
        if (len > 0 && is_blank(model->line(line))) {
            delete_chars({{line, 0}, {line, len}});
        }
    }

    /// From `line` towards line 0, the first line with a character other than
    /// space and tab, with its leading spaces and tabs; the largest index and no
    /// characters when every line is blank.
    [[nodiscard]] std::pair<std::size_t, chars_type> find_indent_chars(std::size_t line) const
    {
        for (std::size_t l = line + 1; l-- > 0;) {
            const auto& chars = model->line(l);
            const auto first = std::find_if_not(chars.begin(), chars.end(), impl::is_space_or_tab<char_type>);
            if (first != chars.end()) {
                return {l, chars_type(chars.begin(), first)};
            }
        }
        return {static_cast<std::size_t>(-1), {}};
    }

    void undo()
    {
        history->step_back([this](const modification<char_type>& m) { perform_undo(m); });
    }

    void redo()
    {
        history->step_forward([this](const modification<char_type>& m) { perform_redo(m); });
    }

    /// Reverts one record without recording it.
    void perform_undo(const modification<char_type>& m)
    {
        record_modifications = false;
        if (const auto* group = dynamic_cast<const modification_group<char_type>*>(&m)) {
            for (auto it = group->modifications.rbegin(); it != group->modifications.rend(); ++it) {
                perform_undo(**it);
            }
        } else if (const auto* replace = dynamic_cast<const replace_modification<char_type>*>(&m)) {
            select_for_replay(replace->range);
            replace_selection(replace->old_characters);
        } else if (const auto* insert = dynamic_cast<const insert_modification<char_type>*>(&m)) {
            // An insertion of nothing but '\r' occupies no range: nothing to delete.
            select_for_replay(insert->range);
            if (!insert->range.empty()) {
                do_delete(false, false, false);
            }
        } else if (const auto* erase = dynamic_cast<const erase_modification<char_type>*>(&m)) {
            select_for_replay({erase->range.start, erase->range.start});
            replace_selection(erase->characters);
        }
        record_modifications = true;
    }

    /// Reapplies one record without recording it.
    void perform_redo(const modification<char_type>& m)
    {
        record_modifications = false;
        if (const auto* group = dynamic_cast<const modification_group<char_type>*>(&m)) {
            for (const auto& member : group->modifications) {
                perform_redo(*member);
            }
        } else if (const auto* replace = dynamic_cast<const replace_modification<char_type>*>(&m)) {
            // After the undo the old characters, not `range`, follow its start.
            const position start = replace->range.start;
            select_for_replay({start, impl::end_of_insert(start, replace->old_characters)});
            replace_selection(replace->characters);
        } else if (const auto* insert = dynamic_cast<const insert_modification<char_type>*>(&m)) {
            select_for_replay({insert->range.start, insert->range.start});
            replace_selection(insert->characters);
        } else if (const auto* erase = dynamic_cast<const erase_modification<char_type>*>(&m)) {
            select_for_replay(erase->range);
            if (!erase->range.empty()) {
                do_delete(false, false, false);
            }
        }
        record_modifications = true;
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    template <class Chars>
    static bool is_blank(const Chars& chars)
    {
        return std::all_of(chars.begin(), chars.end(), impl::is_space_or_tab<char_type>);
    }

    void on_model_changed()
    {
        if (!history->is_tracking()) {
            history->invalidate();
        }
    }

    void replace_selection(const chars_type& chars)
    {
        delete_chars(selected_range());
        if (!chars.empty()) {
            insert_chars(self().selection->pos(), chars);
        }
    }

    // Sets the empty selection at the start, then extends it to the end.
    void select_for_replay(const range& r)
    {
        Derived& d = self();
        d.select_text_impl(r.start, r.start);
        d.remembered_column = 0;
        if (!r.empty()) {
            d.select_text_impl(r.start, r.end);
            d.remembered_column = 0;
        }
    }

    void dedent_for_brace(std::size_t line)
    {
        const chars_type reference = find_indent_chars(line - 1).second;
        const auto& chars = model->line(line);
        const std::size_t len = chars.size();
        if (len < reference.size() || !std::equal(reference.begin(), reference.end(), chars.begin())) {
            return;
        }
        if (chars.back() == char_type('\t')) {
            delete_chars({{line, len - 1}, {line, len}});
        } else if (len >= indent_width &&
                   std::all_of(chars.end() - indent_width, chars.end(), [](char_type c) { return c == char_type(' '); })) {
            delete_chars({{line, len - indent_width}, {line, len}});
        }
    }

    chars_type indent_unit() const
    {
        return indent_with_spaces ? chars_type(indent_width, char_type(' ')) : chars_type{char_type('\t')};
    }

    void block_tab(transaction<Model>& tx, const range& sel, bool backwards, bool whole_line)
    {
        Derived& d = self();
        position anchor = d.selection->anchor();
        position caret = d.selection->pos();
        std::size_t anchor_removed = 0;
        std::size_t caret_removed = 0;
        const chars_type unit = indent_unit();
        for (std::size_t line = sel.start.line; line <= sel.end.line; ++line) {
            if (!backwards) {
                tx.insert_characters({line, 0}, unit);
                continue;
            }
            const auto& chars = model->line(line);
            std::size_t n = 0;
            if (!chars.empty() && chars.front() == char_type('\t')) {
                n = 1;
            } else {
                while (n < chars.size() && n < indent_width && chars[n] == char_type(' ')) {
                    ++n;
                }
            }
            tx.erase_characters({{line, 0}, {line, n}});
            if (line == anchor.line) {
                anchor_removed = n;
            }
            if (line == caret.line) {
                caret_removed = n;
            }
        }
        if (!backwards) {
            if (whole_line) {
                // The end at column 0 stays; the other moves by the unit.
                (anchor.column == 0 ? caret : anchor).column += unit.size();
            } else {
                anchor.column += unit.size();
                caret.column += unit.size();
            }
        } else {
            anchor.column -= std::min(anchor.column, anchor_removed);
            caret.column -= std::min(caret.column, caret_removed);
        }
        d.select_text_impl(anchor, anchor);
        d.select_text_impl(anchor, caret);
        d.remembered_column = 0;
    }

    void single_tab(transaction<Model>& tx, const range& sel, bool backwards)
    {
        Derived& d = self();
        if (!backwards) {
            tx.erase_characters(sel);
            const position caret = d.selection->pos();
            const std::size_t width = std::max<std::size_t>(indent_width, 1);
            tx.insert_characters(caret, indent_with_spaces ? chars_type(width - caret.column % width, char_type(' '))
                                                           : chars_type{char_type('\t')});
            return;
        }
        if (!sel.empty()) {
            tx.erase_characters(sel);
            return;
        }
        const position caret = d.selection->pos();
        const std::size_t c = caret.column;
        if (c == 0) {
            return;
        }
        const auto& chars = model->line(caret.line);
        if (chars[c - 1] == char_type('\t')) {
            tx.erase_characters({{caret.line, c - 1}, caret});
            return;
        }
        const std::size_t width = std::max<std::size_t>(indent_width, 1);
        const std::size_t stop = c % width == 0 ? c - width : c - c % width;
        std::size_t n = c;
        while (n > stop && chars[n - 1] == char_type(' ')) {
            --n;
        }
        tx.erase_characters({{caret.line, n}, caret});
    }

    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection replace_connection;
};

} // namespace tmvc
