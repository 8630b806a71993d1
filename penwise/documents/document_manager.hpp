#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/document_manager_ui.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>

namespace penwise {

/// How far the load of a document has come, its editor taking the text in included.
enum class load_state {
    none,    ///< no document
    loading, ///< read, decoded, given its assistant, or taken in by its editor
    loaded,  ///< loaded, and its editor (if any) holds the whole text
    failed,  ///< the load failed, or the editor could not take the text in
};

/// The load state of `doc` (null: none): a loadable document loads until it
/// has attached its document or failed; an AI text document as far as the
/// editor showing it has taken its text in.
[[nodiscard]] load_state load_state_of(penwise::document* doc);

/// The session's entry to the documents for the views: the selected cloud item,
/// the selected open document, the commands on cloud documents, and the
/// notifications of selection, modified state and saves. The set of open
/// documents belongs to a derived class.
class document_manager {
public:
    boost::signals2::signal<void(cloud_document_list_item*)> selected_cloud_document_changed; ///< null when none
    boost::signals2::signal<void()> before_document_selected;
    /// The selected open document changed; also emitted after every removal.
    boost::signals2::signal<void()> after_document_selected;
    /// The current value of `selected_loaded_document`, which may have changed.
    boost::signals2::signal<void(penwise::document*)> selected_loaded_document_changed;
    /// The current value of `selected_load_state`, which may have changed: after
    /// every change of the selected document, and when the selected one loads,
    /// fails to load, or its editor takes its text in or fails to.
    boost::signals2::signal<void(load_state)> selected_load_state_changed;
    /// The selected document's own `modified_changed`, forwarded.
    boost::signals2::signal<void(bool)> modified_changed;
    boost::signals2::signal<void(const std::wstring&)> operation_started;  ///< status text of a save that began
    boost::signals2::signal<void(const std::wstring&)> operation_finished; ///< status text of a completed save
    /// A save the user waits for began; the text is its caption. Always followed
    /// by exactly one `blocked_operation_finished`.
    boost::signals2::signal<void(const std::wstring&)> blocked_operation_started;
    boost::signals2::signal<void()> blocked_operation_finished;

    /// Both references must outlive the manager. Selects the list's first item.
    document_manager(cloud_document_list& list, document_manager_ui& ui);
    virtual ~document_manager();
    document_manager(const document_manager&) = delete;
    document_manager& operator=(const document_manager&) = delete;

    /// The selected open document, or null.
    [[nodiscard]] virtual penwise::document* selected_document() const = 0;
    /// The selected document, or for a loadable one the document it has loaded
    /// (null while it loads or after its load failed).
    [[nodiscard]] virtual penwise::document* selected_loaded_document() const;
    /// How far the selected document's load has come: the one source for the
    /// views that wait for it.
    [[nodiscard]] load_state selected_load_state() const { return load_state_of(selected_document()); }
    /// Whether the selected document has unsaved changes.
    [[nodiscard]] virtual bool modified() const = 0;
    /// Opens or selects the document of a cloud item; nothing here.
    virtual void open_cloud_document(cloud_document_list_item* item);

    [[nodiscard]] cloud_document_list_item* selected_cloud_document() const { return selected_cloud_item; }
    /// Stores the item and emits `selected_cloud_document_changed` when it differs.
    void set_selected_cloud_document(cloud_document_list_item* item);

    /// Shows the dialog for a new cloud document's name.
    void create_cloud_document();
    /// Shows the rename dialog of the selected item, if any.
    void rename_cloud_document();
    /// Creates a cloud document from a local file the user picks, and selects it.
    /// A file that is not UTF-8 text is refused, before anything is sent.
    void upload_cloud_document();
    /// Lets the user store the item's content, byte for byte, as a local file.
    void download_cloud_document(const cloud_document_list_item* item);
    /// Asks, then deletes the item's cloud document.
    void remove_cloud_document(const cloud_document_list_item* item);
    /// Creates an empty cloud document, selects it on success, then calls back.
    /// The caller holds the handle; dropping it cancels creation and callback.
    async::operation_handle create_new_cloud_document(
        std::wstring name, const std::function<void(const async::async_result<cloud_document_list_item*>&)>& callback);

protected:
    /// True while the manager exists; completions handed out check it first.
    [[nodiscard]] std::weak_ptr<char> lifetime() const { return alive; }

    document_manager_ui& ui;
    cloud_document_list& cloud_list;

private:
    void emit_selected_loaded_document_changed();
    /// Follows the editor of the selected loaded document, if it is an AI text document.
    void follow_editor_fill();
    void emit_selected_load_state_changed();
    void select_first_document_if_needed();
    void on_document_added(cloud_document_list_item* item);
    void on_document_removed(cloud_document_list_item* item);
    [[nodiscard]] bool is_listed(const cloud_document_list_item* item) const;

    boost::signals2::scoped_connection item_added_connection;
    boost::signals2::scoped_connection item_removed_connection;
    cloud_document_list_item* selected_cloud_item = nullptr;
    boost::signals2::connection loaded_connection;
    boost::signals2::scoped_connection load_failed_connection;
    boost::signals2::scoped_connection editor_fill_connection;
    async::operation_handle upload_operation;
    async::operation_handle download_operation;
    async::operation_handle remove_operation;
    std::shared_ptr<char> alive = std::make_shared<char>();
};

} // namespace penwise
