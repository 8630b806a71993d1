#include "penwise/documents/ai_text_document.hpp"

#include "penwise/documents/text_disposal.hpp"
#include "penwise/text/interactive_log.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"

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
    add_messages(*agent, history);
    modified_connection = text_model->modified_changed.connect([this](bool modified) { modified_changed(modified); });
}

ai_text_document::~ai_text_document()
{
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

void ai_text_document::accept_pending_edits()
{
    while (text::text_modification* edit = last_pending_edit(*text_model)) {
        agent->accept_modification(edit);
    }
}

void ai_text_document::reject_pending_edits()
{
    // One restoring may drop other popups with the text it replaces: look again each time.
    while (text::text_modification* edit = last_pending_edit(*text_model)) {
        agent->reject_modification(edit);
    }
}

void ai_text_document::replace_agent(std::unique_ptr<text::text_agent> new_agent, history_type new_history)
{
    auto old = std::exchange(agent, std::move(new_agent));
    old.reset();
    history = std::move(new_history);
    add_messages(*agent, history);
}

} // namespace penwise
