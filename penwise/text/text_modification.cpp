#include "penwise/text/text_modification.hpp"

namespace penwise::text {

text_modification::text_modification(const tmvc::range& r, const std::wstring& old, const std::wstring& added)
    : text_popup(r), old_text(old), new_text(added)
{
}

text_modification::~text_modification() = default;

} // namespace penwise::text
