// A loaded file document for the editor page's benchmarks, whose assistant
// never sends anything, with an event queue posting to the Qt event loop.
#pragma once

#include "penwise/ai/agent.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

namespace bench {

/// Posts to the Qt event loop.
class posting_queue : public penwise::async::event_queue_impl {
public:
    void post_action(const std::function<void()>& action) override { QTimer::singleShot(0, qApp, action); }
    void post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action) override
    {
        QTimer::singleShot(delay, qApp, action);
    }
};

class silent_backend : public penwise::ai::agent_impl {
public:
    penwise::async::operation_handle send_request(std::unique_ptr<penwise::ai::agent_request>&&,
                                                  const penwise::ai::tool_def_list&, const std::wstring&,
                                                  const penwise::ai::response_callback&) override
    {
        return {};
    }
};

/// The unmodified file document of `text`, with its assistant.
inline std::unique_ptr<penwise::file_ai_text_document> page_document(penwise::async::event_queue& queue,
                                                                     std::unique_ptr<penwise::text::text_document> text)
{
    text->set_modified(false);
    auto agent = std::make_unique<penwise::text::text_agent>(std::make_unique<silent_backend>(), queue, *text,
                                                             penwise::text::doc_access_mode::write);
    return std::make_unique<penwise::file_ai_text_document>(std::filesystem::path(), L"bench", queue, std::move(text),
                                                            std::move(agent), penwise::ai_text_document::history_type{});
}

} // namespace bench
