#pragma once

#include "penwise/ai/agent.hpp"
#include "penwise/ai/tool_group.hpp"
#include "penwise/text/interactive_log.hpp"
#include "penwise/text/modification_recorder.hpp"
#include "penwise/text/text_agent_impl.hpp"
#include "tmvc/position.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace penwise::async {
class event_queue;
}

namespace penwise::text {

class text_document;
class text_popup;
class text_action;
class text_modification;

/// The assistant bound to one open text document: a chat log, a thinking flag,
/// the document access mode with its tools and instructions, review popups for
/// its edits, a block that keeps it from editing while the user edits, and text
/// actions on the selection.
///
/// The document must outlive the agent. Destroying the agent cancels its
/// running exchanges and removes the popups of its running text actions from
/// the document, so no late reply reaches it; review popups stay.
class text_agent : public ai::agent {
public:
    /// Emitted when `thinking` changes, with the new value.
    boost::signals2::signal<void(bool)> thinking_changed;

    /// Read and written directly by the chat view; the tools check it on every call.
    doc_access_mode access_mode;

    text_agent(std::unique_ptr<ai::agent_impl>&& backend, async::event_queue& queue, text_document& doc,
               doc_access_mode mode);
    ~text_agent() override;

    using ai::agent::send_message;

    /// Sends a user message with the tools and instructions of `access_mode`:
    /// logs it, sets `thinking`, starts a new review round and lifts the
    /// user-editing block. When the exchange ends, `thinking` goes off, a final
    /// text is logged, and `callback` is called.
    async::operation_handle send_message(const std::wstring& text, const ai::message_callback& callback) override;

    /// The conversation as shown in the chat view.
    [[nodiscard]] interactive_log& chat_log() { return log; }
    [[nodiscard]] const interactive_log& chat_log() const { return log; }

    /// True from sending a user message until its exchange ends.
    [[nodiscard]] bool thinking() const { return thinking_; }
    /// Emits `thinking_changed` only when the value changes.
    void set_thinking(bool value);

    // Document tools: each returns the answer text for the model.
    [[nodiscard]] std::wstring tool_get_text() const;
    [[nodiscard]] std::wstring tool_get_text_range(const tmvc::position& start, const tmvc::position& end) const;
    [[nodiscard]] std::wstring tool_get_selected_text() const;
    std::wstring tool_insert_text(const tmvc::position& pos, const std::wstring& text);
    std::wstring tool_replace_text(const tmvc::position& start, const tmvc::position& end, const std::wstring& text);
    std::wstring tool_delete_text(const tmvc::position& start, const tmvc::position& end);
    /// Empty for a valid position, else the error text.
    [[nodiscard]] std::wstring validate_position(const tmvc::position& pos) const;

    /// Replaces the agent's review popups by one per recorded modification.
    void sync_modification_popups();
    /// Removes and deletes the popup; the text stays as it is.
    void accept_modification(text_modification* popup);
    /// Removes and deletes the popup, then restores its old text over its range.
    void reject_modification(text_modification* popup);

    /// Runs `instruction` on the current selection; nothing happens without one.
    void start_action(const std::wstring& instruction);
    /// Removes and deletes a running action's popup, which cancels its request.
    void cancel_action(text_action* popup);
    /// Sends a text action as a message of the conversation with the
    /// text-action instructions and no tools; nothing of the chat changes.
    async::operation_handle send_text_action_message(const std::wstring& instruction, const std::wstring& text,
                                                     const ai::message_callback& callback);
    /// Applies a finished action as one undo step with a review popup, or drops
    /// its popup and reports the error.
    void on_action_request_completed(text_action* popup, const async::async_result<std::wstring>& result);

    /// Called before the caller's callback when a user message's exchange ends; does nothing.
    void on_send_message_completed(const async::async_result<std::wstring>& result);

private:
    void on_user_doc_edit();
    void on_popup_removed(text_popup* popup);
    std::wstring check_edit_allowed() const;
    std::wstring check_range(const tmvc::position& start, const tmvc::position& end) const;
    /// Tells the review popups of `recorder`'s modifications, which a change
    /// over pending edits leaves out.
    [[nodiscard]] std::function<bool(const text_modification*)> tracked_edits() const;

    interactive_log log;
    ai::tool_group read_tools;
    ai::tool_group edit_tools;
    text_document& document;
    modification_recorder recorder;
    /// Review popups of `recorder`'s modifications; entries leave as the document drops them.
    std::vector<text_modification*> tracked_popups;
    /// Popups of running text actions; entries leave as the document drops them.
    std::vector<text_action*> running_actions;
    bool user_editing = false;
    bool tool_editing = false;
    bool thinking_ = false;
    /// Expires when the agent is destroyed; action completions check it.
    std::shared_ptr<text_agent*> lifetime;
    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection popup_connection;
};

} // namespace penwise::text
