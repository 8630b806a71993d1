/*
 * Keeps a text model together with its selection, undo history and popups, and keeps the popups
 * and a cached text extent in step with changes. Model signals lead to `on_document_changed`,
 * which drops popups whose text was hit and shifts those behind the change. Whole-text loads run
 * through `replace_text`, which removes the popups, fills the model and then resets history and
 * selection. The cached extent is cleared by the model signals and computed again on demand.
 */
#include "penwise/text/text_document.hpp"

#include "tmvc/text_data.hpp"
#include "tmvc/utf16_units.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace penwise::text {

namespace {

/// `normalize_line_ends` of a piece of a text, answering whether the piece is
/// plain: each of its characters one UTF-16 unit, and '\n' its only line
/// break. One pass over a piece without CR: every character is looked at
/// rather than the first sought, and the flags are as wide as the characters,
/// so that the loop is vectorised.
bool normalize_piece(std::wstring& piece)
{
    std::uint32_t returns = 0;
    std::uint32_t not_plain = 0;
    for (const wchar_t c : piece) {
        const char32_t code = tmvc::impl::code_point(c);
        returns |= static_cast<std::uint32_t>(code == U'\r');
        not_plain |= static_cast<std::uint32_t>(tmvc::impl::is_wide(code)) |
                     static_cast<std::uint32_t>(tmvc::impl::is_line_break(c) && code != U'\n');
    }
    if (returns != 0) {
        normalize_line_ends(piece);
    }
    return not_plain == 0;
}

} // namespace

text_document::text_document() : text_document(nullptr) {}

// Inserts and erases go through handlers that also update the popups; a replace just drops the
// cached extent and leaves the popup ranges alone.
text_document::text_document(std::unique_ptr<tmvc::line_memory> memory)
    : model(std::move(memory)),
      selection(model),
      controller(selection, model, history),
      insert_connection(model.after_insert.connect([this](const tmvc::range& r) { on_model_after_inserted(r); })),
      erase_connection(model.after_erase.connect([this](const tmvc::range& r) { on_model_after_erased(r); })),
      modified_connection(history.modified_changed.connect([this] { modified_changed(is_modified()); })),
      replace_connection(model.after_replace.connect([this](const tmvc::range&) { known_extent.reset(); }))
{
}

// Disconnected first, so that nothing during the teardown calls back into this object. Clearing
// the list directly sends no `popup_removed`.
text_document::~text_document()
{
    insert_connection.disconnect();
    erase_connection.disconnect();
    modified_connection.disconnect();
    replace_connection.disconnect();
    popups.clear();
}

std::wstring text_document::plain_text() const
{
    return tmvc::characters_str(model, {{}, model.end_position()});
}

void text_document::set_plain_text(const std::wstring& text)
{
    replace_text([this, &text] {
        // A text without CR is inserted as it is; just the other case pays for a copy, which the
        // const parameter makes necessary.
        if (text.find(L'\r') == std::wstring::npos) {
            model.insert({}, text);
        } else {
            std::wstring lines = text;
            normalize_line_ends(lines);
            model.insert({}, lines);
        }
    });
}

void text_document::set_plain_text_in_pieces(const std::function<bool(std::wstring&)>& next)
{
    text_extent_builder extent;
    replace_text([this, &next, &extent] {
        std::wstring piece;
        while (next(piece)) {
            const bool plain = normalize_piece(piece);
            // Appends at the current end, so the pieces must arrive in text order.
            const tmvc::range appended = model.insert(model.end_position(), piece);
            if (plain) {
                extent.append_plain(piece); // read off the piece, which is still in the cache
            } else {
                extent.append(model, appended);
            }
        }
    });
    // Must come after `replace_text`: the clearing and each insert reset `known_extent` through
    // the model signals, and a value set earlier would be lost.
    known_extent = extent.extent();
}

const text_extent& text_document::extent() const
{
    if (!known_extent) {
        known_extent = text_extent_of(model);
    }
    return *known_extent;
}

void text_document::replace_text(const std::function<void()>& fill)
{
    // Goes through `remove_popup` rather than clearing the list, so `popup_removed` is sent for
    // each one. Taking the front afresh every time allows a slot to remove further popups.
    while (!popups.empty()) {
        remove_popup(popups.front().get());
    }
    {
        modification_history::tracked_edit scope(history);
        tmvc::clear(model);
        fill();
    }
    // Runs after the block above has closed the tracked edit. The selection is reset last, since
    // its old positions may not exist in the new text.
    history.drop_entries();
    selection.set_pos_and_anchor({}, {});
}

void normalize_line_ends(std::wstring& text)
{
    // Nothing moves before the first CR: a text already in this form is only read.
    std::size_t kept = text.find(L'\r');
    if (kept == std::wstring::npos) {
        return;
    }
    // Compacts in place, with `kept` never ahead of `i`. For "a\r\nb\rc" `kept` starts at 1: the
    // first CR is skipped because LF follows, that LF goes to 1, b to 2, the lone CR becomes LF at
    // 3 and c goes to 4, leaving 5 of 6 characters.
    for (std::size_t i = kept; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r') {
            if (i + 1 < text.size() && text[i + 1] == L'\n') {
                continue;
            }
            c = L'\n';
        }
        text[kept++] = c;
    }
    text.resize(kept);
}

bool text_document::is_modified() const
{
    return history.change_counter() != 0;
}

void text_document::set_modified(bool modified)
{
    // Ignored, because the modified state is derived from the change counter and can be set only
    // by a change.
    if (modified) {
        return;
    }
    // Read before the reset, after which `is_modified` answers false.
    const bool was_modified = is_modified();
    history.set_change_counter(0);
    if (was_modified) {
        modified_changed(false);
    }
}

bool text_document::has_selection() const
{
    return !selection.ranges().empty();
}

void text_document::set_editor_fill(editor_fill state)
{
    if (state != editor_fill_now) {
        editor_fill_now = state;
        editor_fill_changed(state);
    }
}

tmvc::range text_document::selection_range() const
{
    // Needs a selection; callers ask `has_selection` first, since `front` on an empty list is
    // undefined.
    return selection.ranges().front();
}

void text_document::add_popup(std::unique_ptr<text_popup> popup)
{
    // The raw pointer is saved before the move, and the signal comes once the popup is listed, so
    // a slot can already remove it.
    text_popup* added = popup.get();
    popups.push_back(std::move(popup));
    popup_added(added);
}

std::unique_ptr<text_popup> text_document::remove_popup(text_popup* popup)
{
    const auto it = std::find_if(popups.begin(), popups.end(),
                                 [popup](const std::unique_ptr<text_popup>& p) { return p.get() == popup; });
    if (it == popups.end()) {
        return nullptr;
    }
    // Taken off the list before the signal but kept alive through it, so slots can still read the
    // popup. A caller that ignores the result destroys it.
    std::unique_ptr<text_popup> owned = std::move(*it);
    popups.erase(it);
    popup_removed(owned.get());
    return owned;
}

void text_document::on_document_changed(const tmvc::range& r, bool inserted)
{
    if (popups.empty() || (inserted && r.empty())) {
        return;
    }
    // Candidates are collected first so that slots of the popup signals may
    // change the list without invalidating the walk.
    std::vector<text_popup*> doomed;
    for (const auto& p : popups) {
        // An insert destroys a popup only strictly inside its range: for 2:4 - 2:9, inserting at
        // 2:6 removes it, while at 2:4 it is shifted and at 2:9 it stays.
        const bool destroyed = inserted ? (p->range.start < r.start && r.start < p->range.end) : p->intersects(r);
        if (destroyed) {
            doomed.push_back(p.get());
        }
    }
    for (text_popup* p : doomed) {
        remove_popup(p);
    }
    std::vector<text_popup*> moved;
    for (const auto& p : popups) {
        if (p->range.start >= r.start) {
            moved.push_back(p.get());
        }
    }
    for (text_popup* p : moved) {
        // A slot of `popup_changed` may have removed and destroyed this popup during an earlier
        // turn, so its address is looked up before it is used.
        const bool listed = std::any_of(popups.begin(), popups.end(),
                                        [p](const std::unique_ptr<text_popup>& q) { return q.get() == p; });
        if (!listed) {
            continue;
        }
        if (inserted) {
            p->move_start_pos_after_insert(r);
        } else {
            p->move_start_pos_after_erase(r);
        }
        popup_changed(p);
    }
}

void text_document::on_model_after_inserted(const tmvc::range& r)
{
    // Cleared first, so popup slots that ask for `extent()` do not get the value from before the
    // change.
    known_extent.reset();
    on_document_changed(r, true);
}

void text_document::on_model_after_erased(const tmvc::range& r)
{
    known_extent.reset();
    on_document_changed(r, false);
}

} // namespace penwise::text
