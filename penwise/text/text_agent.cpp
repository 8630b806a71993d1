/*
 * Connects a chat assistant to one text document. A user message goes out with the instructions
 * and tool group of the access mode; the model's tool calls then enter the `tool_*` methods, which
 * check mode and positions, change the document and record the change, after which the review
 * popups are rebuilt from the recorder. Text actions take a second path: a popup owns the request,
 * and its completion swaps that popup for a review popup over the new text. The model's change
 * signals report the agent's own edits too, so `tool_editing` tells them apart from the user's,
 * which set `user_editing` and block further edit tools.
 */
#include "penwise/text/text_agent.hpp"

#include "penwise/core/log.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent_tools.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "tmvc/modification.hpp"

#include <algorithm>
#include <utility>

namespace penwise::text {

namespace {

const std::wstring text_action_instructions = L"You are an in-editor writing assistant.\n"
                                              L"- Output ONLY the final revised text in English, no explanations or "
                                              L"code fences.\n"
                                              L"- Preserve structure/formatting unless told otherwise.\n"
                                              L"- Do exactly what is asked; no extra changes or hallucinations.";

// `send_message` picks its instructions through a pointer, so the mode without instructions needs
// an object to point at.
const std::wstring no_instructions;

using position_value = ai::tools::value<detail::position_type>;
using range_value = ai::tools::value<detail::range_type>;

// A negative number wraps to a huge one, which the position checks refuse.
tmvc::position to_position(const position_value& p)
{
    // With a 64-bit `size_t`, line -1 becomes 18446744073709551615, which is not below the line
    // count, so `validate_position` answers with an error text.
    return {static_cast<std::size_t>(p.get<"line">()), static_cast<std::size_t>(p.get<"column">())};
}

spdlog::logger* tool_logger() { return log::get_logger("text/agent"); }

/// Marks the agent's own edits for the duration of a document tool.
class tool_edit_scope {
public:
    // The scope does not nest: the destructor clears the flag instead of restoring its earlier
    // value, so the end of an inner scope would also end the marking of an outer one.
    explicit tool_edit_scope(bool& flag) : flag(flag) { flag = true; }
    // A copy would clear the flag when it died, while the original scope was still running.
    tool_edit_scope(const tool_edit_scope&) = delete;
    tool_edit_scope& operator=(const tool_edit_scope&) = delete;
    ~tool_edit_scope() { flag = false; }

private:
    bool& flag;
};

// Runs once for each of the agent's two groups, so the edit group can read as well. The indices
// follow the order of the declarations in `text_document_tools`; reordering those would bind a
// handler to another tool's name. The lambdas hold the agent by reference, so the groups must not
// be used after it is gone.
void add_read_tools(ai::tool_group& group, async::event_queue& queue, text_agent& agent)
{
    using ai::tools::make_tool;
    group.add(make_tool(queue, text_document_tools.get<0>(), [&agent] { return agent.tool_get_text(); }));
    group.add(make_tool(queue, text_document_tools.get<1>(), [&agent](const range_value& r) {
        return agent.tool_get_text_range(to_position(r.get<"start">()), to_position(r.get<"end">()));
    }));
    group.add(make_tool(queue, text_document_tools.get<2>(), [&agent] { return agent.tool_get_selected_text(); }));
}

// Adds to a group that already has the reading tools. The indices depend on the order in
// `text_document_edit_tools`, and the lambda parameters on the order of each tool's declared
// parameters.
void add_edit_tools(ai::tool_group& group, async::event_queue& queue, text_agent& agent)
{
    using ai::tools::make_tool;
    group.add(make_tool(queue, text_document_edit_tools.get<0>(),
                        [&agent](const position_value& p, const std::wstring& text) {
                            return agent.tool_insert_text(to_position(p), text);
                        }));
    group.add(make_tool(queue, text_document_edit_tools.get<1>(),
                        [&agent](const range_value& r, const std::wstring& text) {
                            return agent.tool_replace_text(to_position(r.get<"start">()),
                                                           to_position(r.get<"end">()), text);
                        }));
    group.add(make_tool(queue, text_document_edit_tools.get<2>(), [&agent](const range_value& r) {
        return agent.tool_delete_text(to_position(r.get<"start">()), to_position(r.get<"end">()));
    }));
}

} // namespace

void text_agent_impl::set_access_mode(doc_access_mode /*mode*/) {}

text_agent::text_agent(std::unique_ptr<ai::agent_impl>&& backend, async::event_queue& queue, text_document& doc,
                       doc_access_mode mode)
    : ai::agent(std::move(backend)), access_mode(mode), document(doc),
      lifetime(std::make_shared<text_agent*>(this))
{
    add_read_tools(read_tools, queue, *this);
    add_read_tools(edit_tools, queue, *this);
    add_edit_tools(edit_tools, queue, *this);
    // These signals fire for the agent's own changes as well; `on_user_doc_edit` sorts them out by
    // `tool_editing`.
    insert_connection = document.model.after_insert.connect([this](const tmvc::range&) { on_user_doc_edit(); });
    erase_connection = document.model.after_erase.connect([this](const tmvc::range&) { on_user_doc_edit(); });
    popup_connection = document.popup_removed.connect([this](text_popup* p) { on_popup_removed(p); });
}

text_agent::~text_agent()
{
    // The order matters. With `lifetime` gone first, a completion set off by the removals below
    // finds its weak pointer expired and does not enter the half-destroyed agent. The list is
    // moved out and the popup signal disconnected before the loop, because `on_popup_removed`
    // would otherwise erase from the agent's lists during the teardown.
    insert_connection.disconnect();
    erase_connection.disconnect();
    lifetime.reset();
    // A running action's popup owns its request: removing it cancels the request.
    std::vector<text_action*> running = std::exchange(running_actions, {});
    popup_connection.disconnect();
    for (text_action* popup : running) {
        document.remove_popup(popup);
    }
    tracked_popups.clear();
}

async::operation_handle text_agent::send_message(const std::wstring& text, const ai::message_callback& callback)
{
    log.add(std::make_unique<user_message>(text));
    set_thinking(true);
    // The recorder and the list of its popups must be reset together. Popups of earlier rounds
    // stay in the document, but the next sync no longer removes them, and `tracked_edits` no
    // longer claims them, so a later change over them treats them as foreign pending edits.
    recorder = modification_recorder();
    tracked_popups.clear();
    user_editing = false;
    if (auto* extended = dynamic_cast<text_agent_impl*>(&backend())) {
        extended->set_access_mode(access_mode);
    }

    // In the mode without access both defaults stay: empty instructions and a null tool group.
    const std::wstring* instructions = &no_instructions;
    const ai::tool_group* group = nullptr;
    if (access_mode == doc_access_mode::read) {
        instructions = &text_document_read_instructions;
        group = &read_tools;
    } else if (access_mode == doc_access_mode::write) {
        instructions = &text_document_edit_instructions;
        group = &edit_tools;
    }

    // The agent base never calls back after it is destroyed.
    auto finished = [this, callback](const async::async_result<std::wstring>& result) {
        // Thinking goes off before the callback runs, so a callback that sends the next message
        // turns it on again and nothing here switches it off afterwards. A failed exchange adds no
        // log entry, but still reaches the callback.
        set_thinking(false);
        if (result.value) {
            log.add(std::make_unique<agent_response>(*result.value));
        }
        on_send_message_completed(result);
        if (callback) {
            callback(result);
        }
    };
    return ai::agent::send_message(text, *instructions, group, finished);
}

void text_agent::set_thinking(bool value)
{
    if (thinking_ == value) {
        return;
    }
    // Stored before the signal, so a slot that asks `thinking()` gets the new value.
    thinking_ = value;
    thinking_changed(value);
}

void text_agent::on_send_message_completed(const async::async_result<std::wstring>& /*result*/) {}

void text_agent::on_user_doc_edit()
{
    // The block lasts until the next user message. If the user types one character while the model
    // is working, the following edit tool calls of that exchange are refused, since the positions
    // the model has read may no longer fit.
    if (!tool_editing) {
        user_editing = true;
    }
}

void text_agent::on_popup_removed(text_popup* popup)
{
    // Both lists are compared by address through the common popup base, so no cast is needed;
    // erasing a popup that a list does not hold changes nothing.
    std::erase(tracked_popups, popup);
    std::erase(running_actions, popup);
}

// Document tools.

std::wstring text_agent::validate_position(const tmvc::position& pos) const
{
    const std::size_t lines = document.model.line_count();
    if (pos.line >= lines) {
        return L"error: line " + std::to_wstring(pos.line) + L" is out of range, document has " +
               std::to_wstring(lines) + L" lines";
    }
    const std::size_t length = document.model.line_length(pos.line);
    if (pos.column > length) {
        return L"error: column " + std::to_wstring(pos.column) + L" is out of range, line has " +
               std::to_wstring(length) + L" characters";
    }
    return {};
}

// Reports the first problem found, or an empty string. Start and end may be equal, which gives an
// empty range; 2:4 - 2:1 is refused although both positions exist.
std::wstring text_agent::check_range(const tmvc::position& start, const tmvc::position& end) const
{
    if (std::wstring error = validate_position(start); !error.empty()) {
        return error;
    }
    if (std::wstring error = validate_position(end); !error.empty()) {
        return error;
    }
    if (end < start) {
        return L"error: range end must be greater than or equal to start";
    }
    return {};
}

// An empty string means the edit may go ahead. The wording of the second error is quoted in
// `text_document_edit_instructions`, so the two must change together.
std::wstring text_agent::check_edit_allowed() const
{
    if (access_mode != doc_access_mode::write) {
        return L"error: document modification is not allowed in current mode";
    }
    if (user_editing) {
        return L"error: cannot modify document, user is currently editing";
    }
    return {};
}

namespace {

const wchar_t* const access_refused = L"error: document access is not allowed in current mode";

} // namespace

std::wstring text_agent::tool_get_text() const
{
    if (access_mode == doc_access_mode::none) {
        return access_refused;
    }
    PENWISE_LOG_INFO(tool_logger(), "get_text");
    return document.plain_text();
}

std::wstring text_agent::tool_get_text_range(const tmvc::position& start, const tmvc::position& end) const
{
    if (access_mode == doc_access_mode::none) {
        return access_refused;
    }
    PENWISE_LOG_INFO(tool_logger(), "get_text_range: {}:{} - {}:{}", start.line, start.column, end.line, end.column);
    if (std::wstring error = check_range(start, end); !error.empty()) {
        return error;
    }
    return tmvc::characters_str(document.model, {start, end});
}

std::wstring text_agent::tool_get_selected_text() const
{
    if (access_mode == doc_access_mode::none) {
        return access_refused;
    }
    PENWISE_LOG_INFO(tool_logger(), "get_selected_text");
    // Must come before `selection_range`, which takes the first range without checking that there
    // is one.
    if (!document.has_selection()) {
        return {};
    }
    return tmvc::characters_str(document.model, document.selection_range());
}

std::wstring text_agent::tool_insert_text(const tmvc::position& pos, const std::wstring& text)
{
    PENWISE_LOG_INFO(tool_logger(), "insert_text at {}:{}, {} chars", pos.line, pos.column, text.size());
    if (std::wstring error = check_edit_allowed(); !error.empty()) {
        return error;
    }
    if (std::wstring error = validate_position(pos); !error.empty()) {
        return error;
    }
    // Stays empty when there is no text to insert; otherwise the lambda below fills it, so it can
    // be recorded only after the change.
    tmvc::range inserted{pos, pos};
    {
        // The block limits the marking to the change itself. Without it, `on_user_doc_edit` would
        // take this insert for the user's and refuse the model's next edit.
        const tool_edit_scope scope(tool_editing);
        change_over_pending_edits(
            document, {pos, pos}, !text.empty(), recorder,
            [&] {
                if (!text.empty()) {
                    inserted = document.model.insert(pos, text);
                }
            },
            tracked_edits());
    }
    recorder.record_insert(inserted);
    sync_modification_popups();
    return L"ok";
}

std::wstring text_agent::tool_replace_text(const tmvc::position& start, const tmvc::position& end,
                                           const std::wstring& text)
{
    PENWISE_LOG_INFO(tool_logger(), "replace_text: {}:{} - {}:{}, {} chars", start.line, start.column, end.line,
                     end.column, text.size());
    if (std::wstring error = check_edit_allowed(); !error.empty()) {
        return error;
    }
    if (std::wstring error = check_range(start, end); !error.empty()) {
        return error;
    }
    const tmvc::range old_range{start, end};
    // Has to be read before the erase, as the review popup needs it to offer the old text.
    const std::wstring old_text = tmvc::characters_str(document.model, old_range);
    tmvc::range inserted{start, start};
    {
        const tool_edit_scope scope(tool_editing);
        change_over_pending_edits(
            document, old_range, !text.empty(), recorder,
            [&] {
                // Erasing first leaves `start` valid, since the text before it does not move.
                // Replacing 'sped' at 2:18 - 2:22 by 'speed' erases 4 characters and inserts 5 at
                // 2:18, so `inserted` becomes 2:18 - 2:23. With an empty text it stays empty at
                // `start`.
                document.model.erase(old_range);
                if (!text.empty()) {
                    inserted = document.model.insert(start, text);
                }
            },
            tracked_edits());
    }
    recorder.record_replace(old_range, old_text, inserted);
    sync_modification_popups();
    return L"ok";
}

std::wstring text_agent::tool_delete_text(const tmvc::position& start, const tmvc::position& end)
{
    PENWISE_LOG_INFO(tool_logger(), "delete_text: {}:{} - {}:{}", start.line, start.column, end.line, end.column);
    if (std::wstring error = check_edit_allowed(); !error.empty()) {
        return error;
    }
    if (std::wstring error = check_range(start, end); !error.empty()) {
        return error;
    }
    const tmvc::range erased{start, end};
    const std::wstring old_text = tmvc::characters_str(document.model, erased);
    {
        const tool_edit_scope scope(tool_editing);
        // The `false` says that no new text follows, where the other two edit tools pass whether
        // theirs is non-empty.
        change_over_pending_edits(
            document, erased, false, recorder, [&] { document.model.erase(erased); }, tracked_edits());
    }
    recorder.record_erase(erased, old_text);
    sync_modification_popups();
    return L"ok";
}

// Review popups.

void text_agent::sync_modification_popups()
{
    // Popups the document has dropped already left the list through `popup_removed`.
    while (!tracked_popups.empty()) {
        text_modification* popup = tracked_popups.front();
        document.remove_popup(popup);
        // `popup_removed` normally has taken the entry out by now. For a popup the document does
        // not own, `remove_popup` sends no signal, and without this line the loop would not end.
        std::erase(tracked_popups, popup);
    }
    for (const modification_recorder::modification& m : recorder.modifications()) {
        const tmvc::range& r = m.new_range();
        if (!check_range(r.start, r.end).empty()) {
            continue; // never read outside the text
        }
        auto popup = std::make_unique<text_modification>(r, m.old_text(), tmvc::characters_str(document.model, r));
        // Taken before the move below empties the owner; the document keeps the popup, the agent
        // just its address.
        text_modification* added = popup.get();
        document.add_popup(std::move(popup));
        tracked_popups.push_back(added);
    }
}

// The predicate searches the list as it is when called, not a copy of it, and holds `this`, so it
// must not outlive the agent.
std::function<bool(const text_modification*)> text_agent::tracked_edits() const
{
    // The recorder holds the tracked ones already.
    return [this](const text_modification* popup) {
        return std::find(tracked_popups.begin(), tracked_popups.end(), popup) != tracked_popups.end();
    };
}

void text_agent::accept_modification(text_modification* popup)
{
    document.remove_popup(popup);
}

void text_agent::reject_modification(text_modification* popup)
{
    restore_old_text(document, popup);
}

// Text actions.

void text_agent::start_action(const std::wstring& instruction)
{
    if (!document.has_selection()) {
        return;
    }
    // The range goes into the popup, and the document shifts it there when text before it changes.
    // The completion therefore reads `popup->range` rather than relying on this value.
    const tmvc::range r = document.selection_range();
    const std::wstring text = tmvc::characters_str(document.model, r);
    auto popup = std::make_unique<text_action>(r);
    text_action* running = popup.get();

    // The popup owns the request, so the completion never outlives it; the
    // agent may be gone first.
    ai::message_callback completion = [this, running, life = std::weak_ptr<text_agent*>(lifetime)](
                                          const async::async_result<std::wstring>& result) {
        if (!life.expired()) {
            on_action_request_completed(running, result);
        }
    };
    async::operation_handle request;
    // A back end with its own text actions gets the bare instruction and text; for others the
    // request is wrapped into an ordinary message.
    if (auto* extended = dynamic_cast<text_agent_impl*>(&backend())) {
        request = extended->text_action(instruction, text, completion);
    } else {
        request = send_text_action_message(instruction, text, completion);
    }
    // The popup has its request before the document announces it, so a slot of `popup_added` that
    // removes it already cancels the request.
    running->set_request(std::move(request));
    document.add_popup(std::move(popup));
    running_actions.push_back(running);
}

void text_agent::cancel_action(text_action* popup)
{
    // The returned owner is dropped here, which destroys the popup and its request, while
    // `on_popup_removed` takes it off `running_actions`.
    document.remove_popup(popup);
}

async::operation_handle text_agent::send_text_action_message(const std::wstring& instruction,
                                                             const std::wstring& text,
                                                             const ai::message_callback& callback)
{
    // The markers set the text apart from the instruction. For "Fix typos" and "teh" the message
    // starts with the lines "Instruction:", "Fix typos", an empty one, "Text:", "<<<", "teh" and
    // ">>>".
    std::wstring message = L"Instruction:\n";
    message += instruction;
    message += L"\n\nText:\n<<<\n";
    message += text;
    message += L"\n>>>\nReturn ONLY the final English text with the requested changes applied.\n"
               L"Do not add any explanations, quotes, or code fences.";
    return ai::agent::send_message(message, text_action_instructions, callback);
}

void text_agent::on_action_request_completed(text_action* popup, const async::async_result<std::wstring>& result)
{
    // Compares addresses only, so the popup is not touched until it is known to be running still.
    if (std::find(running_actions.begin(), running_actions.end(), popup) == running_actions.end()) {
        return; // no longer running
    }
    if (!result.value) {
        document.remove_popup(popup);
        document.error_occurred(result.error);
        return;
    }
    // Copied: deleting the popup below may free what `result` refers to.
    const std::wstring new_text = *result.value;
    // Copied as well, because the popup is destroyed before the text is changed.
    const tmvc::range r = popup->range;
    const std::wstring old_text = tmvc::characters_str(document.model, r);
    // Deleting the popup releases the request whose completion this is.
    document.remove_popup(popup);

    // Pending edits that the answer replaces in part or whole merge into its
    // edit, so that its Reject brings back the text from before them.
    modification_recorder change;
    tmvc::range inserted{r.start, r.start};
    // Uses its own recorder and passes no predicate, so the action stays out of the chat round and
    // pending edits of that round can be merged too.
    change_over_pending_edits(document, r, !new_text.empty(), change, [&] {
        tmvc::transaction<text_model> step(document.model, document.history);
        // Erase and insert share one transaction, so a single undo brings back the text the action
        // replaced.
        step.erase_characters(r);
        if (!new_text.empty()) {
            inserted = step.insert_characters(r.start, std::vector<wchar_t>(new_text.begin(), new_text.end()));
        }
    });
    change.record_replace(r, old_text, inserted);
    // Read only after `record_replace`, which puts the action's change into the recorder.
    const modification_recorder::modification& edit = change.modifications().front();
    // If no pending edit widened the change, its text is the answer itself. After a merge the
    // range can be larger, say 3:0 - 3:9 around an inserted 3:5 - 3:9, and the text then has to be
    // read from the document.
    const std::wstring edit_text =
        edit.new_range() == inserted ? new_text : tmvc::characters_str(document.model, edit.new_range());
    // Not entered in `tracked_popups`, so the popup rebuild after a chat edit leaves it alone.
    document.add_popup(std::make_unique<text_modification>(edit.new_range(), edit.old_text(), edit_text));
}

} // namespace penwise::text
