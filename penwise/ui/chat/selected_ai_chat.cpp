#include "penwise/ui/chat/selected_ai_chat.hpp"

#include "penwise/documents/ai_document.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/documents/loadable_ai_document.hpp"
#include "penwise/text/text_agent.hpp"

namespace penwise::ui {

selected_ai_chat::selected_ai_chat(document_manager& manager) : manager(manager)
{
    before_document_connection = manager.before_document_selected.connect([this] { on_before_document_selected(); });
    after_document_connection = manager.after_document_selected.connect([this] { on_after_document_selected(); });
    on_after_document_selected();
}

selected_ai_chat::~selected_ai_chat() = default;

ai::agent* selected_ai_chat::chat() const
{
    document* selected = manager.selected_document();
    if (!selected) {
        return nullptr;
    }
    if (auto* ai = dynamic_cast<ai_document*>(selected)) {
        return &ai->chat();
    }
    if (auto* loadable = dynamic_cast<loadable_document*>(selected)) {
        if (auto* ai = dynamic_cast<ai_document*>(loadable->document())) {
            return &ai->chat();
        }
    }
    return nullptr;
}

void selected_ai_chat::reset_chat()
{
    auto* selected = dynamic_cast<loadable_ai_document*>(manager.selected_document());
    if (!selected) {
        return;
    }
    before_chat_selected();
    selected->reset_chat();
}

void selected_ai_chat::on_before_document_selected()
{
    ++selection_serial;
    before_chat_selected();
}

void selected_ai_chat::on_after_document_selected()
{
    loaded_connection.disconnect();
    chat_reset_connection.disconnect();
    pending_document = nullptr;

    document* selected = manager.selected_document();
    auto* loadable = dynamic_cast<loadable_document*>(selected);
    if (!selected || dynamic_cast<ai_document*>(selected) || !loadable) {
        after_chat_selected();
        return;
    }
    if (auto* resettable = dynamic_cast<loadable_ai_document*>(loadable)) {
        chat_reset_connection = resettable->chat_reset.connect([this] { after_chat_selected(); });
        if (resettable->resetting()) {
            return; // the assistant shown now is about to go: attach once the reset has ended
        }
    }
    if (dynamic_cast<ai_document*>(loadable->document())) {
        after_chat_selected();
        return;
    }
    pending_document = loadable;
    loaded_connection = loadable->loaded.connect([this](document* loaded) { on_loadable_document_loaded(loaded); });
}

void selected_ai_chat::on_loadable_document_loaded(document* loaded)
{
    if (pending_document && loaded && dynamic_cast<ai_document*>(loaded)) {
        after_chat_selected();
    }
}

} // namespace penwise::ui
