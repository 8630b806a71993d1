#pragma once

#include <exception>
#include <string>

namespace penwise {

/// The reason of a failure for the user, the one wording of an exception
/// wherever one is told: "not enough memory" for std::bad_alloc, the message
/// of any other std::exception, else "unexpected error". With a `subject`, a
/// reason that is no message of the exception's own reads `subject` + ": " +
/// the reason.
std::wstring failure_reason(const std::exception_ptr& failure, const std::wstring& subject = {});

} // namespace penwise
