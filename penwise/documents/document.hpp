#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace penwise {

class cloud_document_list;
struct cloud_document_list_item;

/// An open document. Kinds add capabilities by deriving virtually, so a
/// concrete document holds exactly one `document` part.
class document {
public:
    using save_callback = std::function<void(const async::async_result<bool>&)>;

    boost::signals2::signal<void(const std::wstring&)> name_changed; ///< the new display name
    boost::signals2::signal<void(bool)> modified_changed;            ///< the new unsaved-changes flag
    boost::signals2::signal<void()> autosave_started;                ///< an autosave is about to save
    boost::signals2::signal<void()> autosave_finished;               ///< that save completed, successfully or not

    document() = default;
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    /// The display name (tab title, status messages).
    [[nodiscard]] virtual std::wstring name() const = 0;
    /// Whether there are unsaved changes.
    [[nodiscard]] virtual bool is_modified() const = 0;
    /// Stores the document. An engaged result means it was stored; otherwise its
    /// error is for the user. The callback may be empty. The handle belongs to the caller.
    virtual async::operation_handle save(const save_callback& callback) = 0;

    virtual ~document();
};

/// Marker kind: the document is edited as text.
class text_document : public virtual document {
public:
    ~text_document() override;
};

/// A document bound to a local file, or not yet bound (`path` empty).
class file_document : public virtual document {
public:
    std::filesystem::path path; ///< empty until the document is first saved
    std::wstring fallback_name; ///< the display name while `path` is empty

    file_document(std::filesystem::path path, std::wstring fallback_name);

    /// The file name of `path`; the whole path when that ends in a separator;
    /// `fallback_name` while there is no path.
    [[nodiscard]] std::wstring name() const override;
    ~file_document() override;

    /// Writes the document to `target` and reports through the callback.
    virtual async::operation_handle save_file(const std::filesystem::path& target, const save_callback& callback) = 0;

    /// Whether the file at `path` was changed by another program since this
    /// document last read or wrote it (then saving would replace that change).
    [[nodiscard]] virtual bool changed_on_disk() const;
    /// Takes the file at `path` as it is on disk now for the state the next
    /// save may replace: the user chose to overwrite another program's change.
    virtual void accept_change_on_disk();

    /// Saves to `target` and, when that stored the document, adopts it as `path`
    /// (emitting `name_changed` when the name changes) before the callback runs.
    async::operation_handle save_as(const std::filesystem::path& target, const save_callback& callback);

private:
    std::shared_ptr<char> alive = std::make_shared<char>();
};

/// A document that is an entry of the session's cloud document list; its name
/// is the entry's, read at each call. When the list drops the entry, `item`
/// becomes null and the name stays the entry's last one.
class cloud_document : public virtual document {
public:
    cloud_document_list& list;
    cloud_document_list_item* item; ///< owned by the list; null once the list has dropped it

    cloud_document(cloud_document_list& list, cloud_document_list_item* item);
    ~cloud_document() override;
    [[nodiscard]] std::wstring name() const override;

private:
    std::wstring removed_name;
    boost::signals2::scoped_connection item_removed_connection;
};

} // namespace penwise
