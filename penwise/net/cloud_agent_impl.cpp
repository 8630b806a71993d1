#include "penwise/net/cloud_agent_impl.hpp"

#include "penwise/core/event_queue.hpp"
#include "penwise/net/cloud_wire.hpp"

#include <utility>

namespace penwise {

using net::cloud_client;

cloud_agent_impl::cloud_agent_impl(net::cloud_client& cloud, std::wstring chat, async::event_queue& event_queue)
    : client(cloud), chat_id(std::move(chat)), queue(event_queue), lifetime(std::make_shared<cloud_agent_impl*>(this))
{
}

cloud_agent_impl::~cloud_agent_impl() = default;

cloud_client::access_mode cloud_agent_impl::cloud_mode() const
{
    switch (mode) {
    case text::doc_access_mode::read:
        return cloud_client::access_mode::read;
    case text::doc_access_mode::write:
        return cloud_client::access_mode::write;
    default:
        return cloud_client::access_mode::none;
    }
}

void cloud_agent_impl::set_access_mode(text::doc_access_mode access)
{
    mode = access;
}

async::operation_handle cloud_agent_impl::send_request(std::unique_ptr<ai::agent_request>&& request,
                                                       const ai::tool_def_list& /*tool_defs*/,
                                                       const std::wstring& /*instructions*/,
                                                       const ai::response_callback& callback)
{
    const ai::response_callback done = callback;
    if (const auto* message = dynamic_cast<const ai::message_request*>(request.get())) {
        return client.send_tools_message(chat_id, message->text, cloud_mode(), reply_handler(done));
    }
    if (const auto* result = dynamic_cast<const ai::function_call_result_request*>(request.get())) {
        const auto it = pending.find(result->call_id);
        if (it == pending.end()) {
            return fail_later(done, L"no pending tool call with id '" + net::wire::from_utf8(result->call_id) +
                                        L"'");
        }
        const std::wstring tool_name = std::move(it->second);
        pending.erase(it);
        return client.send_tools_result(chat_id, result->call_id, tool_name, result->output, cloud_mode(),
                                        reply_handler(done));
    }
    return fail_later(done, L"unsupported agent request");
}

async::operation_handle cloud_agent_impl::text_action(const std::wstring& instruction, const std::wstring& text,
                                                      const ai::message_callback& callback)
{
    return client.text_action(instruction, text, callback);
}

cloud_client::completion<cloud_client::tools_message_response>
cloud_agent_impl::reply_handler(const ai::response_callback& callback)
{
    return [this, life = std::weak_ptr<cloud_agent_impl*>(lifetime),
            callback](const async::async_result<cloud_client::tools_message_response>& reply) {
        if (life.expired()) {
            return;
        }
        async::async_result<std::unique_ptr<ai::agent_response>> out;
        if (!reply.value) {
            out.error = reply.error;
        } else if (reply.value->kind == cloud_client::tools_message_response::message) {
            out.value = std::make_unique<ai::message_response>(reply.value->text);
        } else {
            const cloud_client::tools_message_response& call = *reply.value;
            pending[call.call_id] = call.tool_name;
            out.value = std::make_unique<ai::function_call_response>(call.call_id, call.tool_name, call.arguments);
        }
        if (callback) {
            callback(std::move(out));
        }
    };
}

async::operation_handle cloud_agent_impl::fail_later(const ai::response_callback& callback, std::wstring error)
{
    // Holds no reference to the back end, which may be gone by then.
    return queue.post_action([callback, error = std::move(error)] {
        if (callback) {
            callback(async::async_result<std::unique_ptr<ai::agent_response>>::failure(error));
        }
    });
}

} // namespace penwise
