#include "penwise/text/interactive_log.hpp"

#include <utility>

namespace penwise::text {

void interactive_log::add(std::unique_ptr<log_message>&& message)
{
    const log_message* entry = message.get();
    before_add(entry);
    simple_log::add(std::move(message));
    after_add(entry);
}

} // namespace penwise::text
