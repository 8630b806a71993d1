#pragma once

// Real documents for the chat views: the multi-document manager with local
// documents whose assistants run on the in-memory cloud, the selected chat,
// and optionally the views following it.

#include "scripted_ui.hpp"
#include "test_support.hpp"

#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/chat/chat_widget.hpp"
#include "penwise/ui/chat/chat_widget_toolbar.hpp"
#include "penwise/ui/chat/selected_ai_chat.hpp"

#include <QAction>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace penwise::test {

using strings = std::vector<std::string>;

struct selected_chat_fixture : storage_fixture {
    net::fake_cloud_client fake{queue};
    cloud_document_list list{queue, *settings, std::make_unique<cloud_document_storage>(fake),
                             std::make_unique<filesystem_document_storage>(dir() / "local", *settings, queue, "local")};
    scripted_ui ui{queue};
    std::unique_ptr<multi_document_manager> manager = std::make_unique<multi_document_manager>(
        list, queue, ui, *settings, [this](cloud_document_list_item* item) -> std::unique_ptr<document> {
            return std::make_unique<loadable_cloud_ai_text_document>(fake, queue, list, item, std::nullopt);
        });
    std::unique_ptr<ui::selected_ai_chat> chat;
    std::unique_ptr<ui::selected_chat_widget> view;
    strings events;

    selected_chat_fixture() { run(); }
    ~selected_chat_fixture() override
    {
        view.reset();
        chat.reset();
        manager.reset();
        run();
    }

    document* open_untitled(bool loaded = true)
    {
        manager->new_document([this](const std::wstring& name) -> std::unique_ptr<document> {
            return std::make_unique<loadable_file_ai_text_document>(std::filesystem::path(), name, fake, queue,
                                                                    *settings, std::nullopt);
        });
        if (loaded) {
            run();
        }
        return manager->selected_document();
    }

    static text::text_agent* agent_of(document* doc)
    {
        auto* loadable = dynamic_cast<loadable_document*>(doc);
        auto* ai = dynamic_cast<ai_text_document*>(loadable ? loadable->document() : doc);
        return ai ? &ai->chat() : nullptr;
    }

    /// Starts following, with the views when asked; notices are recorded after the views have handled them.
    void follow(bool with_views, int height = 500)
    {
        chat = std::make_unique<ui::selected_ai_chat>(*manager);
        if (with_views) {
            view = std::make_unique<ui::selected_chat_widget>(*chat, false, nullptr);
            view->resize(300, height);
            view->show();
        }
        chat->before_chat_selected.connect([this] { events.push_back("before" + views_state()); });
        chat->after_chat_selected.connect([this] {
            events.push_back(std::string("after ") + (chat->chat() ? "chat" : "none") + views_state());
        });
    }

    /// " (views empty)" while the views hold no assistant, " (views on chat)" when they show `chat()`.
    std::string views_state() const
    {
        if (!view) {
            return {};
        }
        ui::chat_widget* w = view->chat_view();
        ui::chat_input_widget* input = w->input_widget();
        if (!input->current_agent() && w->model().messages().empty() && !w->delete_action->isEnabled()) {
            return " (views empty)";
        }
        if (input->current_agent() == chat->chat() && w->delete_action->isEnabled() == (chat->chat() != nullptr)) {
            return " (views on chat)";
        }
        return " (views inconsistent)";
    }

    void type_and_send(const QString& text)
    {
        QPlainTextEdit* field = view->chat_view()->input_widget()->field();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    bool send_enabled() const { return view->chat_view()->input_widget()->tools()->send()->isEnabled(); }
};

} // namespace penwise::test
