#include "penwise/text/text_action.hpp"

#include <utility>

namespace penwise::text {

text_action::text_action(const tmvc::range& r) : text_popup(r) {}

text_action::~text_action() = default;

void text_action::set_request(async::operation_handle handle)
{
    request = std::move(handle);
}

} // namespace penwise::text
