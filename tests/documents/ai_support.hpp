/*
 * Supplies the document tests with a cloud list, text models and assistants that all work on one
 * in-memory service and one queue. The helpers that ask the service run the queue until the answer
 * is there, which also runs other work waiting in it.
 */
#pragma once

#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "test_support.hpp"

namespace penwise::test {

/// Real parts for AI documents: the in-memory cloud backend, the cloud list
/// over it, and text models with assistants on cloud chats.
struct ai_fixture : storage_fixture {
    // Declared before the list, whose storage refers to it, so it is built first and destroyed
    // last.
    net::fake_cloud_client fake{queue};
    cloud_document_list list{queue, *settings, std::make_unique<cloud_document_storage>(fake),
                             std::make_unique<filesystem_document_storage>(dir() / "local", *settings, queue, "local")};

    // Lets the list load, so members of derived fixtures can already look up items.
    ai_fixture() { run(); }

    // The model comes first, so the assistant that refers to it is destroyed before it.
    struct parts {
        std::unique_ptr<text::text_document> model;
        std::unique_ptr<text::text_agent> agent;
    };

    parts make_parts(const std::wstring& text = L"")
    {
        auto model = std::make_unique<text::text_document>();
        auto agent = make_agent(*model);
        model->set_plain_text(text);
        // Setting the text must not count as an edit; the document starts unmodified.
        model->set_modified(false);
        return {std::move(model), std::move(agent)};
    }

    std::unique_ptr<text::text_agent> make_agent(text::text_document& model)
    {
        return std::make_unique<text::text_agent>(std::make_unique<cloud_agent_impl>(fake, L"chat", queue), queue, model,
                                                  text::doc_access_mode::read);
    }

    std::string server_content(std::int32_t id)
    {
        std::string content = "<none>";
        auto handle = fake.load_document(id, [&](const async::async_result<std::vector<std::byte>>& r) {
            content = r.value ? text_of(*r.value) : "<error>";
        });
        run();
        return content;
    }

    std::vector<net::cloud_client::document> server_records()
    {
        std::vector<net::cloud_client::document> records;
        auto handle = fake.get_documents([&](const auto& r) { records = *r.value; });
        run();
        return records;
    }
};

/// The chat log of an assistant as lines "user: text" and "agent: text".
inline std::vector<std::string> log_lines(text::text_agent& agent)
{
    std::vector<std::string> lines;
    for (const auto& entry : agent.chat_log().messages) {
        // Entries of other kinds are left out of the result.
        if (const auto* user = dynamic_cast<const text::user_message*>(entry.get())) {
            lines.push_back("user: " + string_to_utf8(user->text));
        } else if (const auto* reply = dynamic_cast<const text::agent_response*>(entry.get())) {
            lines.push_back("agent: " + string_to_utf8(reply->text));
        }
    }
    return lines;
}

} // namespace penwise::test
