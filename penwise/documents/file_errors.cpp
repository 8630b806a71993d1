/*
 * Puts the outcomes of file reads and writes into words, in two forms. save_result builds full
 * sentences for the user, with the reason taken from the system's error description, while the
 * stream operators print short enumerator and errno names. Both forms leave the reason out when
 * the error number is zero or unknown, so callers can pass on whatever number they have.
 */
#include "penwise/documents/file_io.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/utf8.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>

namespace penwise {

namespace {

/// ": " and the reason of `file_error_reason`; empty for none.
std::wstring reason_text(int error)
{
    const std::string reason = file_error_reason(error);
    // The separator comes with the reason, so callers append the result unconditionally; for
    // ENOSPC it is ": no space left on device".
    return reason.empty() ? std::wstring() : L": " + from_utf8_lossy(reason);
}

/// The printed reason of a failure: " (" and the errno's name, ")".
void print_reason(std::ostream& out, int error)
{
    // Matched before the errno lookup, since it is a code of this program's own. For other numbers
    // the lookup gives null when unknown, and then nothing is printed.
    if (error == not_a_regular_file_error) {
        out << " (not a regular file)";
    } else if (const char* name = error > 0 ? ::strerrorname_np(error) : nullptr) {
        out << " (" << name << ")";
    }
}

} // namespace

std::string file_error_reason(int error)
{
    if (error == not_a_regular_file_error) {
        return "not a regular file";
    }
    // Unlike strerror, this glibc call gives untranslated text, and null for a number it doesn't
    // know.
    const char* description = error > 0 ? ::strerrordesc_np(error) : nullptr;
    if (description == nullptr) {
        return {};
    }
    std::string reason = description;
    // The reason continues a sentence after a colon, so "Permission denied" becomes "permission
    // denied". Only ASCII capitals are changed.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return reason;
}

async::async_result<bool> save_result(const std::filesystem::path& path, const file_write_result& result)
{
    return save_result(path, result.status, result.error, result.unkept);
}

async::async_result<bool> save_result(const std::filesystem::path& path, file_write_status status, int error,
                                      unkept_attribute unkept)
{
    using result = async::async_result<bool>;
    const std::wstring where = path_to_text(path);
    // There is no default case, so the compiler can warn when an enumerator is left out; a value
    // outside the enumeration reaches the general failure at the end.
    switch (status) {
    case file_write_status::ok:
        return result::success(true);
    case file_write_status::open_failed:
        return result::failure(L"Can't open file " + where + L" for writing" + reason_text(error));
    case file_write_status::write_failed:
        return result::failure(L"Can't write file " + where + reason_text(error));
    case file_write_status::flush_failed:
        return result::failure(L"Can't flush file " + where + reason_text(error));
    // For this status and the next two the wording is the whole reason, so the error number is not
    // used.
    case file_write_status::changed:
        return result::failure(where + L" has been changed on disk by another program");
    case file_write_status::busy:
        return result::failure(L"Can't write file " + where + L": another program is saving it");
    case file_write_status::locked:
        return result::failure(L"Can't write file " + where + L": it is locked by another program");
    case file_write_status::attributes_unkept: {
        // The result is a failure although the new text is in the file, so each message must say
        // so. With EPERM one ends in ", though its text is saved: operation not permitted".
        const std::wstring saved = L", though its text is saved" + reason_text(error);
        switch (unkept) {
        // Both leave the inner switch for the message about permission bits below it, which
        // therefore also serves when no attribute was named.
        case unkept_attribute::none:
        case unkept_attribute::permission_bits:
            break;
        case unkept_attribute::access_acl:
            return result::failure(L"Can't keep the access control list of file " + where + saved);
        case unkept_attribute::user_attributes:
            return result::failure(L"Can't keep the extended attributes of file " + where + saved);
        case unkept_attribute::temporary_mark:
            return result::failure(L"Can't remove the mark " + from_utf8_lossy(temporary_file_mark) + L" from file " +
                                   where + saved);
        }
        return result::failure(L"Can't keep the permission bits of file " + where + saved);
    }
    }
    return result::failure(L"Can't write file " + where);
}

std::ostream& operator<<(std::ostream& out, file_write_status status)
{
    switch (status) {
    case file_write_status::ok:
        return out << "ok";
    case file_write_status::open_failed:
        return out << "open_failed";
    case file_write_status::write_failed:
        return out << "write_failed";
    case file_write_status::flush_failed:
        return out << "flush_failed";
    case file_write_status::changed:
        return out << "changed";
    case file_write_status::busy:
        return out << "busy";
    case file_write_status::locked:
        return out << "locked";
    case file_write_status::attributes_unkept:
        return out << "attributes_unkept";
    }
    // A value without an enumerator still prints recognisably, 42 as "file_write_status(42)".
    return out << "file_write_status(" << static_cast<int>(status) << ")";
}

std::ostream& operator<<(std::ostream& out, const file_write_result& result)
{
    out << result.status;
    // Indexed by the numeric value of unkept_attribute, so the order here must follow that
    // enumeration; each name brings its own leading space, and the first entry adds nothing.
    static constexpr const char* parts[] = {"", " permission_bits", " access_acl", " user_attributes",
                                            " temporary_mark"};
    // Values past the table are skipped; a negative one turns into a huge index and is skipped
    // too.
    if (const auto part = static_cast<std::size_t>(result.unkept); part < std::size(parts)) {
        out << parts[part];
    }
    // Comes last, giving for example "attributes_unkept permission_bits (EPERM)".
    print_reason(out, result.error);
    return out;
}

std::ostream& operator<<(std::ostream& out, file_read_status status)
{
    switch (status) {
    case file_read_status::ok:
        return out << "ok";
    case file_read_status::open_failed:
        return out << "open_failed";
    case file_read_status::read_failed:
        return out << "read_failed";
    }
    return out << "file_read_status(" << static_cast<int>(status) << ")";
}

std::ostream& operator<<(std::ostream& out, const file_read_result& result)
{
    // A failed read prints like a failed write but has no attribute part, for example "open_failed
    // (ENOENT)".
    out << result.status;
    print_reason(out, result.error);
    return out;
}

} // namespace penwise
