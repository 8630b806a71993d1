#include "penwise/text/text_modification.hpp"

#include "penwise/text/text_document.hpp"

#include <memory>

namespace penwise::text {

text_modification::text_modification(const tmvc::range& r, const std::wstring& old, const std::wstring& added)
    : text_popup(r), old_text(old), new_text(added)
{
}

text_modification::~text_modification() = default;

void restore_old_text(text_document& document, text_modification* popup)
{
    const std::unique_ptr<text_popup> removed = document.remove_popup(popup);
    if (removed == nullptr) {
        return;
    }
    const tmvc::range r = popup->range;
    document.model.erase(r);
    if (!popup->old_text.empty()) {
        document.model.insert(r.start, popup->old_text);
    }
}

} // namespace penwise::text
