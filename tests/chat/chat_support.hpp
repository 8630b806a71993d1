#pragma once

// An assistant on a scripted back end and the manual event queue, for the
// chat views: the test answers its requests.

#include "manual_event_queue.hpp"
#include "scripted_backend.hpp"

#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

#include <memory>
#include <string>

namespace penwise::test {

struct scripted_assistant {
    manual_event_queue& queue;
    text::text_document doc;
    std::shared_ptr<backend_record> backend = std::make_shared<backend_record>();
    std::unique_ptr<text::text_agent> agent;

    explicit scripted_assistant(manual_event_queue& q, text::doc_access_mode mode = text::doc_access_mode::read)
        : queue(q),
          agent(std::make_unique<text::text_agent>(std::make_unique<scripted_text_backend>(backend), q, doc, mode))
    {
    }

    void log_user(const std::wstring& text) { agent->chat_log().add(std::make_unique<text::user_message>(text)); }
    void log_answer(const std::wstring& text) { agent->chat_log().add(std::make_unique<text::agent_response>(text)); }

    /// Answers the newest request with a text, then runs what that posted.
    bool reply(const std::wstring& text)
    {
        const bool answered = backend->answer_message(backend->requests.size() - 1, text);
        queue.manual().run_all();
        return answered;
    }
    bool fail(const std::wstring& error)
    {
        const bool answered = backend->answer_error(backend->requests.size() - 1, error);
        queue.manual().run_all();
        return answered;
    }
};

} // namespace penwise::test
