/*
 * Turns each request of the agent loop into a JSON POST to the service and each reply into one
 * agent response or one error text. A conversation id comes first: the static creation call
 * obtains it and builds a back end around it, and later requests name that id, so a body carries
 * just one new input item. Both paths send through the same helper and check a result in the same
 * order: transport failure, HTTP status, then the parsed body. Exceptions from building or parsing
 * a body are caught here and reach the callback as failures.
 */
#include "penwise/ai/openai/openai_agent_impl.hpp"

#include "penwise/ai/openai/protocol.hpp"
#include "penwise/ai/openai/schema.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/http/http_client.hpp"
#include "penwise/http/http_status.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace penwise::ai::openai {

namespace {

// A failure's message may quote bytes that are not UTF-8 (a malformed body in a
// parse error); the caller still gets an error, with replacement characters.
std::wstring error_text(const std::exception& e)
{
    try {
        return from_utf8(e.what());
    } catch (const std::exception&) {
        // The inner exception is left unnamed, so `e` is still the original failure and its text
        // is what gets converted.
        return from_utf8_lossy(e.what());
    }
}

net::http_headers headers_for(const std::wstring& key)
{
    return {{"Authorization", "Bearer " + to_utf8(key)}, {"Content-Type", "application/json"}};
}

// Starts the request and attaches its completion before the caller gets the handle. The handle is
// not kept here, so the caller alone decides how long it lives.
async::operation_handle post(net::http_client& client, const std::string& url, const std::wstring& key,
                             const std::string& body, const net::http_completion& completion,
                             net::http_timeout_kind timeout = net::http_timeout_kind::standard)
{
    auto handle = client.request(net::http_request_type::http_post, url, headers_for(key), body, timeout);
    handle->set_completion_handler(completion);
    return handle;
}

/// The agent response of a reply: the first function call wherever it stands,
/// else the first output text of the first message that has one.
std::unique_ptr<agent_response> pick_response(const response& reply)
{
    // Calls are searched for in a pass of their own, so an output of [message, call] yields the
    // call, although the message stands first.
    for (const auto& item : reply.output) {
        if (const auto* call = std::get_if<function_call>(&item)) {
            return std::make_unique<function_call_response>(call->call_id, call->name, call->arguments);
        }
    }
    // Reached only without a call. Messages with no content are skipped: contents [] and then
    // ["a", "b"] give "a".
    for (const auto& item : reply.output) {
        if (const auto* message = std::get_if<output_message>(&item); message && !message->content.empty()) {
            return std::make_unique<message_response>(message->content.front().text);
        }
    }
    return nullptr;
}

input_item to_input_item(const agent_request& request)
{
    if (const auto* message = dynamic_cast<const message_request*>(&request)) {
        return input_message{"user", message->text};
    }
    // The reference cast throws `std::bad_cast` for any other request type; `send_request` calls
    // this inside its try block, so that too becomes a failure result.
    const auto& result = dynamic_cast<const function_call_result_request&>(request);
    return function_call_output{result.call_id, result.output};
}

} // namespace

// Sends nothing; the conversation id must already be known. The client is held by reference and
// must outlive this object.
openai_agent_impl::openai_agent_impl(net::http_client& http, const std::wstring& api_key,
                                     const std::wstring& model_name, std::string conversation_id,
                                     std::string api_base_url)
    : client(http), key(api_key), model(model_name), conversation(std::move(conversation_id)),
      base_url(std::move(api_base_url))
{
}

async::operation_handle openai_agent_impl::start_new_conversation(net::http_client& client, const std::wstring& key,
                                                                  const std::wstring& model,
                                                                  const creation_callback& callback,
                                                                  const std::string& api_base_url)
{
    using result_type = async::async_result<std::unique_ptr<openai_agent_impl>>;
    // The strings and the callback are copied because the reply arrives after this function's
    // arguments may be gone. The client is captured by reference and must still exist then, since
    // the new back end is built on it.
    auto completion = [&client, key, model, callback,
                       api_base_url](const async::async_result<net::http_response>& result) {
        if (!result.value) {
            callback(result_type::failure(result.error));
            return;
        }
        if (auto message = net::http_status_error(*result.value)) {
            callback(result_type::failure(std::move(*message)));
            return;
        }
        // Declared outside the try block so that the callback runs after it. Called inside, a
        // callback that throws would be caught as a parse error and called a second time.
        std::optional<std::string> id;
        std::wstring error;
        try {
            // Malformed JSON, a missing "id" and an "id" that is not a string all throw here and
            // end in the same catch.
            id = json::parse(result.value->body).at("id").get<std::string>();
        } catch (const std::exception& e) {
            error = error_text(e);
        }
        if (!id) {
            callback(result_type::failure(std::move(error)));
            return;
        }
        callback(result_type::success(
            std::make_unique<openai_agent_impl>(client, key, model, std::move(*id), api_base_url)));
    };
    return post(client, api_base_url + "/v1/conversations", key, create_conversation_body, completion);
}

async::operation_handle openai_agent_impl::send_request(std::unique_ptr<agent_request>&& request,
                                                        const tool_def_list& tool_defs,
                                                        const std::wstring& instructions,
                                                        const response_callback& callback)
{
    using result_type = async::async_result<std::unique_ptr<agent_response>>;
    std::string body;
    try {
        openai::request record;
        record.model = model;
        record.input.push_back(to_input_item(*request));
        record.conversation = conversation;
        record.instructions = instructions;
        // Not `json document = record`: a conversion that throws inside the
        // json constructor would leak the half-built object.
        json document;
        to_json(document, record);
        // Without tools the "tools" key is left out altogether rather than sent as an empty array.
        if (!tool_defs.empty()) {
            json tools = json::array();
            for (const tools::abstract_tool_def* definition : tool_defs) {
                tools.push_back(generate_tool_schema(*definition));
            }
            document["tools"] = std::move(tools);
        }
        // Asks for at most one call per reply, because `pick_response` hands on only the first and
        // the exchange remembers a single call id.
        document["parallel_tool_calls"] = false;
        body = serialize(document);
    } catch (const std::exception& e) {
        // Only texts that cannot be encoded get here; nothing is sent.
        callback(result_type::failure(error_text(e)));
        // The callback has already run at this point, so the handle is empty; `agent` checks
        // whether the exchange has ended before it stores a step.
        return {};
    }

    auto completion = [callback](const async::async_result<net::http_response>& result) {
        if (!result.value) {
            callback(result_type::failure(result.error));
            return;
        }
        if (auto message = net::http_status_error(*result.value)) {
            callback(result_type::failure(std::move(*message)));
            return;
        }
        std::unique_ptr<agent_response> picked;
        std::wstring error;
        try {
            const response reply = json::parse(result.value->body).get<response>();
            // The picked response holds copies of its strings, so it stays valid when `reply` goes
            // at the end of this block.
            picked = pick_response(reply);
            if (!picked) {
                error = L"no output in response";
            }
        } catch (const std::exception& e) {
            error = error_text(e);
        }
        // Null after a parse error as well as after a reply with nothing usable; `error` tells
        // them apart. A success must hold a response, so null is never passed on as one.
        if (!picked) {
            callback(result_type::failure(std::move(error)));
            return;
        }
        callback(result_type::success(std::move(picked)));
    };
    return post(client, base_url + "/v1/responses", key, body, completion, net::http_timeout_kind::assistant);
}

} // namespace penwise::ai::openai
