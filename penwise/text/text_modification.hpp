#pragma once

#include "penwise/text/text_popup.hpp"

#include <string>

namespace penwise::text {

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

} // namespace penwise::text
