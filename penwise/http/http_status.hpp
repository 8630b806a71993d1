#pragma once

#include "penwise/http/http_client.hpp"

#include <optional>
#include <string>

namespace penwise::net {

/// The message the user sees for a response whose status is not 2xx; nothing for 2xx.
/// Precedence: validation details, the known error code's text, the server's
/// "message", then a fallback with the status and the start of the body.
std::optional<std::wstring> http_status_error(const http_response& response);

} // namespace penwise::net
