#pragma once

#include "penwise/text/modification_recorder.hpp"
#include "penwise/text/text_popup.hpp"

#include <functional>
#include <string>

namespace penwise::text {

class text_document;

/// The popup of an edit of the assistant awaiting acceptance.
class text_modification : public text_popup {
public:
    text_modification(const tmvc::range& r, const std::wstring& old_text, const std::wstring& new_text);
    ~text_modification() override;

    /// The text the change removed; rejecting restores it. Empty for an insertion.
    std::wstring old_text;
    /// The text the change put in; empty for a deletion.
    std::wstring new_text;
};

/// Rejects the edit: removes the popup from the document and puts its old text
/// back over its range. The restoring is not recorded for undo, so the document
/// reads as modified. Nothing happens when the document does not list the popup.
void restore_old_text(text_document& document, text_modification* popup);

/// Makes `change`, which replaces the text of `r` (inserts at it when `r` is
/// empty), putting text in when `puts_text`, and first takes into `recorder`,
/// as changes made before it (`modification_recorder::record_earlier`), the
/// pending edits of `document` that it reaches into, removing their popups;
/// those `skip` answers true for are left out. Recording the change itself
/// afterwards gives one record whose old text is the text from before those
/// edits, so that rejecting it restores that text rather than theirs.
///
/// Reached are the edits the document would drop with the change (it erases
/// or inserts strictly inside them) and those it meets at one of its ends
/// where either leaves no text there (an edit that deleted, or a change that
/// puts nothing in): one of two such edits at one place may be restored on
/// the wrong side of the other.
void change_over_pending_edits(text_document& document, const tmvc::range& r, bool puts_text,
                               modification_recorder& recorder, const std::function<void()>& change,
                               const std::function<bool(const text_modification*)>& skip = {});

} // namespace penwise::text
