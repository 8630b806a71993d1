/*
 * Keeps one cloud item selected while the list has any, runs the commands on cloud documents, and
 * tells the views how far the selected open document has loaded. List signals move the cloud
 * selection; after_document_selected re-attaches the manager to the newly selected document, whose
 * load and editor signals then lead to fresh state notifications. States are recomputed at each
 * emission, not stored. Commands answer through callbacks that may come late, so they either check
 * the lifetime token or depend on a handle the manager holds.
 */
#include "penwise/documents/document_manager.hpp"

#include "penwise/core/utf8.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_document.hpp"

#include <algorithm>

namespace penwise {

document_manager::document_manager(cloud_document_list& list, document_manager_ui& ui_) : ui(ui_), cloud_list(list)
{
    item_added_connection = cloud_list.item_added.connect([this](cloud_document_list_item* item) { on_document_added(item); });
    item_removed_connection =
        cloud_list.item_removed.connect([this](cloud_document_list_item* item) { on_document_removed(item); });
    // Emits before any outside subscriber can be connected, so a view has to read the initial
    // selection itself.
    select_first_document_if_needed();
    // First subscriber: views that follow the selection see the new loaded document already.
    after_document_selected.connect([this] { emit_selected_loaded_document_changed(); });
}

document_manager::~document_manager()
{
    // The completions behind these handles use the manager, so the handles are dropped before any
    // member goes. Of the connections, loaded_connection is a plain one and would not disconnect
    // by itself.
    remove_operation.reset();
    download_operation.reset();
    upload_operation.reset();
    loaded_connection.disconnect();
    load_failed_connection.disconnect();
    editor_fill_connection.disconnect();
}

load_state load_state_of(penwise::document* doc)
{
    if (doc == nullptr) {
        return load_state::none;
    }
    auto* loadable = dynamic_cast<loadable_document*>(doc);
    penwise::document* loaded = loadable != nullptr ? loadable->document() : doc;
    // Null is possible only for a loadable document, since doc itself was checked above; that is
    // why loadable can be used here without a test.
    if (loaded == nullptr) {
        return loadable->failed() ? load_state::failed : load_state::loading;
    }
    if (auto* text = dynamic_cast<ai_text_document*>(loaded)) {
        switch (text->text_doc().editor_fill_state()) {
        // Only this case goes on to the final return: a decoded document still counts as loading
        // until its editor holds the whole text.
        case text::editor_fill::whole:
            break;
        case text::editor_fill::filling:
            return load_state::loading;
        case text::editor_fill::failed:
            return load_state::failed;
        }
    }
    return load_state::loaded;
}

penwise::document* document_manager::selected_loaded_document() const
{
    penwise::document* selected = selected_document();
    if (auto* loadable = dynamic_cast<loadable_document*>(selected)) {
        return loadable->document();
    }
    return selected;
}

void document_manager::open_cloud_document(cloud_document_list_item* /*item*/) {}

void document_manager::set_selected_cloud_document(cloud_document_list_item* item)
{
    if (item == selected_cloud_item) {
        return;
    }
    // Stored before the signal, so a handler that asks for the selected item already gets the new
    // one.
    selected_cloud_item = item;
    selected_cloud_document_changed(item);
}

// Drops the connections to the previous selection first; otherwise a document no longer selected
// could still trigger notifications when its load ends.
void document_manager::emit_selected_loaded_document_changed()
{
    loaded_connection.disconnect();
    load_failed_connection.disconnect();
    if (auto* loadable = dynamic_cast<loadable_document*>(selected_document())) {
        loaded_connection = loadable->loaded.connect([this](penwise::document*) {
            // The document inside the loadable one exists only from now on, so its editor can be
            // followed only here. The views get the document first and its state after it.
            follow_editor_fill();
            selected_loaded_document_changed(selected_loaded_document());
            emit_selected_load_state_changed();
        });
        load_failed_connection =
            loadable->load_failed.connect([this](const std::wstring&) { emit_selected_load_state_changed(); });
    }
    follow_editor_fill();
    selected_loaded_document_changed(selected_loaded_document());
    emit_selected_load_state_changed();
}

// Called on each selection change and again when the selected document loads. The old connection
// is cut even if the new document has no editor to follow.
void document_manager::follow_editor_fill()
{
    editor_fill_connection.disconnect();
    if (auto* text = dynamic_cast<ai_text_document*>(selected_loaded_document())) {
        // The signal's argument is ignored; the state is worked out again from the selected
        // document.
        editor_fill_connection =
            text->text_doc().editor_fill_changed.connect([this](text::editor_fill) { emit_selected_load_state_changed(); });
    }
}

void document_manager::emit_selected_load_state_changed() { selected_load_state_changed(selected_load_state()); }

void document_manager::select_first_document_if_needed()
{
    if (selected_cloud_item == nullptr && !cloud_list.items().empty()) {
        set_selected_cloud_document(cloud_list.items().front().get());
    }
}

// A new item is selected only if nothing was, so additions do not move an existing selection.
void document_manager::on_document_added(cloud_document_list_item* /*item*/) { select_first_document_if_needed(); }

void document_manager::on_document_removed(cloud_document_list_item* item)
{
    if (item != selected_cloud_item) {
        return;
    }
    // Cleared without a signal; the views hear once, with the replacement or with null. With A, B
    // and C listed and C selected, removing C selects A.
    selected_cloud_item = nullptr;
    for (const auto& entry : cloud_list.items()) {
        // Skips the removed item in case the list still holds it while the signal runs.
        if (entry.get() != item) {
            set_selected_cloud_document(entry.get());
            return;
        }
    }
    // Emitted directly because set_selected_cloud_document would see null as unchanged and return
    // without a signal.
    selected_cloud_document_changed(nullptr);
}

// Compares addresses only and never reads the item, so a pointer to a dropped entry may be passed.
bool document_manager::is_listed(const cloud_document_list_item* item) const
{
    const auto& items = cloud_list.items();
    return std::any_of(items.begin(), items.end(), [item](const auto& e) { return e.get() == item; });
}

void document_manager::create_cloud_document() { ui.show_cloud_document_new_dialog(*this); }

void document_manager::rename_cloud_document()
{
    if (selected_cloud_item != nullptr) {
        ui.show_cloud_document_rename_dialog(cloud_list, selected_cloud_item);
    }
}

void document_manager::upload_cloud_document()
{
    std::weak_ptr<char> watch = alive;
    ui.select_upload_document([this, watch](std::wstring name, std::vector<std::byte> content) {
        // The picker may answer after the manager is gone, so this test comes before any use of
        // its members.
        if (watch.expired()) {
            return;
        }
        if (!is_utf8_text(content)) {
            // No document is made of it: refused before anything is sent.
            ui.show_create_document_error(from_utf8_lossy(quoted_name(to_utf8_lossy(name)) + " is not UTF-8 text"));
            return;
        }
        // The completion uses the manager without a lifetime check; it relies on the handle kept
        // here, which the destructor resets.
        upload_operation = cloud_list.create(std::move(name), content,
                                             [this](const async::async_result<cloud_document_list_item*>& result) {
                                                 if (result.value) {
                                                     set_selected_cloud_document(*result.value);
                                                 } else {
                                                     ui.show_create_document_error(result.error);
                                                 }
                                             });
    });
}

void document_manager::download_cloud_document(const cloud_document_list_item* item)
{
    if (item == nullptr) {
        return;
    }
    // The name is copied into the completion, since the item may have left the list by the time
    // the content arrives.
    download_operation =
        cloud_list.load(item, [this, name = item->name](const async::async_result<std::vector<std::byte>>& result) {
            if (result.value) {
                ui.save_document_content(name, *result.value);
            } else {
                ui.show_load_document_error(result.error);
            }
        });
}

void document_manager::remove_cloud_document(const cloud_document_list_item* item)
{
    if (item == nullptr) {
        return;
    }
    std::weak_ptr<char> watch = alive;
    ui.confirm_remove_document(item->name, [this, watch, item](bool yes) {
        // The list may have dropped the item while the question was open.
        if (!yes || watch.expired() || !is_listed(item)) {
            return;
        }
        // The result is not used here; the selection moves when the list reports the removal
        // through item_removed.
        remove_operation = cloud_list.delete_document(item, [](const async::async_result<bool>&) {});
    });
}

// The handle belongs to the caller and can outlast the manager, hence the lifetime check, which
// upload_cloud_document does not need for its own handle. The callback runs on success and failure
// alike, even without a manager, and must not be empty.
async::operation_handle document_manager::create_new_cloud_document(
    std::wstring name, const std::function<void(const async::async_result<cloud_document_list_item*>&)>& callback)
{
    std::weak_ptr<char> watch = alive;
    return cloud_list.create(std::move(name), {},
                             [this, watch, callback](const async::async_result<cloud_document_list_item*>& result) {
                                 if (result.value && !watch.expired()) {
                                     set_selected_cloud_document(*result.value);
                                 }
                                 callback(result);
                             });
}

} // namespace penwise
