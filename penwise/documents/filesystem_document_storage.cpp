/*
 * Keeps each document as a file named by its UUID in one root folder, and the list of documents in
 * memory with a copy in the settings. File work runs inside the call itself; only the outcome
 * travels through the event queue, posted by deliver. Methods that change the list call save_items
 * afterwards, so that the stored copy follows the one in memory. save and load work on files alone
 * and do not look at the list, while update touches the list alone; create and delete_document
 * change both.
 */
#include "penwise/documents/filesystem_document_storage.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/failure_reason.hpp"
#include "penwise/documents/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise {

namespace {

const wchar_t* const write_error = L"failed to write document file";
const wchar_t* const open_error = L"failed to open document file";
const wchar_t* const read_error = L"failed to read document file";
const wchar_t* const not_found_error = L"document is not found";
const wchar_t* const invalid_id_error = L"invalid document id";

bool is_hex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

/// True for the 8-4-4-4-12 text form of a UUID: a single file name that names no folder.
bool is_uuid_text(const std::wstring& id)
{
    // 32 digits and 4 dashes.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Slashes and dots fail this test, so an accepted id joined to the root names an entry
        // directly in it.
        if (dash ? id[i] != L'-' : !is_hex(id[i])) {
            return false;
        }
    }
    return true;
}

/// A version-4 UUID from the system's random source, or nothing when that fails.
std::optional<std::wstring> new_uuid()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked for, so each round fills only the rest, from got
    // on.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 is the version: 0xab becomes 0x4b, so the third group of the text
    // begins with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 are the variant, binary 10: 0xff becomes 0xbf, and the fourth
    // group begins with 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Two digits a byte, with dashes before bytes 4, 6, 8 and 10, give groups of 8, 4, 4, 4
        // and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += L'-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

/// Reads the whole file; an error text on failure.
async::async_result<std::vector<std::byte>> read_file(const std::filesystem::path& path)
{
    using result = async::async_result<std::vector<std::byte>>;
    std::vector<std::byte> bytes;
    switch (read_file_content(path, bytes).status) {
    case file_read_status::ok:
        return result::success(std::move(bytes));
    case file_read_status::open_failed:
        return result::failure(open_error);
    case file_read_status::read_failed:
        break;
    }
    return result::failure(read_error);
}

} // namespace

filesystem_document_storage::filesystem_document_storage(std::filesystem::path root, settings_storage& settings_,
                                                         async::event_queue& queue_, std::string key)
    : root_path(std::move(root)), settings(settings_), queue(queue_), settings_key(std::move(key))
{
    std::vector<document_storage_item> stored;
    // Read into a local first, so that a failed read leaves the list empty and not half filled.
    if (settings_storage_traits<std::vector<document_storage_item>>::try_read(settings, settings_key, stored)) {
        items = std::move(stored);
    }
}

filesystem_document_storage::~filesystem_document_storage() = default;

// The common way out of the public operations: failures found at once are posted just like
// successes, so a caller handles both in its callback. The closure owns the callback and the
// result, and does not refer to this storage.
template <class T>
async::operation_handle filesystem_document_storage::deliver(const completion<T>& done, async::async_result<T> result)
{
    return queue.post_action([done, result = std::move(result)] { done(result); });
}

// Writes the content only: the name is ignored and the list is not consulted, so an id without an
// entry can be saved too. The content is used before the call returns and need not live until the
// callback runs.
async::operation_handle filesystem_document_storage::save(const std::wstring& id, const std::wstring& /*name*/,
                                                          const std::vector<std::byte>& content,
                                                          const completion<bool>& done)
{
    using result = async::async_result<bool>;
    if (!is_uuid_text(id)) {
        return deliver(done, result::failure(invalid_id_error));
    }
    try {
        const std::filesystem::path path = root_path / path_from_text(id);
        // Does nothing when the folder is there; a failure throws and reaches the callback through
        // the handler below.
        std::filesystem::create_directories(root_path);
        if (replace_file_content(path, content) != file_write_status::ok) {
            return deliver(done, result::failure(write_error));
        }
        return deliver(done, result::success(true));
    } catch (...) {
        return deliver(done, result::failure(failure_reason(std::current_exception())));
    }
}

async::operation_handle filesystem_document_storage::delete_document(const std::wstring& id,
                                                                     const completion<bool>& done)
{
    using result = async::async_result<bool>;
    if (!is_uuid_text(id)) {
        return deliver(done, result::failure(invalid_id_error));
    }
    try {
        std::error_code ec;
        // A file that does not exist is no error here, so an entry whose file has already gone can
        // still be deleted.
        std::filesystem::remove(root_path / path_from_text(id), ec);
        if (ec) {
            return deliver(done, result::failure(string_from_locale(ec.message())));
        }
        // The entry goes only after the file: when the removal fails, the document stays listed
        // and the deletion can be tried again.
        std::erase_if(items, [&id](const document_storage_item& item) { return item.id == id; });
        save_items();
        return deliver(done, result::success(true));
    } catch (...) {
        return deliver(done, result::failure(failure_reason(std::current_exception())));
    }
}

async::operation_handle filesystem_document_storage::load(const std::wstring& id,
                                                          const completion<std::vector<std::byte>>& done)
{
    using result = async::async_result<std::vector<std::byte>>;
    if (!is_uuid_text(id)) {
        return deliver(done, result::failure(invalid_id_error));
    }
    try {
        // Failures to open or read arrive as results; the handler below is for exceptions, such as
        // running out of memory.
        return deliver(done, read_file(root_path / path_from_text(id)));
    } catch (...) {
        return deliver(done, result::failure(failure_reason(std::current_exception())));
    }
}

async::operation_handle filesystem_document_storage::get_list(const completion<std::vector<document_storage_item>>& done)
{
    return deliver(done, async::async_result<std::vector<document_storage_item>>::success(items));
}

// Lists the new document first and then saves its content through save, whose callback either
// reports the item or takes the entry back. Until that callback runs, get_list already shows the
// document, even if its file could not be written.
async::operation_handle filesystem_document_storage::create(std::wstring name, const std::vector<std::byte>& content,
                                                            const completion<document_storage_item>& done)
{
    using result = async::async_result<document_storage_item>;
    auto id = new_uuid();
    if (!id) {
        return deliver(done, result::failure(L"failed to create document id"));
    }
    document_storage_item item{*id, std::move(name), 0, {}};
    items.push_back(item);
    save_items();
    // The queue may run the callback after this storage is destroyed; the weak pointer lets it
    // find that out without keeping anything alive.
    std::weak_ptr<char> watch = alive;
    return save(item.id, item.name, content, [this, watch, item, done](const async::async_result<bool>& saved) {
        if (saved.value) {
            done(result::success(item));
            return;
        }
        // The list and the settings may be touched only while the storage lives; the caller hears
        // of the failure either way.
        if (!watch.expired()) {
            // Looked up by id and not by position, since other operations may have changed the
            // list between the post and this callback.
            std::erase_if(items, [&item](const document_storage_item& i) { return i.id == item.id; });
            save_items();
        }
        done(result::failure(saved.error));
    });
}

// Replaces the whole entry with the same id and leaves the document's file alone. An unknown id is
// an error and adds nothing.
async::operation_handle filesystem_document_storage::update(const document_storage_item& item,
                                                            const completion<bool>& done)
{
    using result = async::async_result<bool>;
    auto found = find_item(item.id);
    if (found == items.end()) {
        return deliver(done, result::failure(not_found_error));
    }
    *found = item;
    save_items();
    return deliver(done, result::success(true));
}

// Answers end() when no entry has the id, so the result must be checked before use. As an iterator
// into a vector, it is invalid once the list grows or loses an earlier entry.
std::vector<document_storage_item>::iterator filesystem_document_storage::find_item(const std::wstring& id)
{
    return std::find_if(items.begin(), items.end(), [&id](const document_storage_item& item) { return item.id == id; });
}

// Writes the whole list under the one key, so it must follow each change to the list; an entry
// changed without it would be lost at the next start.
void filesystem_document_storage::save_items()
{
    settings_storage_traits<std::vector<document_storage_item>>::write(settings, settings_key, items);
}

} // namespace penwise
