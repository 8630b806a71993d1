#pragma once

// The editor's text widget over a text model. Include this header only where
// the class template is instantiated; elsewhere use the instance's own header.

#include "tmvc/position.hpp"
#include "tmvc/qt/block_columns.hpp"
#include "tmvc/qt/block_wrap_layout.hpp"
#include "tmvc/qt/chars.hpp"
#include "tmvc/qt/key_events.hpp"
#include "tmvc/selection_controller.hpp"

#include <boost/signals2/connection.hpp>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QList>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextLine>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tmvc::qt::impl {

/// User data of the block whose layout the text widget keeps cached: clears
/// the widget's flag when the block goes, taking its layout with it.
class cached_layout_mark : public QTextBlockUserData {
public:
    explicit cached_layout_mark(std::shared_ptr<bool> alive) : alive_(std::move(alive)) { *alive_ = true; }
    ~cached_layout_mark() override { *alive_ = false; }

    cached_layout_mark(const cached_layout_mark&) = delete;
    cached_layout_mark& operator=(const cached_layout_mark&) = delete;

private:
    std::shared_ptr<bool> alive_;
};

/// A copy of the view's cursor with its anchor at `anchor` and its position at
/// `pos`, both placed absolutely from the model's lines.
template <class View>
QTextCursor get_qt_cursor_for_selection(const View& view, const position& anchor, const position& pos)
{
    // Each move measures the cursor's x in its line: one move for an empty selection.
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(view.qt_position(anchor));
    if (pos != anchor) {
        cursor.setPosition(view.qt_position(pos), QTextCursor::KeepAnchor);
    }
    return cursor;
}

} // namespace tmvc::qt::impl

namespace tmvc::qt::native {

/// Holds the edit controller of a text view (not owned).
template <class Controller>
class text_model_impl_controller_base {
public:
    explicit text_model_impl_controller_base(Controller& c) : controller(&c) {}

protected:
    Controller* controller;
};

/// Holds the selection model of a text view (not owned).
template <class SelectionModel>
class text_model_impl_selection_model_base {
public:
    explicit text_model_impl_selection_model_base(SelectionModel& s) : selection_model(&s) {}

protected:
    SelectionModel* selection_model;
};

/// A Qt text widget (`Widget`: QPlainTextEdit, or QTextEdit) that shows a text
/// model and never decides a change of its text by itself.
///
/// Invariant: the widget's document holds the model's text, one block per model
/// line, each character as `impl::put_utf16` writes it; its cursor equals the
/// selection model's anchor and caret. Model changes are copied in as they
/// happen, touching only the changed range; keys, mouse, input method, paste and
/// drops become calls of the edit controller, whose changes come back through
/// the model's signals. The widget's own undo stack is off and it accepts plain
/// text only.
///
/// Positions are mapped absolutely (the block by number, the offset in it
/// through `impl::block_columns`), so the cost of a change follows the change,
/// not the document's length nor its line's. The widget's own cursor x is never
/// measured for the temporary cursors that copy a change in, so a change costs
/// the widget one layout of its block, as an edit of its own would. The
/// caret's block keeps its layout data (shaping and character attributes)
/// between layouts and paints, so the caret's blinking, painting and x cost
/// the same on a line of a million characters as on a short one.
///
/// A QPlainTextEdit gets a document of its own, laid out by
/// `impl::block_wrap_layout`: in Qt's default wrap mode, a line holding a long
/// run without a line break opportunity wraps anywhere, the others at words,
/// so that laying a line out costs its length. Keep that document:
/// `setDocument` is not to be used on this widget.
///
/// The document's blocks are the widget's own: each block's user state holds
/// its count of two-unit characters (`impl::block_columns`), and the caret's
/// block carries the widget's user data. A syntax highlighter attached to the
/// document must set neither (`setCurrentBlockState`, `setCurrentBlockUserData`).
///
/// The model, selection model and controller must outlive the widget, or the
/// widget must be destroyed first; destruction disconnects it from them.
///
/// Not routed through the model (so not to be used on this widget): the
/// widget's slots that edit by themselves (`cut`, `clear`, `setPlainText`,
/// `insertPlainText`, `appendPlainText`, and the actions of
/// `createStandardContextMenu`, which are bound to them); `paste` and
/// `insertFromMimeData` are routed.
template <class Widget, class Model, class SelectionModel, class Controller>
class text_view_impl : public Widget,
                       public text_model_impl_controller_base<Controller>,
                       public text_model_impl_selection_model_base<SelectionModel> {
    using controller_base = text_model_impl_controller_base<Controller>;
    using selection_base = text_model_impl_selection_model_base<SelectionModel>;

public:
    /// No parent; call `init()` once right after construction.
    text_view_impl(Controller& controller, SelectionModel& selection, Model& text_model)
        : Widget(nullptr), controller_base(controller), selection_base(selection), model(&text_model)
    {
        if constexpr (std::is_base_of_v<QPlainTextEdit, Widget>) {
            // A document of its own (a Qt child), set up as the widget sets up its first one.
            auto* doc = new QTextDocument(this);
            auto* layout = new impl::block_wrap_layout(doc);
            layout->setPaintDevice(this->viewport());
            doc->setDocumentLayout(layout);
            doc->setDefaultFont(this->font());
            this->setDocument(doc);
            columns = impl::block_columns(*doc);
        }
    }

    ~text_view_impl() override
    {
        selection_connection.disconnect();
        erase_late_connection.disconnect();
        insert_late_connection.disconnect();
        replace_connection.disconnect();
        erase_connection.disconnect();
        insert_connection.disconnect();
    }

    text_view_impl(const text_view_impl&) = delete;
    text_view_impl& operator=(const text_view_impl&) = delete;

    /// Makes the widget editable with its own undo stack off, loads the whole
    /// model text and connects to the model and the selection model. The
    /// widget's cursor stays at the start until the selection next changes.
    void init()
    {
        this->setReadOnly(false);
        this->setUndoRedoEnabled(false);
        this->setPlainText(impl::range_to_qstring(*model, {{}, model->end_position()}));
        count_wide_characters();
        connect_model();
    }

    /// The weight of a slice of `init_step`: UTF-16 units plus `line_weight` per line.
    static constexpr std::size_t default_slice_weight = std::size_t{1} << 20;
    static constexpr std::size_t line_weight = 16;

    /// `init` in slices, for a text too large to copy in at once without
    /// freezing the window: each call copies in about `slice_weight` more of
    /// the text (see `line_weight`) and answers the share of the lines copied
    /// so far, a line read in part counting by its part; the call that copies
    /// the end finishes as `init` does, then shows the selection model's anchor
    /// and caret, and answers 1.
    ///
    /// A line longer than a slice is read over calls of its own and goes into
    /// the widget whole with its last piece: any change of a block lays the
    /// whole block out again, so a block taken in pieces would be laid out once
    /// per piece. Its one layout (Qt lays out a block in one go) is kept when
    /// the caret is on that line, as the caret's block keeps it afterwards.
    ///
    /// Until the end the widget is read-only and takes no input (keys, input
    /// method, mouse; pastes and drops as read-only), and takes nothing from
    /// the model: an edit of the model meanwhile starts the copy over. Call no
    /// other member before the end.
    double init_step(std::size_t slice_weight = default_slice_weight)
    {
        slice_weight = std::max<std::size_t>(slice_weight, 1);
        if (!filling) {
            filling = true;
            this->setReadOnly(true);
            this->setUndoRedoEnabled(false);
            restart_fill();
            // An edit now would not reach the widget: the copy starts over.
            const auto stale = [this](const range&) { fill_stale = true; };
            insert_connection = model->after_insert.connect(stale);
            erase_connection = model->after_erase.connect(stale);
            replace_connection = model->after_replace.connect(stale);
            QTextCursor keep = this->textCursor();
            keep.setKeepPositionOnInsert(true); // stays at the start while lines are appended
            this->setTextCursor(keep);
        }
        if (fill_stale) {
            restart_fill();
        }
        const std::size_t lines = model->line_count();
        const auto& first = model->line(filled_lines);
        std::size_t end = filled_lines + 1;
        QString text;
        if (fill_column > 0 || first.size() > slice_weight) {
            if (fill_column == 0) {
                fill_line.reserve(impl::utf16_length(first.data(), first.data() + first.size()) + 1);
            }
            const std::size_t to = std::min(first.size(), fill_column + slice_weight);
            impl::append_utf16(fill_line, first.data() + fill_column, first.data() + to);
            fill_column = to;
            if (to < first.size()) {
                const double part = static_cast<double>(to) / static_cast<double>(first.size());
                return (static_cast<double>(filled_lines) + part) / static_cast<double>(lines);
            }
            if (end < lines) {
                fill_line.append(QChar(u'\n'));
            }
            text = std::exchange(fill_line, QString());
            fill_column = 0;
            if (this->selection_model->pos().line == filled_lines) {
                cache_block_layout(this->document()->lastBlock()); // the block the line goes into
            }
        } else {
            // Whole lines, up to the next line longer than a slice.
            std::size_t weight = first.size() + line_weight;
            while (end < lines && weight < slice_weight && model->line(end).size() <= slice_weight) {
                weight += model->line(end).size() + line_weight;
                ++end;
            }
            // Each line with its break but the text's last, so that the next
            // slice goes into a block of its own and leaves this one's layout be.
            const position to = end < lines ? position{end, 0} : position{end - 1, model->line(end - 1).size()};
            text = impl::range_to_qstring(*model, {{filled_lines, 0}, to});
        }
        QTextCursor cursor(this->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        QTextBlock block = this->document()->findBlockByNumber(static_cast<int>(filled_lines));
        for (std::size_t l = filled_lines; l < end && block.isValid(); ++l, block = block.next()) {
            const auto& line = model->line(l);
            impl::block_columns::set_wide_count(
                block, impl::utf16_length(line.data(), line.data() + line.size()) - static_cast<int>(line.size()));
        }
        filled_lines = end;
        if (filled_lines < lines) {
            return static_cast<double>(filled_lines) / static_cast<double>(lines);
        }
        filling = false;
        columns.forget();
        QTextCursor kept = this->textCursor();
        kept.setKeepPositionOnInsert(false);
        this->setTextCursor(kept);
        this->setReadOnly(false);
        apply_selection();
        connect_model();
        return 1;
    }

private:
    /// Empties the widget for a copy from the first line.
    void restart_fill()
    {
        fill_stale = false;
        filled_lines = 0;
        fill_column = 0;
        fill_line = QString();
        this->document()->clear();
    }

    void connect_model()
    {
        insert_connection = model->after_insert.connect([this](const range& r) { on_inserted(r); });
        erase_connection = model->after_erase.connect([this](const range& r) { on_erased(r); });
        replace_connection = model->after_replace.connect([this](const range& r) { on_replaced(r); });
        // After the selection model's own late handlers: an edit that leaves the
        // selection where it was emits no `changed`, yet may have moved the
        // widget's cursor (an insertion at an anchor after the caret).
        insert_late_connection = model->after_insert_late.connect([this](const range&) { settle_cursor(); });
        erase_late_connection = model->after_erase_late.connect([this](const range&) { settle_cursor(); });
        selection_connection = this->selection_model->changed.connect([this] {
            cursor_moved = false;
            apply_selection();
        });
        QObject::connect(this, &Widget::cursorPositionChanged, this, [this] { cache_caret_block_layout(); });
        cache_caret_block_layout();
        update_page_lines();
    }

public:

    /// The widget's document position of a model position (clamped to the text).
    [[nodiscard]] int qt_position(const position& p) const
    {
        const QTextDocument* doc = this->document();
        const std::size_t lines = std::min<std::size_t>(model->line_count(), static_cast<std::size_t>(doc->blockCount()));
        const std::size_t line = std::min(p.line, lines - 1);
        const QTextBlock block = doc->findBlockByNumber(static_cast<int>(line));
        return block.position() + columns.offset(block, p.column);
    }

    /// The model position of a widget document position; never past a line's end.
    [[nodiscard]] position model_position(int qt_pos) const
    {
        const QTextBlock block = this->document()->findBlock(qt_pos);
        if (!block.isValid()) {
            return model->end_position();
        }
        const std::size_t line = std::min<std::size_t>(static_cast<std::size_t>(block.blockNumber()), model->line_count() - 1);
        return {line, std::min(columns.column(block, qt_pos - block.position()), model->line(line).size())};
    }

    /// The model position nearest to a point of the viewport.
    [[nodiscard]] position model_position_at(const QPoint& viewport_point) const
    {
        return model_position(this->cursorForPosition(viewport_point).position());
    }

    /// Scrolls the caret into view as `ensureCursorVisible` does, unless the
    /// caret's visual line is already inside the viewport: the text wraps, so
    /// only its line matters, and finding the line measures no text.
    void ensure_caret_visible()
    {
        if (!caret_line_visible()) {
            this->ensureCursorVisible();
        }
    }

    [[nodiscard]] Model& text_model() const { return *model; }
    [[nodiscard]] SelectionModel& selection() const { return *this->selection_model; }
    [[nodiscard]] Controller& edit_controller() const { return *this->controller; }

    // Suggested positions of the vertical and line moves on the widget's visual
    // (wrapped) lines; empty when the widget does not wrap.

    /// One visual line up or down, at the x remembered since the first of a run of vertical moves.
    [[nodiscard]] std::optional<position> suggested_up_down_pos(bool up) const
    {
        if (!wraps() || on_outer_visual_line(up)) {
            return std::nullopt; // the controller's own move: nothing past the text's edge
        }
        const QRect r = this->cursorRect();
        const int ls = line_spacing();
        const int y = (r.top() + r.bottom()) / 2 + (up ? -ls : ls);
        return model_position_at({remembered_or_current_x(r), y});
    }

    /// One page up or down: the viewport's height less one line, at least one line.
    [[nodiscard]] std::optional<position> suggested_page_up_down_pos(bool up) const
    {
        if (!wraps()) {
            return std::nullopt;
        }
        const QRect r = this->cursorRect();
        const int ls = line_spacing();
        const int d = std::max(this->viewport()->height() - ls, ls);
        const int y = (r.top() + r.bottom()) / 2 + (up ? -d : d);
        return model_position_at({remembered_or_current_x(r), y});
    }

    /// The start or end of the caret's visual line.
    [[nodiscard]] std::optional<position> suggested_left_right_pos(bool start) const
    {
        if (!wraps()) {
            return std::nullopt;
        }
        QTextCursor c = this->textCursor();
        c.clearSelection();
        c.movePosition(start ? QTextCursor::StartOfLine : QTextCursor::EndOfLine);
        return model_position(c.position());
    }

protected:
    /// A right press in the margins around the viewport (`setViewportMargins`)
    /// reaches the widget itself, whose scroll area drops the context-menu
    /// request it brings: the request goes to the viewport instead, as one
    /// over the text would, its position in the viewport's coordinates.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ContextMenu) {
            auto* request = static_cast<QContextMenuEvent*>(e);
            // One the viewport left unhandled comes here too, from inside its geometry.
            if (request->reason() == QContextMenuEvent::Mouse &&
                !this->viewport()->geometry().contains(request->pos())) {
                QContextMenuEvent mapped(request->reason(), this->viewport()->mapFrom(this, request->pos()),
                                         request->globalPos(), request->modifiers());
                const bool handled = this->viewportEvent(&mapped);
                e->setAccepted(mapped.isAccepted());
                return handled;
            }
        }
        return Widget::event(e);
    }

    // While `init_step` fills the widget it takes no input at all: its text is
    // not yet the model's, so neither positions nor edits can go through it.

    void mousePressEvent(QMouseEvent* e) override
    {
        if (filling) {
            e->ignore();
            return;
        }
        remembered_x_valid = false;
        if (e->button() == Qt::MiddleButton) {
            e->accept(); // the selection clipboard is pasted on release
            return;
        }
        if (e->button() != Qt::LeftButton) {
            Widget::mousePressEvent(e);
            return;
        }
        Controller& c = *this->controller;
        c.mouse_selecting = true;
        impl::set_caret(c, model_position_at(e->position().toPoint()), false);
        e->accept();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (filling) {
            e->ignore();
            return;
        }
        if (!e->buttons().testFlag(Qt::LeftButton)) {
            Widget::mouseMoveEvent(e);
            return;
        }
        Controller& c = *this->controller;
        if (c.mouse_selecting) {
            impl::set_caret(c, model_position_at(e->position().toPoint()), true);
        }
        e->accept();
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (filling) {
            e->ignore();
            return;
        }
        if (e->button() == Qt::MiddleButton) {
            paste_selection_clipboard(e->position().toPoint());
            e->accept();
            return;
        }
        if (e->button() != Qt::LeftButton) {
            Widget::mouseReleaseEvent(e);
            return;
        }
        this->controller->mouse_selecting = false;
        e->accept();
    }

    /// Selects the run of like characters (alphanumeric, blank, other) under the pointer.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (filling) {
            e->ignore();
            return;
        }
        remembered_x_valid = false;
        if (e->button() != Qt::LeftButton) {
            if (e->button() != Qt::MiddleButton) {
                Widget::mousePressEvent(e);
            }
            return;
        }
        Controller& c = *this->controller;
        c.mouse_selecting = true;
        const position p = model_position_at(e->position().toPoint());
        const auto& line = model->line(p.line);
        const std::size_t len = line.size();
        if (p.column >= len) {
            impl::set_caret(c, p, false);
            e->accept();
            return;
        }
        const auto kind = [](auto ch) { return tmvc::impl::is_alnum(ch) ? 0 : tmvc::impl::is_space(ch) ? 1 : 2; };
        const int k = kind(line[p.column]);
        std::size_t start = p.column;
        while (start > 0 && kind(line[start - 1]) == k) {
            --start;
        }
        std::size_t end = p.column;
        while (end < len && kind(line[end]) == k) {
            ++end;
        }
        c.select_text_impl({p.line, start}, {p.line, start});
        c.remembered_column = 0;
        c.select_text_impl({p.line, start}, {p.line, end});
        c.remembered_column = 0;
        e->accept();
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        qCDebug(key_log) << "key:" << e->key() << "modifiers:" << e->modifiers();
        if (filling) {
            e->ignore();
            return;
        }
        std::optional<position> suggested;
        const auto either = [e](QKeySequence::StandardKey move, QKeySequence::StandardKey select) {
            return e->matches(move) || e->matches(select);
        };
        if (either(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine)) {
            suggested = suggested_up_down_pos(true);
        } else if (either(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine)) {
            suggested = suggested_up_down_pos(false);
        } else if (either(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage)) {
            suggested = suggested_page_up_down_pos(true);
        } else if (either(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage)) {
            suggested = suggested_page_up_down_pos(false);
        } else if (either(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine)) {
            suggested = suggested_left_right_pos(true);
        } else if (either(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine)) {
            suggested = suggested_left_right_pos(false);
        } else {
            remembered_x_valid = false;
        }
        if (impl::process_edit_key_event(*this->controller, e, suggested)) {
            e->accept();
        } else {
            e->ignore();
        }
    }

    /// A commit (with its replacement range, if any) becomes one edit of the
    /// model. A pre-edit is only displayed; over a selection it first deletes
    /// the selection through the controller.
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        if (filling) {
            e->ignore();
            return;
        }
        remembered_x_valid = false;
        Controller& c = *this->controller;
        if (e->commitString().isEmpty() && e->replacementLength() == 0) {
            if (!e->preeditString().isEmpty()) {
                c.delete_chars(c.selected_range());
            }
            show_preedit(e->preeditString(), e->attributes());
            e->accept();
            return;
        }
        range target = c.selected_range();
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            const position caret = c.selection->pos();
            const QTextBlock block = this->document()->findBlockByNumber(static_cast<int>(caret.line));
            const int line_units = std::max(block.length() - 1, 0);
            const int from = std::clamp(columns.offset(block, caret.column) + e->replacementStart(), 0, line_units);
            const int to = std::clamp(from + e->replacementLength(), from, line_units);
            target = {{caret.line, columns.column(block, from)}, {caret.line, columns.column(block, to)}};
        }
        show_preedit({}, {});
        c.select_text_impl(target.start, target.end);
        c.remembered_column = 0;
        const std::wstring chars = impl::qstring_to_chars(e->commitString());
        if (chars.empty()) {
            c.delete_chars(c.selected_range());
        } else {
            c.insert_chars(typename Controller::string_type(chars.begin(), chars.end()));
        }
        e->accept();
    }

    [[nodiscard]] bool canInsertFromMimeData(const QMimeData* source) const override
    {
        return source != nullptr && source->hasText();
    }

    /// Paste: the source's plain text replaces the model's selection.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (source == nullptr || !source->hasText() || this->isReadOnly()) {
            return;
        }
        insert_text(impl::qstring_to_chars(source->text()));
    }

    /// A drop inserts its plain text at the drop point through the controller;
    /// anything else is refused.
    void dropEvent(QDropEvent* e) override
    {
        QDragLeaveEvent leave;
        Widget::dragLeaveEvent(&leave); // ends the drop-position feedback
        const QMimeData* source = e->mimeData();
        if (source == nullptr || !source->hasText() || this->isReadOnly()) {
            e->ignore();
            return;
        }
        insert_text_at(e->position().toPoint(), impl::qstring_to_chars(source->text()));
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }

    void resizeEvent(QResizeEvent* e) override
    {
        Widget::resizeEvent(e);
        update_page_lines();
    }

private:
    [[nodiscard]] bool wraps() const { return this->lineWrapMode() != Widget::NoWrap; }

    [[nodiscard]] bool caret_line_visible() const
    {
        const QTextCursor cursor = this->textCursor();
        const QTextBlock block = cursor.block();
        if (!wraps() || !block.isVisible()) {
            return false;
        }
        const QRectF geometry = this->blockBoundingGeometry(block).translated(this->contentOffset());
        const QTextLayout* layout = block.layout();
        const int lines = layout == nullptr ? 0 : layout->lineCount();
        if (lines == 0) {
            return false;
        }
        // The last visual line starting at or before the caret, by the lines' starts alone.
        const int pos = cursor.positionInBlock();
        int low = 0;
        int high = lines - 1;
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (layout->lineAt(mid).textStart() <= pos) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        const QRectF line = layout->lineAt(low).rect().translated(geometry.topLeft());
        return line.top() >= 0 && line.bottom() <= this->viewport()->height();
    }

    [[nodiscard]] int line_spacing() const { return QFontMetrics(this->font()).lineSpacing(); }

    /// True when the caret is on the first visual line of the text (`first`) or on its last.
    [[nodiscard]] bool on_outer_visual_line(bool first) const
    {
        const QTextCursor cursor = this->textCursor();
        const QTextBlock block = cursor.block();
        if (first ? block.previous().isValid() : block.next().isValid()) {
            return false;
        }
        const QTextLayout* layout = block.layout();
        if (layout == nullptr || layout->lineCount() == 0) {
            return true;
        }
        const QTextLine line = layout->lineForTextPosition(cursor.positionInBlock());
        return !line.isValid() || line.lineNumber() == (first ? 0 : layout->lineCount() - 1);
    }

    int remembered_or_current_x(const QRect& r) const
    {
        if (!remembered_x_valid) {
            remembered_x = (r.left() + r.right()) / 2;
            remembered_x_valid = true;
        }
        return remembered_x;
    }

    void update_page_lines()
    {
        const int ls = std::max(line_spacing(), 1);
        const int d = std::max(this->viewport()->height() - ls, ls);
        this->controller->page_lines = static_cast<std::size_t>(std::max(d / ls, 1));
    }

    void insert_text(const std::wstring& chars)
    {
        if (!chars.empty()) {
            this->controller->insert_chars(typename Controller::string_type(chars.begin(), chars.end()));
        }
    }

    void insert_text_at(const QPoint& viewport_point, const std::wstring& chars)
    {
        Controller& c = *this->controller;
        impl::set_caret(c, model_position_at(viewport_point), false);
        insert_text(chars);
    }

    void paste_selection_clipboard(const QPoint& viewport_point)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (this->isReadOnly() || !clipboard->supportsSelection()) {
            return;
        }
        const QString text = clipboard->text(QClipboard::Selection);
        if (!text.isEmpty()) {
            insert_text_at(viewport_point, impl::qstring_to_chars(text));
        }
    }

    // Shows or clears the pre-edit text in the caret's block without touching
    // the document: the widget gets only a pre-edit event, never with a selection
    // of its own to remove, and without attributes that would move its cursor.
    void show_preedit(const QString& preedit, const QList<QInputMethodEvent::Attribute>& attributes)
    {
        const QTextCursor cursor = this->textCursor();
        QTextLayout* layout = cursor.block().layout();
        if (cursor.hasSelection()) {
            if (layout != nullptr && !layout->preeditAreaText().isEmpty()) {
                layout->setPreeditArea(-1, QString());
                this->viewport()->update();
            }
            return;
        }
        if (preedit.isEmpty() && (layout == nullptr || layout->preeditAreaText().isEmpty())) {
            return;
        }
        QList<QInputMethodEvent::Attribute> kept;
        for (const auto& a : attributes) {
            if (a.type != QInputMethodEvent::Selection) {
                kept.append(a);
            }
        }
        QInputMethodEvent shown(preedit, kept);
        Widget::inputMethodEvent(&shown);
    }

    // Model to widget. Each runs inside the model's first notification stage,
    // before the selection model follows the change, so the widget still holds
    // the old text: the span's ends are mapped in the widget's blocks, whose
    // counts of two-unit characters then follow the change. The temporary
    // cursors move inside an edit block, where Qt skips measuring their x.

    /// Counts the two-unit characters of every line (after the whole text was replaced).
    void count_wide_characters()
    {
        columns.forget();
        std::size_t l = 0;
        for (QTextBlock block = this->document()->begin(); block.isValid() && l < model->line_count();
             block = block.next(), ++l) {
            const auto& line = model->line(l);
            impl::block_columns::set_wide_count(block,
                                                impl::utf16_length(line.data(), line.data() + line.size()) -
                                                    static_cast<int>(line.size()));
        }
    }

    /// Sets the counts of blocks `first`... from `counts` (one per line of a
    /// change's text); `before` and `after` are the counts of the characters
    /// kept before and after the change on its first and last line.
    void set_wide_counts(std::size_t first, const std::vector<int>& counts, int before, int after) const
    {
        QTextBlock block = this->document()->findBlockByNumber(static_cast<int>(first));
        for (std::size_t i = 0; i < counts.size() && block.isValid(); ++i, block = block.next()) {
            impl::block_columns::set_wide_count(block, counts[i] + (i == 0 ? before : 0) +
                                                           (i + 1 == counts.size() ? after : 0));
        }
    }

    void on_inserted(const range& r)
    {
        const std::pair before{this->textCursor().anchor(), this->textCursor().position()};
        const QTextBlock block = this->document()->findBlockByNumber(static_cast<int>(r.start.line));
        const int wide = impl::block_columns::wide_count(block);
        const int at = columns.offset(block, r.start.column);
        const int wide_before = at - static_cast<int>(r.start.column);
        const QString text = impl::range_to_qstring(*model, r);
        QTextCursor cursor(this->document());
        cursor.beginEditBlock();
        cursor.setPosition(block.position() + at);
        cursor.insertText(text);
        cursor.endEditBlock();
        std::vector<int> counts;
        impl::count_wide_per_line(text, counts);
        set_wide_counts(r.start.line, counts, wide_before, wide - wide_before);
        const int last_start = static_cast<int>(text.lastIndexOf(u'\n') + 1);
        const int end_offset = static_cast<int>(text.size()) - last_start + (last_start == 0 ? at : 0);
        columns.remember(static_cast<int>(r.end.line), r.end.column, end_offset);
        note_cursor_move(before);
    }

    /// Where a model range lies in the widget, with the counts of two-unit
    /// characters kept before it on its first line and after it on its last.
    struct widget_span {
        QTextBlock first;
        QTextBlock last;
        int from = 0; ///< UTF-16 offset of the start in `first`
        int to = 0;   ///< UTF-16 offset of the end in `last`
        int wide_before = 0;
        int wide_after = 0;
    };

    [[nodiscard]] widget_span span_of(const range& r) const
    {
        widget_span span;
        span.first = this->document()->findBlockByNumber(static_cast<int>(r.start.line));
        span.last = r.end.line == r.start.line ? span.first
                                               : this->document()->findBlockByNumber(static_cast<int>(r.end.line));
        span.from = columns.offset(span.first, r.start.column);
        span.to = columns.offset(span.last, r.end.column);
        span.wide_before = span.from - static_cast<int>(r.start.column);
        span.wide_after = impl::block_columns::wide_count(span.last) - (span.to - static_cast<int>(r.end.column));
        return span;
    }

    void on_erased(const range& r)
    {
        const std::pair before{this->textCursor().anchor(), this->textCursor().position()};
        const widget_span span = span_of(r);
        QTextCursor cursor(this->document());
        cursor.beginEditBlock();
        cursor.setPosition(span.first.position() + span.from);
        cursor.setPosition(span.last.position() + span.to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        set_wide_counts(r.start.line, {0}, span.wide_before, span.wide_after);
        columns.remember(static_cast<int>(r.start.line), r.start.column, span.from);
        note_cursor_move(before);
    }

    // The widget's cursor goes back to where it was, in model columns: the
    // replaced characters may take more or fewer UTF-16 units than before.
    void on_replaced(const range& r)
    {
        const position anchor = column_in_block(this->textCursor().anchor());
        const position pos = column_in_block(this->textCursor().position());
        const widget_span span = span_of(r);
        const QString text = impl::range_to_qstring(*model, r);
        QTextCursor cursor(this->document());
        cursor.beginEditBlock();
        cursor.setPosition(span.first.position() + span.from);
        cursor.setPosition(span.last.position() + span.to, QTextCursor::KeepAnchor);
        cursor.insertText(text);
        std::vector<int> counts;
        impl::count_wide_per_line(text, counts);
        set_wide_counts(r.start.line, counts, span.wide_before, span.wide_after);
        columns.remember(static_cast<int>(r.start.line), r.start.column, span.from);
        QTextCursor restored = this->textCursor();
        restored.setPosition(qt_position(anchor));
        restored.setPosition(qt_position(pos), QTextCursor::KeepAnchor);
        cursor.endEditBlock();
        this->setTextCursor(restored);
    }

    /// (block number, column in its block) of a widget position.
    [[nodiscard]] position column_in_block(int qt_pos) const
    {
        const QTextBlock block = this->document()->findBlock(qt_pos);
        return {static_cast<std::size_t>(std::max(block.blockNumber(), 0)),
                columns.column(block, qt_pos - block.position())};
    }

    // Takes plain numbers: a copy of a QTextCursor shares its data, so it
    // moves along with the edit.
    void note_cursor_move(const std::pair<int, int>& before)
    {
        const QTextCursor after = this->textCursor();
        cursor_moved |= after.anchor() != before.first || after.position() != before.second;
    }

    /// Once the selection model has followed an edit: when the edit moved the
    /// widget's cursor but not the selection, the cursor goes back to the selection.
    void settle_cursor()
    {
        if (std::exchange(cursor_moved, false)) {
            apply_selection();
        }
    }

    /// Sets the widget's cursor to the selection model's anchor and caret, unless it is there already.
    void apply_selection()
    {
        const int anchor = qt_position(this->selection_model->anchor());
        const int pos = qt_position(this->selection_model->pos());
        const QTextCursor current = this->textCursor();
        if (current.anchor() == anchor && current.position() == pos) {
            return;
        }
        // Each move measures the cursor's x in its line: no more moves than needed.
        QTextCursor cursor = current;
        if (anchor == pos) {
            cursor.setPosition(pos);
        } else {
            if (cursor.anchor() != anchor) {
                cursor.setPosition(anchor);
            }
            cursor.setPosition(pos, QTextCursor::KeepAnchor);
        }
        this->setTextCursor(cursor);
    }

    /// Qt drops a block's layout data after each layout and each draw unless
    /// its layout caches; the caret's x is then measured from character
    /// attributes computed afresh over the whole block, at every blink and
    /// caret paint. Only the caret's block caches (or, while filling, the block
    /// about to take the caret's line), so the memory kept is one block's.
    void cache_caret_block_layout() { cache_block_layout(this->textCursor().block()); }

    void cache_block_layout(QTextBlock block)
    {
        QTextLayout* layout = block.layout();
        if (layout == nullptr || layout->cacheEnabled()) {
            return;
        }
        if (*cached_block_alive) {
            cached_block.layout()->setCacheEnabled(false);
            cached_block.setUserData(nullptr); // its mark clears the flag
        }
        cached_block_alive = std::make_shared<bool>(false);
        block.setUserData(new impl::cached_layout_mark(cached_block_alive));
        layout->setCacheEnabled(true);
        cached_block = block;
    }

    Model* model;
    impl::block_columns columns{*this->document()};
    /// The block whose layout caches, while `*cached_block_alive`.
    QTextBlock cached_block;
    std::shared_ptr<bool> cached_block_alive = std::make_shared<bool>(false);
    mutable int remembered_x = 0;
    mutable bool remembered_x_valid = false;
    /// An edit moved the widget's cursor and no selection change has set it since.
    bool cursor_moved = false;
    /// `init_step` has begun and not finished; lines copied in so far; the
    /// line after them read up to `fill_column` into `fill_line`.
    bool filling = false;
    bool fill_stale = false;
    std::size_t filled_lines = 0;
    std::size_t fill_column = 0;
    QString fill_line;
    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection replace_connection;
    boost::signals2::scoped_connection insert_late_connection;
    boost::signals2::scoped_connection erase_late_connection;
    boost::signals2::scoped_connection selection_connection;
};

} // namespace tmvc::qt::native
