#include "penwise/documents/file_io.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/utf8.hpp"

#include <cstring>
#include <ostream>
#include <string>

namespace penwise {

namespace {

/// ": " and the system's own (untranslated) text for the errno `error`, its
/// first letter made small; empty for 0.
std::wstring reason_text(int error)
{
    if (error == not_a_regular_file_error) {
        return L": not a regular file";
    }
    const char* description = error > 0 ? ::strerrordesc_np(error) : nullptr;
    if (description == nullptr) {
        return {};
    }
    std::wstring reason = L": " + from_utf8_lossy(description);
    if (reason[2] >= L'A' && reason[2] <= L'Z') {
        reason[2] = static_cast<wchar_t>(reason[2] - L'A' + L'a');
    }
    return reason;
}

} // namespace

async::async_result<bool> save_result(const std::filesystem::path& path, file_write_status status, int error)
{
    using result = async::async_result<bool>;
    const std::wstring where = path_to_text(path);
    switch (status) {
    case file_write_status::ok:
        return result::success(true);
    case file_write_status::open_failed:
        return result::failure(L"Can't open file " + where + L" for writing" + reason_text(error));
    case file_write_status::write_failed:
        return result::failure(L"Can't write file " + where + reason_text(error));
    case file_write_status::flush_failed:
        return result::failure(L"Can't flush file " + where + reason_text(error));
    case file_write_status::changed:
        return result::failure(where + L" has been changed on disk by another program");
    case file_write_status::busy:
        return result::failure(L"Can't write file " + where + L": another program is saving it");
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
    }
    return out << "file_write_status(" << static_cast<int>(status) << ")";
}

std::ostream& operator<<(std::ostream& out, const file_write_result& result)
{
    out << result.status;
    if (result.error == not_a_regular_file_error) {
        out << " (not a regular file)";
    } else if (const char* name = result.error > 0 ? ::strerrorname_np(result.error) : nullptr) {
        out << " (" << name << ")";
    }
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

} // namespace penwise
