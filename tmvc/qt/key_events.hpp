#pragma once

// Key presses of the editor's text widget as operations of the edit controller.
// Combinations are recognised first by the platform's standard key sequences,
// then by key code and modifiers. No key edits the widget: every change goes
// through the controller and comes back through the model.

#include "tmvc/edit_controller.hpp"
#include "tmvc/position.hpp"
#include "tmvc/qt/chars.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tmvc::qt {

/// The one debug line per key press (key code and modifiers, never the text);
/// category "quorvel.editor.keys", off by default.
Q_DECLARE_LOGGING_CATEGORY(key_log)

namespace impl {

/// The single code point a key event types, or 0 when its text is empty, holds
/// more than one code point, or is not printable.
char32_t printable_code_point(const QKeyEvent& event);

/// Caret to `p`; the anchor stays when extending, else follows; the remembered column is cleared.
template <class Controller>
void set_caret(Controller& c, const position& p, bool extend)
{
    c.select_text_impl(extend ? c.selection->anchor() : p, p);
    c.remembered_column = 0;
}

template <class Controller>
void copy_selection_to_clipboard(const Controller& c)
{
    const auto chars = c.copy();
    if (!chars.empty()) {
        QGuiApplication::clipboard()->setText(chars_to_qstring(chars), QClipboard::Clipboard);
    }
}

/// Moves the selection to the clipboard; nothing without a selection.
template <class Controller>
void cut_selection_to_clipboard(Controller& c)
{
    if (!c.selected_range().empty()) {
        const auto chars = c.copy();
        c.do_delete(false, false, false);
        QGuiApplication::clipboard()->setText(chars_to_qstring(chars), QClipboard::Clipboard);
    }
}

/// Inserts the clipboard's text over the selection; nothing when it holds none.
template <class Controller>
void paste_from_clipboard(Controller& c)
{
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (!text.isEmpty()) {
        c.insert_chars(qstring_to_chars(text));
    }
}

/// Backspace: the selection, else the character or line break before the caret.
template <class Controller>
void do_backspace(Controller& c)
{
    const range sel = c.selected_range();
    if (!sel.empty()) {
        c.delete_chars(sel);
        return;
    }
    const position s = sel.start;
    if (s == position{}) {
        return;
    }
    const position p = s.column > 0 ? position{s.line, s.column - 1}
                                     : position{s.line - 1, c.model->line_length(s.line - 1)};
    c.delete_chars({p, s});
}

/// Return: a line break followed by the indentation of the nearest non-blank
/// line at or above the source line, one unit deeper after a '{'.
template <class Controller>
void do_return(Controller& c)
{
    using char_type = typename Controller::string_type::value_type;
    c.remove_all_spaces_current_line();
    std::vector<char_type> text{char_type('\n')};
    const range sel = c.selected_range();
    const position s = sel.start;
    const auto& model = *c.model;
    constexpr auto none = static_cast<std::size_t>(-1);
    const bool text_before = find_last_not_space_tab(model.line(s.line), s.column) != none;
    const std::size_t source = text_before ? s.line : (s.line > 0 ? s.line - 1 : 0);
    const auto [indent_line, indent] = c.find_indent_chars(source);
    text.insert(text.end(), indent.begin(), indent.end());
    if (indent_line != none) {
        const auto& line = model.line(indent_line);
        const std::size_t limit = indent_line == s.line ? s.column : line.size();
        const std::size_t last = find_last_not_space_tab(line, limit);
        if (last != none && line[last] == char_type('{')) {
            if (c.indent_with_spaces) {
                text.insert(text.end(), c.indent_width, char_type(' '));
            } else {
                text.push_back(char_type('\t'));
            }
        }
    }
    c.delete_chars(c.selected_range());
    c.insert_chars(c.selection->pos(), text);
}

/// Page move: to the suggested position, else by the controller's page lines.
template <class Controller>
void do_page(Controller& c, bool up, bool extend, const std::optional<position>& suggested)
{
    if (suggested) {
        c.select_text_impl(extend ? c.selection->anchor() : *suggested, *suggested);
        return;
    }
    const auto& model = *c.model;
    const position caret = c.selection->pos();
    const std::size_t page = std::max<std::size_t>(c.page_lines, 1);
    const std::size_t count = model.line_count();
    std::size_t line = 0;
    if (up) {
        line = caret.line > page ? caret.line - page : 0;
    } else {
        line = (count < page || caret.line >= count - page) ? count - 1 : caret.line + page;
    }
    set_caret(c, {line, std::min(caret.column, model.line_length(line))}, extend);
}

/// Copying, selecting all and every caret movement. Returns false for a key it
/// does not take.
template <class Controller>
bool process_selection_key_event(Controller& c, QKeyEvent* e, const std::optional<position>& suggested)
{
    const bool extend = e->modifiers().testFlag(Qt::ShiftModifier);
    const bool control = e->modifiers().testFlag(Qt::ControlModifier);
    const bool alt = e->modifiers().testFlag(Qt::AltModifier);
    const auto& model = *c.model;
    const auto line_move = [&](bool start, const std::optional<position>& at) {
        if (at) {
            start ? c.move_line_start(extend, false, false, *at) : c.move_line_end(extend, false, false, *at);
        } else {
            start ? c.move_line_start(extend, false, false) : c.move_line_end(extend, false, false);
        }
    };
    const auto vertical = [&](bool up) {
        if (suggested) {
            up ? c.do_up(extend, false, false, *suggested) : c.do_down(extend, false, false, *suggested);
        } else {
            up ? c.do_up(extend, false, false) : c.do_down(extend, false, false);
        }
    };
    const auto either = [e](QKeySequence::StandardKey move, QKeySequence::StandardKey select) {
        return e->matches(move) || e->matches(select);
    };

    if (e->matches(QKeySequence::Copy)) {
        copy_selection_to_clipboard(c);
    } else if (e->matches(QKeySequence::SelectAll)) {
        c.select_text_impl({}, model.end_position());
        c.remembered_column = 0;
    } else if (either(QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord)) {
        c.move_next_word(extend);
    } else if (either(QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord)) {
        c.move_prev_word(extend);
    } else if (either(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine)) {
        line_move(true, suggested);
    } else if (either(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine)) {
        line_move(false, suggested);
    } else if (either(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine)) {
        vertical(true);
    } else if (either(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine)) {
        vertical(false);
    } else if (either(QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock) ||
               (e->key() == Qt::Key_Up && alt && !control)) {
        line_move(true, std::nullopt);
    } else if (either(QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock) ||
               (e->key() == Qt::Key_Down && alt && !control)) {
        line_move(false, std::nullopt);
    } else if (either(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage)) {
        do_page(c, true, extend, suggested);
    } else if (either(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage)) {
        do_page(c, false, extend, suggested);
    } else if (e->key() == Qt::Key_Home) {
        line_move(true, std::nullopt);
    } else if (e->key() == Qt::Key_End) {
        line_move(false, std::nullopt);
    } else if (e->key() == Qt::Key_Left) {
        if (control) {
            c.move_prev_word(extend);
        } else {
            const position p = c.selection->pos();
            if (p.column > 0) {
                set_caret(c, {p.line, p.column - 1}, extend);
            } else if (p.line > 0) {
                set_caret(c, {p.line - 1, model.line_length(p.line - 1)}, extend);
            } else {
                set_caret(c, p, extend);
            }
        }
    } else if (e->key() == Qt::Key_Up) {
        vertical(true);
    } else if (e->key() == Qt::Key_Right) {
        if (control) {
            c.move_next_word(extend);
        } else {
            const position p = c.selection->pos();
            if (p.column < model.line_length(p.line)) {
                set_caret(c, {p.line, p.column + 1}, extend);
            } else if (p.line + 1 < model.line_count()) {
                set_caret(c, {p.line + 1, 0}, extend);
            } else {
                set_caret(c, p, extend);
            }
        }
    } else if (e->key() == Qt::Key_Down) {
        vertical(false);
    } else {
        return false;
    }
    return true;
}

/// The editing keys; what it does not take goes to `process_selection_key_event`.
/// Returns false for a key that neither takes.
template <class Controller>
bool process_edit_key_event(Controller& c, QKeyEvent* e, const std::optional<position>& suggested)
{
    using char_type = typename Controller::string_type::value_type;
    const Qt::KeyboardModifiers mods = e->modifiers();
    const int key = e->key();
    if (e->matches(QKeySequence::Cut)) {
        cut_selection_to_clipboard(c);
    } else if (e->matches(QKeySequence::Paste)) {
        paste_from_clipboard(c);
    } else if (e->matches(QKeySequence::Undo)) {
        c.undo();
    } else if (e->matches(QKeySequence::Redo)) {
        c.redo();
    } else if (key == Qt::Key_Tab) {
        c.do_tab(mods.testFlag(Qt::ShiftModifier), false, false);
    } else if (key == Qt::Key_Backtab) {
        c.do_tab(true, false, false);
    } else if (key == Qt::Key_Backspace) {
        do_backspace(c);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        do_return(c);
    } else if (key == Qt::Key_Insert) {
        if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
            c.overwrite = !c.overwrite;
        }
    } else if (key == Qt::Key_Delete) {
        c.do_delete(false, false, false);
    } else if (const char32_t cp = printable_code_point(*e);
               cp != 0 && !(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
        c.do_char(static_cast<char_type>(cp));
    } else {
        return process_selection_key_event(c, e, suggested);
    }
    return true;
}

} // namespace impl
} // namespace tmvc::qt
