/*
 * Turns a captured exception into wording for the user by rethrowing it and sorting it by type.
 */
#include "penwise/documents/failure_reason.hpp"

#include "penwise/core/string_converter.hpp"

#include <new>

namespace penwise {

std::wstring failure_reason(const std::exception_ptr& failure, const std::wstring& subject)
{
    const auto about_subject = [&subject](const wchar_t* reason) {
        return subject.empty() ? std::wstring(reason) : subject + L": " + reason;
    };
    try {
        // The pointer must hold an exception, as rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise show the library's
        // own message.
        return about_subject(L"not enough memory");
    } catch (const std::exception& e) {
        return string_from_locale(e.what());
    } catch (...) {
    }
    return about_subject(L"unexpected error");
}

} // namespace penwise
