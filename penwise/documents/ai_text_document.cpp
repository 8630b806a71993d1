/*
 * Ties a text model to its assistant and counts in `state` every text change, popup change and
 * newly held set of answers, so that a finished save can tell whether what it stored still
 * matches. A derived document takes `text_for_save` when a save starts and hands its state back
 * through `note_stored` or `note_store_failed`. While held answers reject a pending edit, saves
 * store a settled copy and the text shown stays untouched; `settle_pending_edits` later applies
 * the same answers to the real text.
 */
#include "penwise/documents/ai_text_document.hpp"

#include "penwise/documents/text_disposal.hpp"
#include "penwise/text/interactive_log.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace penwise {

namespace {

/// Adds one chat log entry per stored message: "user" or "USER" are the user's, the rest the assistant's.
void add_messages(text::text_agent& agent, const ai_text_document::history_type& history)
{
    for (const auto& message : history) {
        if (message.role == L"user" || message.role == L"USER") {
            agent.chat_log().add(std::make_unique<text::user_message>(message.text));
        } else {
            agent.chat_log().add(std::make_unique<text::agent_response>(message.text));
        }
    }
}

/// The most recently added edit awaiting Accept or Reject, or null.
text::text_modification* last_pending_edit(const text::text_document& doc)
{
    for (auto it = doc.popups.rbegin(); it != doc.popups.rend(); ++it) {
        // Other kinds of popup share this list; the cast skips them.
        if (auto* modification = dynamic_cast<text::text_modification*>(it->get())) {
            return modification;
        }
    }
    return nullptr;
}

} // namespace

ai_document::~ai_document() = default;

ai_text_document::ai_text_document(std::unique_ptr<text::text_document> model, std::unique_ptr<text::text_agent> assistant,
                                   history_type chat_history)
    : text_model(std::move(model)), agent(std::move(assistant)), history(std::move(chat_history))
{
    // Works on the members, as the constructor's parameters have been moved from by now.
    add_messages(*agent, history);
    modified_connection = text_model->modified_changed.connect([this](bool modified) { modified_changed(modified); });
    auto& chars = text_model->model;
    const auto text_changed = [this](const tmvc::range&) { ++state; };
    // Popups are keyed by address, so a removed one must leave `arrival`; otherwise a later popup
    // at the same address could pass for it. Popups without a number are simply not found.
    const auto popup_removed = [this](text::text_popup* popup) {
        ++state;
        arrival.erase(popup);
    };
    // The first edit gets number 1, and numbers are not reused when edits go away. Edits already
    // in the model before this connection is made get no number; `rejects` provides for that.
    const auto popup_added = [this](text::text_popup* popup) {
        ++state;
        if (dynamic_cast<text::text_modification*>(popup) != nullptr) {
            arrival[popup] = ++arrived_edits;
        }
    };
    state_connections.emplace_back(chars.after_insert.connect(text_changed));
    state_connections.emplace_back(chars.after_erase.connect(text_changed));
    state_connections.emplace_back(chars.after_replace.connect(text_changed));
    state_connections.emplace_back(text_model->popup_added.connect(popup_added));
    state_connections.emplace_back(text_model->popup_removed.connect(popup_removed));
}

ai_text_document::~ai_text_document()
{
    // This is a plain connection that does not cut itself, so without this line a change of the
    // flag during teardown would still be reported by a document being destroyed.
    modified_connection.disconnect();
    agent.reset(); // it refers to the text
    dispose_text(std::move(text_model));
}

bool ai_text_document::is_modified() const { return text_model->is_modified(); }

text::text_agent& ai_text_document::chat() { return *agent; }

const ai_text_document::history_type& ai_text_document::messages() const { return history; }

text::text_document& ai_text_document::text_doc() { return *text_model; }

const text::text_document& ai_text_document::text_doc() const { return *text_model; }

text::text_agent& ai_text_document::text_agent() { return *agent; }

bool ai_text_document::has_pending_edits() const { return last_pending_edit(*text_model) != nullptr; }

bool ai_text_document::rejects(const text::text_modification& edit) const
{
    // The flow ends the holding just by dying, so `held_answers` may still be filled when its
    // answers no longer count.
    if (held_answers.empty() || !answer_held()) {
        return false;
    }
    const auto found = arrival.find(&edit);
    // An edit without a number counts as the latest arrival. With answers {2, reject} and {5,
    // accept}, edit 2 is rejected and edit 3 accepted; edit 6 is covered by neither and follows
    // the last answer, accept. The search takes the first match, so it relies on the answers being
    // ordered by `edits_seen`.
    const std::uint64_t number = found != arrival.end() ? found->second : arrived_edits;
    const auto covering = std::find_if(held_answers.begin(), held_answers.end(),
                                       [number](const edits_answer& answer) { return answer.edits_seen >= number; });
    return (covering != held_answers.end() ? *covering : held_answers.back()).reject;
}

bool ai_text_document::storing_settled_copy() const
{
    // Only a rejection calls for a copy: an accepted edit's new text is already in the text shown.
    return std::any_of(text_model->popups.begin(), text_model->popups.end(), [this](const auto& popup) {
        const auto* edit = dynamic_cast<const text::text_modification*>(popup.get());
        return edit != nullptr && rejects(*edit);
    });
}

void ai_text_document::settle_pending_edits()
{
    // Has to be read before the loop: settling removes popups, which moves `state` on and leaves
    // no pending edit for `storing_settled_copy` to find.
    const bool stored = storing_settled_copy() && rejected_stored == state;
    // One restoring may drop other popups with the text it replaces: look again each time.
    while (text::text_modification* edit = last_pending_edit(*text_model)) {
        if (rejects(*edit)) {
            agent->reject_modification(edit);
        } else {
            agent->accept_modification(edit);
        }
    }
    // The text has now become the one the last save stored, so the flag that save left set can be
    // cleared.
    if (stored) {
        text_model->set_modified(false);
    }
}

void ai_text_document::hold_answers(std::weak_ptr<const void> flow, std::vector<edits_answer> answers)
{
    holding_flow = std::move(flow);
    if (holding_flow.expired()) {
        held_answers.clear();
        return;
    }
    held_answers = std::move(answers);
    ++state; // what a save stores may differ now
}

bool ai_text_document::has_changes_to_store() const
{
    // The modified flag is no help here, since `note_stored` sets it after each rejecting save
    // that it records; the flag alone would ask for the same save again and again.
    if (storing_settled_copy()) {
        return rejected_stored != state;
    }
    return is_modified();
}

ai_text_document::text_to_store ai_text_document::text_for_save() const
{
    text_to_store stored;
    stored.state = state;
    if (!storing_settled_copy()) {
        return stored;
    }
    // The settling runs on a copy, with the same steps as on the text shown.
    stored.rejected = std::make_unique<text::text_document>();
    text::text_document& copy = *stored.rejected;
    const auto& model = text_model->model;
    constexpr std::size_t lines_per_piece = 4096;
    for (std::size_t first = 0; first < model.line_count(); first += lines_per_piece) {
        const std::size_t next = first + lines_per_piece;
        const tmvc::position end = next < model.line_count() ? tmvc::position{next, 0} : model.end_position();
        copy.model.insert(copy.model.end_position(), tmvc::characters_str(model, {{first, 0}, end}));
    }
    // The decision is taken on the original edit and stored under its copy, because `arrival`
    // knows only the popups of the text shown.
    std::unordered_map<const text::text_popup*, bool> rejected;
    for (const auto& popup : text_model->popups) {
        if (const auto* edit = dynamic_cast<const text::text_modification*>(popup.get())) {
            auto copied = std::make_unique<text::text_modification>(edit->range, edit->old_text, edit->new_text);
            rejected[copied.get()] = rejects(*edit);
            copy.add_popup(std::move(copied));
        }
    }
    // Goes from the most recent edit back, as `settle_pending_edits` does, so both give the same
    // text. Either branch has to take the edit out of the popups, or the loop would not end.
    while (text::text_modification* edit = last_pending_edit(copy)) {
        if (rejected[edit]) {
            text::restore_old_text(copy, edit);
        } else {
            copy.remove_popup(edit);
        }
    }
    return stored;
}

void ai_text_document::note_stored(bool rejected, std::uint64_t stored_state)
{
    if (!rejected) {
        rejected_stored.reset(); // the store holds the text shown now
        return;
    }
    if (stored_state != state) {
        return; // changed since: what was stored is no longer what a rejection gives
    }
    // Must come before the assignment below, because it also resets `rejected_stored`.
    forget_stored_text(); // the text shown is not the one stored
    rejected_stored = stored_state;
}

void ai_text_document::note_store_failed(bool rejected, std::uint64_t stored_state, bool was_modified)
{
    // An empty `rejected_stored` equals no state, so a failed rejecting save with no earlier one
    // on record goes on to forget the stored text.
    if (rejected ? rejected_stored == stored_state : !was_modified) {
        return; // the text sent is the one the store held already
    }
    forget_stored_text();
}

void ai_text_document::forget_stored_text()
{
    rejected_stored.reset();
    // Read before the counter is changed, so that listeners are told only when the flag really
    // turns from clear to set.
    const bool was_modified = text_model->is_modified();
    text_model->history.set_change_counter(text::modification_history::unreachable);
    if (!was_modified) {
        text_model->modified_changed(true);
    }
}

void ai_text_document::replace_agent(std::unique_ptr<text::text_agent> new_agent, history_type new_history)
{
    // The new assistant is in place before the old one is destroyed, so `chat()` has a live object
    // to return even during that teardown. `new_agent` must not be null, as its chat log is filled
    // right after.
    auto old = std::exchange(agent, std::move(new_agent));
    old.reset();
    history = std::move(new_history);
    add_messages(*agent, history);
}

} // namespace penwise
