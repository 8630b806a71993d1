#pragma once

#include "penwise/core/process_memory.hpp"
#include "penwise/ui/docs/editor_memory.hpp"
#include "penwise/ui/document_widget.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QEvent;
class QTimer;

namespace penwise {
class ai_text_document;
}

namespace penwise::text {
class text_document;
class text_popup;
} // namespace penwise::text

namespace penwise::ui {

class font_model;
class text_actions_actions;
class text_popup_widget;

/// The editor page of a text document with an assistant: the text widget as a
/// column 800 pixels wide centred in the page, the assistant's popups over
/// their text with coloured highlights, key bindings for the text actions that
/// have a shortcut, and the editor's context menu.
///
/// The assistant is looked up through the document at each use (a new chat
/// replaces it). The popup widgets are children of the text widget rather than
/// of its viewport, so that one over the topmost line can use the column's top
/// margin; they follow scrolling and hide while their line is out of view.
/// Highlights and popup positions are updated on a later turn,
/// once the text widget has taken the change; a posted update of a page that is
/// gone does nothing. The margins are set only when they change.
class text_document_view : public document_widget {
public:
    static constexpr int content_width = 800;

    /// After each slice of the text copied into the text widget while it is
    /// not yet whole, with the share done; 1 once it shows the whole text.
    boost::signals2::signal<void(double)> fill_progressed;
    /// Copying the text into the text widget failed (the reason, e.g. "not enough memory"),
    /// or was refused on a later turn because the text would not fit in the memory left.
    boost::signals2::signal<void(const std::wstring&)> fill_failed;

    /// `commands` may be null: then no shortcuts and no text-action rows.
    text_document_view(ai_text_document& doc, text_actions_actions* commands, font_model& fonts);
    ~text_document_view() override;

    /// The text widget (a QPlainTextEdit over the document's model).
    [[nodiscard]] QWidget* text_widget() const;
    /// The text widget does not show the whole text yet: a large text is
    /// copied in slice by slice on later turns of the event loop. Until then
    /// the widget takes no input, and neither the context menu nor the
    /// text-action shortcuts act (nor, through the text document's
    /// `editor_filling`, the edit commands and the text actions); then it shows
    /// the model's caret and selection. A text that would not fit in the memory
    /// the process has left is not copied at all: `fill_failed` reports it on a
    /// later turn, and the page stays filling and empty.
    [[nodiscard]] bool filling() const { return fill_timer_ != nullptr; }
    /// The size of the text when the page was made.
    [[nodiscard]] const text_extent& extent() const { return extent_; }
    /// The popup widgets shown now, by popup.
    [[nodiscard]] const std::map<text::text_popup*, text_popup_widget*>& popup_widgets() const { return popups_; }
    [[nodiscard]] const std::vector<QAction*>& shortcut_actions() const { return shortcut_actions_; }
    /// The margins around the text column: left, top and right; bottom is 0
    /// (the last line scrolls up to the top through the scroll range).
    [[nodiscard]] QMargins content_margins() const;
    /// Viewport height less one line: how far the last line can scroll up.
    [[nodiscard]] int bottom_margin() const;
    /// The left, right and top margins for a text area `width` pixels wide.
    static QMargins margins_for_width(int width);
    /// Where a popup widget of `size` goes over the line its range begins on,
    /// `line` (the caret rectangle at the range's start), in the coordinates of
    /// `area`, the part of the editor a popup may cover, which includes the
    /// column's top margin above `text`, the part showing the text: 5 pixels
    /// above the line from its first character, below the line when there is
    /// no room above, kept inside `area`. None while the line is out of view.
    static std::optional<QPoint> popup_position(const QRect& line, const QSize& size, const QRect& area,
                                                const QRect& text);
    /// Where a popup that wants the place `wanted` goes so that it covers none
    /// of the popups placed before it (`taken`): moved right past a popup it
    /// would cover while `area` has room there, else above that popup, else below it.
    static QPoint popup_clear_of(const QRect& wanted, const std::vector<QRect>& taken, const QRect& area);
    /// The highlights of the popups, in the document's order.
    [[nodiscard]] QList<QTextEdit::ExtraSelection> build_extra_selections() const;
    /// Builds and shows the context menu at the pointer; returns it (it
    /// deletes itself when closed). None while `filling`.
    QWidget* show_context_menu();
    /// Gives `input` (key presses and input-method commits typed before the
    /// page was there) to the text widget in order, through its own handling,
    /// as if typed now; what it does not use travels on to its parents. A run
    /// of them lays out the lines it changed once, after the run, not once a
    /// key: a run ends before a key that moves by the widget's visual lines
    /// (up, down, a page, the visual line's start or end), which needs them
    /// laid out. Stops when the page goes meanwhile.
    void type(const std::vector<std::unique_ptr<QEvent>>& input);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class view_impl;

    text::text_document& model() const;
    void on_popup_added(text::text_popup* popup);
    void on_popup_removed(text::text_popup* popup);
    void on_popup_changed(text::text_popup* popup);
    void on_error(const std::wstring& message);
    void on_font_changed();
    void rebuild_shortcut_actions();
    void update_content_margins();
    /// Places the widget over its line clear of the popups in `taken`, and adds its place there.
    void update_popup_widget_pos(text::text_popup* popup, text_popup_widget* widget, std::vector<QRect>& taken);
    void update_all_popup_positions();
    void update_extra_selections();
    /// Rebuilds highlights and popup positions on a later turn (once per turn).
    void post_update();
    void extend_scroll_range();
    /// Copies the next slice of the text into the text widget.
    void fill_step();
    void stop_filling();
    /// Starts a run of edits whose layout waits for its end, unless one is open.
    void begin_edit_run();
    /// Ends the run open, laying out what it changed.
    void end_edit_run();

    ai_text_document& document_;
    text_actions_actions* commands_;
    font_model& fonts_;
    view_impl* view_ = nullptr;
    QTimer* fill_timer_ = nullptr;
    text_extent extent_;
    /// The text would not fit: nothing is copied, and the fill fails on the next turn.
    bool fill_refused_ = false;
    /// What the text widget is still to take while it takes the text in, by
    /// its estimate: other pages and loads weigh the room less that.
    memory_claim fill_claim_;
    std::map<text::text_popup*, text_popup_widget*> popups_;
    std::vector<QAction*> shortcut_actions_;
    bool update_posted_ = false;
    bool extending_ = false;
    /// Holds an edit block of the text widget's document open while `type` runs edits.
    QTextCursor edit_run_;
    boost::signals2::scoped_connection popup_added_connection_;
    boost::signals2::scoped_connection popup_removed_connection_;
    boost::signals2::scoped_connection popup_changed_connection_;
    boost::signals2::scoped_connection error_connection_;
    boost::signals2::scoped_connection font_connection_;
    boost::signals2::scoped_connection actions_connection_;
};

} // namespace penwise::ui
