#pragma once

#include "penwise/net/cloud_client.hpp"
#include "penwise/text/text_agent_impl.hpp"

#include <map>
#include <memory>
#include <string>

namespace penwise::async {
class event_queue;
}

namespace penwise {

/// Agent back end over the cloud service's tools chat: every request becomes
/// one tools message or tool result of a fixed chat, sent with the access mode
/// alone (never instructions or tool schemas); text actions go to the service's
/// AI endpoint.
///
/// A request it cannot send is answered with an error on a later turn of
/// `queue`. Replies arriving after the back end is gone are dropped.
class cloud_agent_impl : public text::text_agent_impl {
public:
    /// `client` and `queue` are not owned and must outlive the back end.
    cloud_agent_impl(net::cloud_client& client, std::wstring chat_id, async::event_queue& queue);
    ~cloud_agent_impl() override;
    cloud_agent_impl(const cloud_agent_impl&) = delete;
    cloud_agent_impl& operator=(const cloud_agent_impl&) = delete;

    /// Ignores `tool_defs` and `instructions`.
    async::operation_handle send_request(std::unique_ptr<ai::agent_request>&& request,
                                         const ai::tool_def_list& tool_defs, const std::wstring& instructions,
                                         const ai::response_callback& callback) override;

    async::operation_handle text_action(const std::wstring& instruction, const std::wstring& text,
                                        const ai::message_callback& callback) override;

    void set_access_mode(text::doc_access_mode mode) override;

    /// Call ids of tool calls received and not yet answered, with their tool names.
    [[nodiscard]] const std::map<std::string, std::wstring>& pending_calls() const { return pending; }

private:
    [[nodiscard]] net::cloud_client::access_mode cloud_mode() const;
    net::cloud_client::completion<net::cloud_client::tools_message_response>
    reply_handler(const ai::response_callback& callback);
    async::operation_handle fail_later(const ai::response_callback& callback, std::wstring error);

    net::cloud_client& client;
    std::wstring chat_id;
    std::map<std::string, std::wstring> pending;
    text::doc_access_mode mode = text::doc_access_mode::none;
    async::event_queue& queue;
    /// Expires when the back end is destroyed; reply handlers check it.
    std::shared_ptr<cloud_agent_impl*> lifetime;
};

} // namespace penwise
