#pragma once

#include "penwise/text/text_extent.hpp"
#include "penwise/text/text_popup.hpp"
#include "tmvc/modification.hpp"
#include "tmvc/selection_model.hpp"
#include "tmvc/single_edit_controller.hpp"
#include "tmvc/text_model.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace penwise::text {

/// How far the editor showing a text has taken it in.
enum class editor_fill {
    whole,   ///< it holds the whole text (or no editor shows it)
    filling, ///< it still takes the text in, over several turns of the event loop
    failed,  ///< taking the text in failed: it never shows the text
};

using selection_model = tmvc::simple_single_selection_model<text_model>;
using modification_history = tmvc::modification_history<wchar_t>;
using edit_controller = tmvc::single_edit_controller<text_model>;

/// The editable text of one open document: model, selection, undo history,
/// editor controller, and the popups that mark ranges of the text.
///
/// Popups follow every insertion and erasure in the model's first notification
/// stage, before the selection moves: popups an edit destroys are announced by
/// `popup_removed` and deleted, those at or after the edit are moved and
/// announced by `popup_changed`. The document is modified exactly when the
/// history's change counter is not 0; a change the history does not track makes
/// it modified until the next `set_modified(false)`.
class text_document {
public:
    boost::signals2::signal<void(text_popup*)> popup_added;
    /// The popup has left the list and is still alive during the signal.
    boost::signals2::signal<void(text_popup*)> popup_removed;
    /// The popup's range moved with an edit.
    boost::signals2::signal<void(text_popup*)> popup_changed;
    boost::signals2::signal<void(const std::wstring&)> error_occurred;
    /// The modified state flipped; the argument is the new state.
    boost::signals2::signal<void(bool)> modified_changed;
    /// `editor_fill_state` changed; the argument is the new state.
    boost::signals2::signal<void(editor_fill)> editor_fill_changed;

    text_model model;
    selection_model selection;
    modification_history history;
    edit_controller controller;
    std::list<std::unique_ptr<text_popup>> popups;

    text_document();
    /// A document whose model keeps its lines in `memory` (a large text's own memory).
    explicit text_document(std::unique_ptr<tmvc::line_memory> memory);
    text_document(const text_document&) = delete;
    text_document& operator=(const text_document&) = delete;
    ~text_document();

    /// The whole text, lines joined by '\n', without a trailing line break.
    [[nodiscard]] std::wstring plain_text() const;

    /// Replaces the whole text: removes every popup, loads the text (CR LF and
    /// a lone CR break lines as '\n' does) and puts the caret at (0,0). Nothing
    /// is recorded and the modified state is kept; undo entries, which no longer
    /// fit, are dropped.
    void set_plain_text(const std::wstring& text);
    /// `set_plain_text` with the text in pieces, so that it is never held whole
    /// besides the model: `next` puts the next piece into its argument and
    /// answers false when there is none. A CR LF pair must not be split
    /// between two pieces. Takes the text's `extent` on the way, each piece
    /// right after it went in.
    void set_plain_text_in_pieces(const std::function<bool(std::wstring&)>& next);

    /// The size of the text as a text widget holds it: the one taken by the
    /// last `set_plain_text_in_pieces` (or the empty text's, for a new
    /// document) while the text is unchanged since, else taken now by a walk
    /// over every line and kept until the next change.
    [[nodiscard]] const text_extent& extent() const;

    [[nodiscard]] bool is_modified() const;

    /// false marks the current text as clean; true does nothing.
    void set_modified(bool modified);

    [[nodiscard]] bool has_selection() const;

    /// How far the editor showing the text has taken it in (a large text goes
    /// in over several turns of the event loop). Set by that editor; `whole`
    /// without one.
    [[nodiscard]] editor_fill editor_fill_state() const { return editor_fill_now; }
    /// The editor does not hold the whole text: it still takes it in, or
    /// failed to. Until it holds it, no command edits or selects the text.
    [[nodiscard]] bool editor_filling() const { return editor_fill_now != editor_fill::whole; }
    /// Emits `editor_fill_changed` when the state changes.
    void set_editor_fill(editor_fill state);

    /// The selected range; valid only when `has_selection` is true.
    [[nodiscard]] tmvc::range selection_range() const;

    /// Appends the popup, then emits `popup_added`.
    void add_popup(std::unique_ptr<text_popup> popup);

    /// Unlinks a listed popup, emits `popup_removed` and hands it back; a
    /// pointer that is not listed gives an empty pointer and no signal.
    std::unique_ptr<text_popup> remove_popup(text_popup* popup);

    /// Popup upkeep for one insertion (`inserted` true) or erasure of `r`.
    void on_document_changed(const tmvc::range& r, bool inserted);

private:
    /// Removes the popups, empties the model and lets `fill` insert the new text, unrecorded.
    void replace_text(const std::function<void()>& fill);
    void on_model_after_inserted(const tmvc::range& r);
    void on_model_after_erased(const tmvc::range& r);

    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection modified_connection;
    boost::signals2::scoped_connection replace_connection;
    editor_fill editor_fill_now = editor_fill::whole;
    /// The text's extent while it is known (the empty text's at first); any change of the model forgets it.
    mutable std::optional<text_extent> known_extent = text_extent_builder().extent();
};

/// Turns every line end of `text` into L'\n': CR LF and a lone CR (old Mac
/// files) alike. Works in place.
void normalize_line_ends(std::wstring& text);

} // namespace penwise::text
