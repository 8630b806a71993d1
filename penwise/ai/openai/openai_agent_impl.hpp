#pragma once

#include "penwise/ai/agent.hpp"

#include <functional>
#include <memory>
#include <string>

namespace penwise::net {
class http_client;
}

namespace penwise::ai::openai {

/// The public OpenAI API origin.
inline constexpr const char* default_api_base_url = "https://api.openai.com";

/// Agent back end over the OpenAI Conversations and Responses API. Every request
/// adds one input item to a server-side conversation that is fixed for the life
/// of the object; nothing else is kept between requests. The key is a secret:
/// it travels only in the "Authorization" header and is never logged.
class openai_agent_impl : public agent_impl {
public:
    using creation_callback =
        std::function<void(async::async_result<std::unique_ptr<openai_agent_impl>>&&)>;

    openai_agent_impl(net::http_client& client, const std::wstring& key, const std::wstring& model,
                      std::string conversation_id, std::string api_base_url = default_api_base_url);

    /// Creates a conversation and calls back with a new back end on it, or with
    /// the error. The completion refers to nothing of the caller.
    static async::operation_handle start_new_conversation(net::http_client& client, const std::wstring& key,
                                                          const std::wstring& model,
                                                          const creation_callback& callback,
                                                          const std::string& api_base_url = default_api_base_url);

    /// Sends the request as one new item of the conversation. The completion
    /// holds only a copy of `callback`, so this object may be destroyed while
    /// the request runs.
    async::operation_handle send_request(std::unique_ptr<agent_request>&& request, const tool_def_list& tool_defs,
                                         const std::wstring& instructions,
                                         const response_callback& callback) override;

    [[nodiscard]] const std::string& conversation_id() const { return conversation; }

private:
    net::http_client& client;
    std::wstring key;
    std::wstring model;
    std::string conversation;
    std::string base_url;
};

} // namespace penwise::ai::openai
