#pragma once

#include "penwise/text/text_popup.hpp"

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

} // namespace penwise::text
