#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/failure_reason.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <exception>
#include <memory>
#include <string>

namespace penwise {

/// The placeholder of a document that is still loading. It has a name from the
/// start and answers the document operations; once a subclass attaches the
/// real document, it owns it and relays its four notifications as its own.
class loadable_document : public virtual document {
public:
    boost::signals2::signal<void(penwise::document*)> loaded;        ///< the attached document, not this one
    boost::signals2::signal<void(const std::wstring&)> load_failed; ///< the complete message for the user
    /// Now and then while a large stored text is read and decoded: the share
    /// done so far (0 to 1), rising. Building the document follows.
    boost::signals2::signal<void(double)> load_progressed;

    loadable_document(const std::wstring& name, async::event_queue& queue);
    ~loadable_document() override;

    /// The attached document's name, or the constructor's name before.
    [[nodiscard]] std::wstring name() const override;
    /// The attached document's flag; false while none is attached.
    [[nodiscard]] bool is_modified() const override;
    [[nodiscard]] bool modified() const { return is_modified(); }
    /// The attached document's save; before attachment (while loading, after a
    /// failed load) nothing is written and a report without an error and with
    /// the value false (nothing stored) is posted.
    async::operation_handle save(const save_callback& callback) override;

    /// The attached document, or null while loading and after a failed load.
    [[nodiscard]] penwise::document* document() const { return loaded_document.get(); }
    /// The load failed: `load_failed` was emitted (this is set before any slot
    /// connected after construction runs) and no document will be attached.
    [[nodiscard]] bool failed() const { return load_failed_flag; }

protected:
    /// Takes the real document, relays its signals, then emits (when modified)
    /// `modified_changed`, then `name_changed` and `loaded`.
    void set_loaded_document(std::unique_ptr<penwise::document>&& attached);

private:
    async::event_queue& queue;
    std::wstring initial_name;
    std::unique_ptr<penwise::document> loaded_document;
    bool load_failed_flag = false;
    boost::signals2::scoped_connection load_failed_watch;
    boost::signals2::connection autosave_started_relay;
    boost::signals2::connection autosave_finished_relay;
    boost::signals2::connection modified_changed_relay;
    boost::signals2::connection name_changed_relay;
};

/// `doc` itself when it is a `T`, else the document a loadable `doc` has loaded
/// when that is a `T`; null otherwise, also while it loads and after a failed load.
template <class T>
T* loaded_as(penwise::document* doc)
{
    if (auto* loadable = dynamic_cast<loadable_document*>(doc)) {
        return dynamic_cast<T*>(loadable->document());
    }
    return dynamic_cast<T*>(doc);
}

} // namespace penwise
