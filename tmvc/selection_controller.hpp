#pragma once

#include "tmvc/position.hpp"
#include "tmvc/selection_model.hpp"
#include "tmvc/text_model.hpp"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <vector>

namespace tmvc {

/// The part of a controller that knows the selection model.
template <class Model>
class single_selection_controller_base {
public:
    using selection_model_type = simple_single_selection_model<Model>;

    explicit single_selection_controller_base(selection_model_type& sel) : selection(&sel) {}

    /// Sets the selection exactly as `set_pos_and_anchor` (anchor first).
    void select_text_impl(const position& anchor, const position& pos) { selection->set_pos_and_anchor(anchor, pos); }

    selection_model_type* selection;
};

namespace impl {

template <class C>
bool is_space(C ch)
{
    return std::iswspace(static_cast<std::wint_t>(ch)) != 0;
}

template <class C>
bool is_alnum(C ch)
{
    return std::iswalnum(static_cast<std::wint_t>(ch)) != 0;
}

template <class C>
bool is_punct(C ch)
{
    return !is_space(ch) && !is_alnum(ch);
}

} // namespace impl

/// Caret moves and copy. Mixed into the concrete controller `Derived`, which
/// provides `selection` and `select_text_impl`. Character classes follow the
/// C library's iswspace and iswalnum under the current locale.
///
/// The extra flags of the vertical and line moves are passed by the view; the
/// moves do not depend on them.
template <class Derived, class Model>
class std_selection_controller {
public:
    using char_type = typename Model::char_type;

    explicit std_selection_controller(Model& m)
        : model(m),
          insert_connection(m.after_insert.connect([this](const range&) { remembered_column = 0; })),
          erase_connection(m.after_erase.connect([this](const range&) { remembered_column = 0; })),
          replace_connection(m.after_replace.connect([this](const range&) { remembered_column = 0; }))
    {
    }
    std_selection_controller(const std_selection_controller&) = delete;
    std_selection_controller& operator=(const std_selection_controller&) = delete;

    /// The selected characters, line breaks as '\n'; empty without a selection.
    [[nodiscard]] std::vector<char_type> copy() const
    {
        const auto& sel = *self().selection;
        return characters_vector(model, ordered_range(sel.anchor(), sel.pos()));
    }

    void move_prev_word(bool extend)
    {
        const position caret = self().selection->pos();
        if (caret.column == 0) {
            if (caret.line == 0) {
                return;
            }
            move_to({caret.line - 1, model.line_length(caret.line - 1)}, extend);
        } else {
            const auto& chars = model.line(caret.line);
            std::size_t n = caret.column;
            while (n > 0 && impl::is_space(chars[n - 1])) {
                --n;
            }
            if (n > 0) {
                const auto same_class = impl::is_alnum(chars[n - 1]) ? &impl::is_alnum<char_type> : &impl::is_punct<char_type>;
                while (n > 0 && same_class(chars[n - 1])) {
                    --n;
                }
            }
            move_to({caret.line, n}, extend);
        }
        remembered_column = 0;
    }

    void move_next_word(bool extend)
    {
        const position caret = self().selection->pos();
        const auto& chars = model.line(caret.line);
        const std::size_t len = chars.size();
        if (caret.column == len) {
            if (caret.line + 1 == model.line_count()) {
                return;
            }
            move_to({caret.line + 1, 0}, extend);
        } else {
            std::size_t n = caret.column;
            if (!impl::is_space(chars[n])) {
                const auto same_class = impl::is_alnum(chars[n]) ? &impl::is_alnum<char_type> : &impl::is_punct<char_type>;
                while (n < len && same_class(chars[n])) {
                    ++n;
                }
            }
            while (n < len && impl::is_space(chars[n])) {
                ++n;
            }
            move_to({caret.line, n}, extend);
        }
        remembered_column = 0;
    }

    /// One line up, aiming at the remembered column. A suggested position of the
    /// view (from its visual layout) takes precedence, clamped to the text.
    void do_up(bool extend, bool, bool) { vertical_move(extend, nullptr, false); }
    void do_up(bool extend, bool, bool, const position& suggested) { vertical_move(extend, &suggested, false); }

    /// One line down; see `do_up`.
    void do_down(bool extend, bool, bool) { vertical_move(extend, nullptr, true); }
    void do_down(bool extend, bool, bool, const position& suggested) { vertical_move(extend, &suggested, true); }

    /// To the start of the caret line, or to the suggested position (unclamped).
    void move_line_start(bool extend, bool, bool)
    {
        line_move(extend, position{self().selection->pos().line, 0});
    }
    void move_line_start(bool extend, bool, bool, const position& suggested) { line_move(extend, suggested); }

    /// To the end of the caret line, or to the suggested position (unclamped).
    void move_line_end(bool extend, bool, bool)
    {
        const std::size_t line = self().selection->pos().line;
        line_move(extend, position{line, model.line_length(line)});
    }
    void move_line_end(bool extend, bool, bool, const position& suggested) { line_move(extend, suggested); }

    /// The column a run of vertical moves aims for; 0 means none.
    std::size_t remembered_column = 0;
    /// Set by the view while a press of the left button selects by dragging.
    bool mouse_selecting = false;
    /// Lines that a page move without a suggested position goes; at least 1, kept by the view.
    std::size_t page_lines = 1;

protected:
    void move_to(const position& target, bool extend)
    {
        Derived& d = self();
        d.select_text_impl(extend ? d.selection->anchor() : target, target);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    void line_move(bool extend, const position& target)
    {
        move_to(target, extend);
        remembered_column = 0;
    }

    void vertical_move(bool extend, const position* suggested, bool down)
    {
        if (suggested) {
            const std::size_t line = std::min(suggested->line, model.line_count() - 1);
            move_to({line, std::min(suggested->column, model.line_length(line))}, extend);
            return;
        }
        const position caret = self().selection->pos();
        if (down ? caret.line + 1 >= model.line_count() : caret.line == 0) {
            return;
        }
        if (remembered_column == 0) {
            remembered_column = caret.column;
        }
        const std::size_t line = down ? caret.line + 1 : caret.line - 1;
        move_to({line, std::min(remembered_column, model.line_length(line))}, extend);
    }

    const Model& model;
    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection replace_connection;
};

} // namespace tmvc
