#include "penwise/text/simple_log.hpp"

#include <utility>

namespace penwise::text {

log_message::~log_message() = default;

user_message::user_message(std::wstring message) : text(std::move(message)) {}

agent_message::~agent_message() = default;

agent_response::agent_response(std::wstring message) : text(std::move(message)) {}

agent_log::~agent_log() = default;

void simple_log::add(std::unique_ptr<log_message>&& message)
{
    messages.push_back(std::move(message));
}

} // namespace penwise::text
