/*
 * Supplies the shared behaviour of open documents: how file and cloud documents get their display
 * names, and how a file document takes on a new path after a save. Writing the content is left to
 * derived classes through save_file.
 */
#include "penwise/documents/document.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/documents/cloud_document_list.hpp"

namespace penwise {

document::~document() = default;

text_document::~text_document() = default;

file_document::file_document(std::filesystem::path path_, std::wstring fallback)
    : path(std::move(path_)), fallback_name(std::move(fallback))
{
}

file_document::~file_document() = default;

std::wstring file_document::name() const
{
    if (path.empty()) {
        return fallback_name;
    }
    // "notes/a.txt" shows as "a.txt"; "notes/" has no file name and shows whole.
    const auto file_name = path.filename();
    return path_to_text(file_name.empty() ? path : file_name);
}

bool file_document::changed_on_disk() const { return false; }

void file_document::accept_change_on_disk() {}

async::operation_handle file_document::save_as(const std::filesystem::path& target, const save_callback& callback)
{
    std::weak_ptr<char> watch = alive;
    // The target is captured by value because the report may come after the caller's path is gone.
    // The callback runs even when the document is closed; only the members are left alone then.
    return save_file(target, [this, watch, target, callback](const async::async_result<bool>& result) {
        // The report may run after this document was closed.
        if (result.value && !watch.expired()) {
            const std::wstring old_name = name();
            path = target;
            const std::wstring new_name = name();
            // Moving from "x/a.txt" to "y/a.txt" changes the path but emits nothing.
            if (old_name != new_name) {
                name_changed(new_name);
            }
        }
        if (callback) {
            callback(result);
        }
    });
}

cloud_document::cloud_document(cloud_document_list& list_, cloud_document_list_item* item_) : list(list_), item(item_)
{
    item_removed_connection = list.item_removed.connect([this](cloud_document_list_item* removed) {
        if (removed == item) {
            // The name must be copied before the pointer is cleared, while the entry can still be
            // read.
            removed_name = item->name;
            item = nullptr;
        }
    });
}

cloud_document::~cloud_document() = default;

std::wstring cloud_document::name() const { return item != nullptr ? item->name : removed_name; }

} // namespace penwise
