#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>

namespace penwise {
class document;
class document_manager;
class loadable_document;
} // namespace penwise

namespace penwise::ai {
class agent;
}

namespace penwise::ui {

/// The assistant of the document the document manager has selected, for the
/// chat views, and the command that starts a new chat for it.
///
/// Contract with the views: every `after_chat_selected` (but the one of the
/// constructor) follows a `before_chat_selected`, and between the two the views
/// hold no assistant. A selection change, a closed selected document and a chat
/// reset each give the pair; while the selected document loads, the "after"
/// waits for its load.
class selected_ai_chat {
public:
    /// The chat shown so far is about to go away.
    boost::signals2::signal<void()> before_chat_selected;
    /// `chat()` gives the chat to show from now on.
    boost::signals2::signal<void()> after_chat_selected;

    /// `manager` must outlive this object.
    explicit selected_ai_chat(document_manager& manager);
    ~selected_ai_chat();
    selected_ai_chat(const selected_ai_chat&) = delete;
    selected_ai_chat& operator=(const selected_ai_chat&) = delete;

    /// The selected document's assistant; null when nothing is selected, the
    /// selected document is still loading or has no assistant.
    [[nodiscard]] ai::agent* chat() const;
    /// Starts a new, empty chat for the selected document, if it can have one.
    void reset_chat();
    /// Changes whenever the manager starts a change of the selected document:
    /// equal values taken at two moments mean the same document stayed selected.
    [[nodiscard]] std::uint64_t selection() const { return selection_serial; }

private:
    void on_before_document_selected();
    void on_after_document_selected();
    void on_loadable_document_loaded(document* loaded);

    document_manager& manager;
    boost::signals2::scoped_connection before_document_connection;
    boost::signals2::scoped_connection after_document_connection;
    boost::signals2::scoped_connection loaded_connection;
    boost::signals2::scoped_connection chat_reset_connection;
    /// Tested for null only.
    loadable_document* pending_document = nullptr;
    std::uint64_t selection_serial = 0;
};

} // namespace penwise::ui
