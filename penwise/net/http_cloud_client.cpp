#include "penwise/net/http_cloud_client.hpp"

#include "penwise/core/log.hpp"
#include "penwise/http/http_status.hpp"
#include "penwise/net/cloud_wire.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace penwise::net {

using namespace wire;

namespace {

template <class T>
using result = async::async_result<T>;

using user_info = cloud_client::user_info;
using user_action = cloud_client::user_action;
using document = cloud_client::document;
using chat_message = cloud_client::chat_message;
using tools_message_response = cloud_client::tools_message_response;
using try_get_me_result = cloud_client::try_get_me_result;
using password_reset_result = cloud_client::password_reset_result;

template <class T>
result<T> failure_utf8(const std::string& text)
{
    return result<T>::failure(from_utf8(text));
}

template <class T>
result<T> from_expected(expected<T>&& value)
{
    if (!value) {
        return failure_utf8<T>(value.error());
    }
    return result<T>::success(std::move(*value));
}

/// The general checks after the special statuses: the status message, the
/// body parse and then the operation's reader.
template <class T>
result<T> read_json(const http_response& response, expected<T> (*parse)(const json&))
{
    if (auto message = http_status_error(response)) {
        return result<T>::failure(std::move(*message));
    }
    auto body = parse_body(response.body);
    if (!body) {
        return failure_utf8<T>(body.error());
    }
    return from_expected(parse(*body));
}

result<bool> read_bool(const http_response& response)
{
    if (auto message = http_status_error(response)) {
        return result<bool>::failure(std::move(*message));
    }
    return result<bool>::success(true);
}

std::string decimal(std::int32_t id) { return std::to_string(id); }

std::string chat_path(const std::wstring& chat_id) { return "api/chat/" + path_segment(to_utf8(chat_id)); }

http_headers with_request_id(http_headers headers)
{
    headers["Request-Id"] = generate_request_id();
    return headers;
}

http_headers json_only_headers() { return {{"Content-Type", "application/json"}}; }

// ---- account ----

expected<user_info> parse_get_me_response(const json& reply)
{
    const auto user_it = reply.is_object() ? reply.find("user") : reply.end();
    if (!reply.is_object() || user_it == reply.end() || !user_it->is_object()) {
        return std::unexpected(std::string("missing or invalid field: \"user\""));
    }
    const json& user = *user_it;
    auto id = get_int(user, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    user_info info;
    info.id = *id;
    const std::pair<const char*, std::wstring*> strings[] = {
        {"email", &info.email}, {"name", &info.name}, {"provider", &info.provider}, {"role", &info.role}};
    for (const auto& [name, field] : strings) {
        auto text = get_string(user, name);
        if (!text) {
            return std::unexpected(text.error());
        }
        *field = from_utf8(*text);
    }
    const auto verified = user.find("emailVerified");
    if (verified != user.end()) {
        if (!verified->is_boolean()) {
            return std::unexpected(std::string("field \"emailVerified\" must be a boolean"));
        }
        info.email_verified = verified->get<bool>();
    }
    return info;
}

expected<std::wstring> parse_api_key_response(const json& reply)
{
    if (reply.is_object()) {
        for (const char* name : {"userKey", "apiKey", "api_key", "key"}) {
            const auto it = reply.find(name);
            if (it != reply.end() && it->is_string()) {
                return from_utf8(it->get<std::string>());
            }
        }
    }
    return std::unexpected(std::string("response does not contain api key"));
}

result<user_info> read_user(const http_response& response) { return read_json(response, parse_get_me_response); }

result<std::wstring> read_api_key(const http_response& response)
{
    return read_json(response, parse_api_key_response);
}

/// The error code of a JSON object body, or empty.
std::string error_code(const std::string& body)
{
    const json value = json::parse(body, nullptr, false);
    if (value.is_object()) {
        const auto it = value.find("code");
        if (it != value.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

result<try_get_me_result> read_try_get_me(const http_response& response)
{
    if (response.status == 401) {
        return result<try_get_me_result>::success({try_get_me_result::not_signed_in, {}});
    }
    if (response.status == 403 && error_code(response.body) == "EMAIL_NOT_VERIFIED") {
        return result<try_get_me_result>::success({try_get_me_result::email_not_verified, {}});
    }
    return read_json<try_get_me_result>(response, [](const json& reply) -> expected<try_get_me_result> {
        auto user = parse_get_me_response(reply);
        if (!user) {
            return std::unexpected(user.error());
        }
        return try_get_me_result{try_get_me_result::signed_in, std::move(*user)};
    });
}

result<std::optional<std::wstring>> read_login(const http_response& response)
{
    if (response.status == 401) {
        return result<std::optional<std::wstring>>::success(std::nullopt);
    }
    return read_json<std::optional<std::wstring>>(response, [](const json& reply) -> expected<std::optional<std::wstring>> {
        auto key = parse_api_key_response(reply);
        if (!key) {
            return std::unexpected(key.error());
        }
        return std::optional<std::wstring>(std::move(*key));
    });
}

result<password_reset_result> read_reset_password(const http_response& response)
{
    if (response.status == 422) {
        const std::string code = error_code(response.body);
        if (code == "INVALID_PASSWORD_RECOVERY_CODE") {
            return result<password_reset_result>::success({{}, {}, password_reset_result::invalid_code});
        }
        if (code == "PASSWORD_RECOVERY_CODE_EXPIRED") {
            return result<password_reset_result>::success({{}, {}, password_reset_result::code_expired});
        }
    }
    return read_json<password_reset_result>(response, [](const json& reply) -> expected<password_reset_result> {
        auto login = get_string(reply, "userLogin");
        if (!login) {
            return std::unexpected(login.error());
        }
        auto key = get_string(reply, "userKey");
        if (!key) {
            return std::unexpected(key.error());
        }
        return password_reset_result{from_utf8(*login), from_utf8(*key), password_reset_result::done};
    });
}

// ---- chat and AI ----

const char* access_mode_text(cloud_client::access_mode mode)
{
    switch (mode) {
    case cloud_client::access_mode::none:
        return "none";
    case cloud_client::access_mode::write:
        return "write";
    case cloud_client::access_mode::read:
        break;
    }
    return "read";
}

json tools_body(cloud_client::access_mode mode, json item)
{
    json body = json::object();
    body["access_mode"] = access_mode_text(mode);
    body["items"] = json::array({std::move(item)});
    return body;
}

/// The first member of `names` that holds a string, if any.
const json* first_string(const json& value, std::initializer_list<const char*> names)
{
    if (!value.is_object()) {
        return nullptr;
    }
    for (const char* name : names) {
        const auto it = value.find(name);
        if (it != value.end() && it->is_string()) {
            return &*it;
        }
    }
    return nullptr;
}

expected<std::wstring> parse_text_field(const json& reply)
{
    auto text = get_string(reply, "text");
    if (!text) {
        return std::unexpected(text.error());
    }
    return from_utf8(*text);
}

expected<std::wstring> parse_answer_field(const json& reply)
{
    auto text = get_string(reply, "answer");
    if (!text) {
        return std::unexpected(text.error());
    }
    return from_utf8(*text);
}

expected<std::wstring> parse_chat_id(const json& reply)
{
    if (const json* id = first_string(reply, {"chat_id", "chatId", "id"})) {
        return from_utf8(id->get<std::string>());
    }
    return std::unexpected(std::string("create_chat response does not contain chat id"));
}

expected<tools_message_response> parse_tools_message_response(const json& reply)
{
    auto type = get_string(reply, "type");
    if (!type) {
        return std::unexpected(type.error());
    }
    tools_message_response response;
    if (*type == "message") {
        response.kind = tools_message_response::message;
        if (const json* text = first_string(reply, {"content", "answer", "text"})) {
            response.text = from_utf8(text->get<std::string>());
        }
        return response;
    }
    if (*type == "tool_call") {
        response.kind = tools_message_response::tool_call;
        auto tool_name = get_string(reply, "toolName");
        if (!tool_name) {
            return std::unexpected(tool_name.error());
        }
        auto call_id = get_string(reply, "callId");
        if (!call_id) {
            return std::unexpected(call_id.error());
        }
        const auto arguments = reply.find("arguments");
        if (arguments == reply.end()) {
            return std::unexpected(missing_field("arguments"));
        }
        response.tool_name = from_utf8(*tool_name);
        response.call_id = std::move(*call_id);
        response.arguments = from_utf8(dump_compact(*arguments));
        return response;
    }
    return std::unexpected("unknown tools response type: " + *type);
}

expected<std::vector<chat_message>> parse_chat_log_response(const json& reply)
{
    const json* entries = nullptr;
    if (reply.is_array()) {
        entries = &reply;
    } else if (reply.is_object()) {
        const auto it = reply.find("messages");
        if (it != reply.end() && it->is_array()) {
            entries = &*it;
        }
    }
    if (entries == nullptr) {
        return std::unexpected(std::string("chat log response does not contain messages array"));
    }
    std::vector<chat_message> log;
    log.reserve(entries->size());
    for (const json& entry : *entries) {
        auto role = get_string(entry, "role");
        if (!role) {
            return std::unexpected(role.error());
        }
        const json* text = first_string(entry, {"text", "message", "content"});
        if (text == nullptr) {
            return std::unexpected(std::string("chat log entry does not contain text/message/content"));
        }
        log.push_back({from_utf8(*role), from_utf8(text->get<std::string>())});
    }
    return log;
}

result<std::wstring> read_text(const http_response& response) { return read_json(response, parse_text_field); }
result<std::wstring> read_answer(const http_response& response) { return read_json(response, parse_answer_field); }
result<std::wstring> read_chat_id(const http_response& response) { return read_json(response, parse_chat_id); }
result<tools_message_response> read_tools(const http_response& response)
{
    return read_json(response, parse_tools_message_response);
}
result<std::vector<chat_message>> read_chat_log(const http_response& response)
{
    return read_json(response, parse_chat_log_response);
}

// ---- text actions ----

struct action_payload {
    std::int32_t id = 0;
    std::int32_t order_index = 0;
    user_action action;
};

json action_request_json(const user_action& action)
{
    json body = json::object();
    const json& data = action.data;
    const bool empty = data.is_null() || (data.is_object() && data.empty()) || (data.is_array() && data.empty());
    body["data"] = empty ? json(nullptr) : data;
    body["name"] = to_utf8(action.name);
    body["prompt"] = to_utf8(action.prompt);
    return body;
}

expected<action_payload> parse_action_payload(const json& value)
{
    action_payload payload;
    auto id = get_int(value, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    auto name = get_string(value, "name");
    if (!name) {
        return std::unexpected(name.error());
    }
    auto prompt = get_string(value, "prompt");
    if (!prompt) {
        return std::unexpected(prompt.error());
    }
    const auto order = value.find("orderIndex");
    if (order != value.end() && order->is_number_integer()) {
        auto index = get_int(value, "orderIndex");
        if (!index) {
            return std::unexpected(index.error());
        }
        payload.order_index = *index;
    }
    payload.id = *id;
    payload.action.id = *id;
    payload.action.name = from_utf8(*name);
    payload.action.prompt = from_utf8(*prompt);
    const auto data = value.find("data");
    if (data != value.end() && !data->is_null()) {
        payload.action.data = *data;
    }
    return payload;
}

/// The items of a list reply: an array's elements, nothing for null, an
/// object's member values in key order, or the value itself.
std::vector<const json*> list_items(const json& reply)
{
    std::vector<const json*> items;
    if (reply.is_array() || reply.is_object()) {
        for (const json& item : reply) {
            items.push_back(&item);
        }
    } else if (!reply.is_null()) {
        items.push_back(&reply);
    }
    return items;
}

expected<std::vector<action_payload>> parse_action_payloads(const json& reply)
{
    std::vector<action_payload> payloads;
    for (const json* item : list_items(reply)) {
        auto payload = parse_action_payload(*item);
        if (!payload) {
            return std::unexpected(payload.error());
        }
        payloads.push_back(std::move(*payload));
    }
    return payloads;
}

std::vector<user_action> to_actions(std::vector<action_payload>&& payloads)
{
    std::vector<user_action> actions;
    actions.reserve(payloads.size());
    for (auto& payload : payloads) {
        actions.push_back(std::move(payload.action));
    }
    return actions;
}

expected<std::vector<user_action>> parse_sorted_actions(const json& reply)
{
    auto payloads = parse_action_payloads(reply);
    if (!payloads) {
        return std::unexpected(payloads.error());
    }
    std::stable_sort(payloads->begin(), payloads->end(),
                     [](const action_payload& a, const action_payload& b) { return a.order_index < b.order_index; });
    return to_actions(std::move(*payloads));
}

expected<std::vector<user_action>> parse_actions_in_order(const json& reply)
{
    auto payloads = parse_action_payloads(reply);
    if (!payloads) {
        return std::unexpected(payloads.error());
    }
    return to_actions(std::move(*payloads));
}

expected<user_action> parse_one_action(const json& reply)
{
    auto payload = parse_action_payload(reply);
    if (!payload) {
        return std::unexpected(payload.error());
    }
    return std::move(payload->action);
}

result<std::vector<user_action>> read_sorted_actions(const http_response& response)
{
    return read_json(response, parse_sorted_actions);
}
result<std::vector<user_action>> read_actions_in_order(const http_response& response)
{
    return read_json(response, parse_actions_in_order);
}
result<user_action> read_action(const http_response& response) { return read_json(response, parse_one_action); }

// ---- documents ----

expected<std::uint64_t> read_size(const json& value)
{
    const char* name = "sizeBytes";
    const auto it = value.is_object() ? value.find(name) : value.end();
    if (!value.is_object() || it == value.end()) {
        return std::unexpected(missing_field(name));
    }
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    if (it->is_number_integer()) {
        const auto number = it->get<std::int64_t>();
        if (number < 0) {
            return std::unexpected(out_of_range(name));
        }
        return static_cast<std::uint64_t>(number);
    }
    if (it->is_number_float()) {
        const double number = it->get<double>();
        // 2^64: the first value that does not fit.
        if (!(number >= 0.0) || number >= 18446744073709551616.0) {
            return std::unexpected(out_of_range(name));
        }
        return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(std::string("field \"sizeBytes\" must be a number"));
}

expected<std::int64_t> read_timestamp(const json& value)
{
    const char* name = "updatedAt";
    const auto it = value.is_object() ? value.find(name) : value.end();
    if (!value.is_object() || it == value.end()) {
        return std::unexpected(missing_field(name));
    }
    if (!it->is_number()) {
        return std::unexpected(std::string("field \"updatedAt\" must be a timestamp number"));
    }
    // Before 1970 the count is negative; -2^63 is the lowest that fits, 2^63 the
    // first that does not.
    const double nanoseconds = std::trunc(it->get<double>() * 1000000000.0);
    if (!(nanoseconds >= -9223372036854775808.0) || nanoseconds >= 9223372036854775808.0) {
        return std::unexpected(out_of_range(name));
    }
    return static_cast<std::int64_t>(nanoseconds);
}

expected<document> parse_document_payload(const json& value)
{
    document doc;
    auto id = get_int(value, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    auto name = get_string(value, "name");
    if (!name) {
        return std::unexpected(name.error());
    }
    auto content_type = get_string(value, "contentType");
    if (!content_type) {
        return std::unexpected(content_type.error());
    }
    auto size = read_size(value);
    if (!size) {
        return std::unexpected(size.error());
    }
    auto updated = read_timestamp(value);
    if (!updated) {
        return std::unexpected(updated.error());
    }
    const auto chat = value.find("associatedChatSessionId");
    if (chat != value.end() && !chat->is_null()) {
        if (!chat->is_string()) {
            return std::unexpected(std::string("field \"associatedChatSessionId\" must be a string"));
        }
        doc.associated_chat_id = from_utf8(chat->get<std::string>());
    }
    doc.id = *id;
    doc.name = from_utf8(*name);
    doc.content_type = std::move(*content_type);
    doc.size_bytes = *size;
    doc.updated_at = decltype(doc.updated_at)(std::chrono::nanoseconds(*updated));
    return doc;
}

expected<std::vector<document>> parse_document_list(const json& reply)
{
    std::vector<document> documents;
    for (const json* item : list_items(reply)) {
        auto doc = parse_document_payload(*item);
        if (!doc) {
            return std::unexpected(doc.error());
        }
        documents.push_back(std::move(*doc));
    }
    return documents;
}

result<std::vector<document>> read_documents(const http_response& response)
{
    return read_json(response, parse_document_list);
}
result<document> read_document(const http_response& response) { return read_json(response, parse_document_payload); }

result<cloud_client::bytes> read_content(const http_response& response)
{
    if (auto message = http_status_error(response)) {
        return result<cloud_client::bytes>::failure(std::move(*message));
    }
    const auto* data = reinterpret_cast<const std::byte*>(response.body.data());
    return result<cloud_client::bytes>::success(cloud_client::bytes(data, data + response.body.size()));
}

} // namespace

http_cloud_client::http_cloud_client(http_client& http) : client(http) {}

const std::wstring& http_cloud_client::url() const { return base_url; }
void http_cloud_client::set_url(const std::wstring& url) { base_url = url; }
void http_cloud_client::set_user(const std::wstring& login) { user_login = login; }
void http_cloud_client::set_api_key(const std::wstring& key) { api_key = key; }

http_headers http_cloud_client::common_headers() const
{
    return {{"X-User-Login", to_utf8(user_login)}, {"X-User-Key", to_utf8(api_key)}};
}

http_headers http_cloud_client::common_post_headers() const
{
    http_headers headers = common_headers();
    headers["Content-Type"] = "application/json";
    return headers;
}

template <class T>
cloud_client::handle http_cloud_client::send(http_request_type type, const std::string& path,
                                             const http_headers& headers, const std::string& body,
                                             const completion<T>& done, reader<T> read, const char* log_name,
                                             http_timeout_kind timeout) const
{
    auto request = client.request(type, to_utf8(base_url) + "/" + path, headers, body, timeout);
    // Should this throw, the handle cancels and releases the request on the way out.
    request->set_completion_handler([done, read, log_name](const result<http_response>& reply) {
        if (!reply.value) {
            if (log_name != nullptr) {
                PENWISE_LOG_ERROR(log::get_logger("cloud"), "{} failed: {}", log_name, to_utf8(reply.error));
            }
            done(result<T>::failure(reply.error));
            return;
        }
        done(read(*reply.value));
    });
    return request;
}

// ---- chat and AI ----

cloud_client::handle http_cloud_client::text_action(const std::wstring& prompt, const std::wstring& text,
                                                    const completion<std::wstring>& done)
{
    json body = json::object();
    body["prompt"] = to_utf8(prompt);
    body["text"] = to_utf8(text);
    return send(http_request_type::http_post, "api/ai/ask", with_request_id(common_post_headers()), dump_body(body),
                done, read_text, nullptr, http_timeout_kind::assistant);
}

cloud_client::handle http_cloud_client::create_chat(const completion<std::wstring>& done)
{
    return send(http_request_type::http_post, "api/chat", common_headers(), {}, done, read_chat_id);
}

cloud_client::handle http_cloud_client::send_chat_message(const std::wstring& chat_id, const std::wstring& message,
                                                          const completion<std::wstring>& done)
{
    json body = json::object();
    body["text"] = to_utf8(message);
    return send(http_request_type::http_post, chat_path(chat_id) + "/message",
                with_request_id(common_post_headers()), dump_body(body), done, read_answer, nullptr,
                http_timeout_kind::assistant);
}

cloud_client::handle http_cloud_client::send_tools_message(const std::wstring& chat_id, const std::wstring& text,
                                                           access_mode mode,
                                                           const completion<tools_message_response>& done)
{
    json item = json::object();
    item["content"] = to_utf8(text);
    item["role"] = "user";
    item["type"] = "message";
    return send(http_request_type::http_post, chat_path(chat_id) + "/message/tools",
                with_request_id(common_post_headers()), dump_body(tools_body(mode, std::move(item))), done,
                read_tools, "send_tools_message", http_timeout_kind::assistant);
}

cloud_client::handle http_cloud_client::send_tools_result(const std::wstring& chat_id, const std::string& call_id,
                                                          const std::wstring& tool_name, const std::wstring& content,
                                                          access_mode mode,
                                                          const completion<tools_message_response>& done)
{
    json item = json::object();
    item["callId"] = call_id;
    item["content"] = to_utf8(content);
    item["toolName"] = to_utf8(tool_name);
    item["type"] = "tool_result";
    return send(http_request_type::http_post, chat_path(chat_id) + "/message/tools",
                with_request_id(common_post_headers()), dump_body(tools_body(mode, std::move(item))), done,
                read_tools, "send_tools_result", http_timeout_kind::assistant);
}

cloud_client::handle http_cloud_client::get_chat_log(const std::wstring& chat_id,
                                                     const completion<std::vector<chat_message>>& done)
{
    return send(http_request_type::http_get, chat_path(chat_id) + "/log", common_headers(), {}, done, read_chat_log);
}

cloud_client::handle http_cloud_client::delete_chat(const std::wstring&, const completion<bool>& done)
{
    done(result<bool>::failure(L"delete_chat is not implemented yet"));
    return {};
}

// ---- account ----

cloud_client::handle http_cloud_client::get_me(const completion<user_info>& done)
{
    return send(http_request_type::http_get, "api/me", common_headers(), {}, done, read_user);
}

cloud_client::handle http_cloud_client::try_get_me(const completion<try_get_me_result>& done)
{
    return send(http_request_type::http_get, "api/me", common_headers(), {}, done, read_try_get_me);
}

cloud_client::handle http_cloud_client::update_user_info(const user_profile& profile,
                                                         const completion<user_info>& done)
{
    json body = json::object();
    body["name"] = to_utf8(profile.name);
    return send(http_request_type::http_patch, "api/me", common_post_headers(), dump_body(body), done, read_user);
}

cloud_client::handle http_cloud_client::register_user(const std::wstring& email, const std::wstring& name,
                                                      const std::wstring& password, const std::wstring& invite_id,
                                                      const completion<std::wstring>& done)
{
    json body = json::object();
    body["email"] = to_utf8(email);
    body["name"] = to_utf8(name);
    body["password"] = to_utf8(password);
    if (!invite_id.empty()) {
        body["invite_id"] = to_utf8(invite_id);
    }
    return send(http_request_type::http_post, "api/auth/register", json_only_headers(), dump_body(body), done,
                read_api_key);
}

cloud_client::handle http_cloud_client::verify_email(const std::wstring& code, const completion<bool>& done)
{
    json body = json::object();
    body["code"] = to_utf8(code);
    return send(http_request_type::http_post, "api/auth/verify-email", common_post_headers(), dump_body(body), done,
                read_bool);
}

cloud_client::handle http_cloud_client::resend_verification_email(const completion<bool>& done)
{
    return send(http_request_type::http_post, "api/auth/verification-email/resend", common_post_headers(), {}, done,
                read_bool);
}

cloud_client::handle http_cloud_client::reset_api_key(const completion<std::wstring>& done)
{
    return send(http_request_type::http_post, "api/auth/reset-key", with_request_id(common_post_headers()), {}, done,
                read_api_key);
}

cloud_client::handle http_cloud_client::login(const std::wstring& email, const std::wstring& password,
                                              const completion<std::optional<std::wstring>>& done)
{
    json body = json::object();
    body["email"] = to_utf8(email);
    body["password"] = to_utf8(password);
    return send(http_request_type::http_post, "api/auth/login", json_only_headers(), dump_body(body), done,
                read_login);
}

cloud_client::handle http_cloud_client::logout(const completion<bool>& done)
{
    return send(http_request_type::http_post, "api/auth/logout", json_only_headers(), {}, done, read_bool);
}

cloud_client::handle http_cloud_client::request_password_recovery(const std::wstring& email,
                                                                  const completion<bool>& done)
{
    json body = json::object();
    body["email"] = to_utf8(email);
    return send(http_request_type::http_post, "api/auth/password-recovery/request", json_only_headers(),
                dump_body(body), done, read_bool);
}

cloud_client::handle http_cloud_client::reset_password(const std::wstring& code, const std::wstring& password,
                                                       const completion<password_reset_result>& done)
{
    json body = json::object();
    body["code"] = to_utf8(code);
    body["password"] = to_utf8(password);
    return send(http_request_type::http_post, "api/auth/password-recovery/reset", json_only_headers(),
                dump_body(body), done, read_reset_password);
}

cloud_client::handle http_cloud_client::change_password(const std::wstring& password, const completion<bool>& done)
{
    json body = json::object();
    body["password"] = to_utf8(password);
    return send(http_request_type::http_post, "api/auth/password", common_post_headers(), dump_body(body), done,
                read_bool);
}

// ---- text actions ----

cloud_client::handle http_cloud_client::create_action(const user_action& action, const completion<user_action>& done)
{
    return send(http_request_type::http_post, "api/actions", with_request_id(common_post_headers()),
                dump_body(action_request_json(action)), done, read_action);
}

cloud_client::handle http_cloud_client::list_actions(const completion<std::vector<user_action>>& done)
{
    return send(http_request_type::http_get, "api/actions", common_headers(), {}, done, read_sorted_actions);
}

cloud_client::handle http_cloud_client::update_action(const user_action& action, const completion<user_action>& done)
{
    return send(http_request_type::http_put, "api/actions/" + decimal(action.id),
                with_request_id(common_post_headers()), dump_body(action_request_json(action)), done, read_action);
}

cloud_client::handle http_cloud_client::update_actions_batch(const std::vector<user_action>& actions,
                                                             const completion<std::vector<user_action>>& done)
{
    json list = json::array();
    for (const user_action& action : actions) {
        list.push_back(action_request_json(action));
    }
    json body = json::object();
    body["actions"] = std::move(list);
    return send(http_request_type::http_put, "api/actions/batch", with_request_id(common_post_headers()),
                dump_body(body), done, read_actions_in_order);
}

cloud_client::handle http_cloud_client::delete_action(std::int32_t id, const completion<bool>& done)
{
    return send(http_request_type::http_delete, "api/actions/" + decimal(id), with_request_id(common_headers()), {},
                done, read_bool);
}

cloud_client::handle http_cloud_client::execute_action(std::int32_t id, const std::wstring& text,
                                                       const completion<std::wstring>& done)
{
    json body = json::object();
    body["text"] = to_utf8(text);
    return send(http_request_type::http_post, "api/actions/" + decimal(id) + "/execute",
                with_request_id(common_post_headers()), dump_body(body), done, read_text, nullptr,
                http_timeout_kind::assistant);
}

// ---- documents ----

cloud_client::handle http_cloud_client::get_documents(const completion<std::vector<document>>& done)
{
    return send(http_request_type::http_get, "api/documents", common_headers(), {}, done, read_documents);
}

cloud_client::handle http_cloud_client::create_document(const std::wstring& name, const bytes& content,
                                                        const std::string& content_type,
                                                        const completion<document>& done)
{
    const std::string boundary = generate_boundary();
    http_headers headers = common_headers();
    headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    return send(http_request_type::http_post, "api/documents", headers,
                build_document_multipart_body(boundary, name, content, content_type), done, read_document);
}

cloud_client::handle http_cloud_client::load_document(std::int32_t id, const completion<bytes>& done)
{
    return send(http_request_type::http_get, "api/documents/" + decimal(id) + "/content", common_headers(), {}, done,
                read_content);
}

cloud_client::handle http_cloud_client::update_document(std::int32_t id, std::optional<std::wstring> name,
                                                        std::optional<std::wstring> chat_id,
                                                        const completion<document>& done)
{
    json body = json::object();
    body["associatedChatSessionId"] = chat_id ? json(to_utf8(*chat_id)) : json(nullptr);
    if (name) {
        body["name"] = to_utf8(*name);
    }
    return send(http_request_type::http_patch, "api/documents/" + decimal(id), common_post_headers(),
                dump_body(body), done, read_document);
}

cloud_client::handle http_cloud_client::save_document(std::int32_t id, const std::wstring& name,
                                                      const bytes& content, const std::string& content_type,
                                                      const completion<document>& done)
{
    const std::string boundary = generate_boundary();
    http_headers headers = common_headers();
    headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    return send(http_request_type::http_put, "api/documents/" + decimal(id), headers,
                build_document_multipart_body(boundary, name, content, content_type), done, read_document);
}

cloud_client::handle http_cloud_client::delete_document(std::int32_t id, const completion<bool>& done)
{
    return send(http_request_type::http_delete, "api/documents/" + decimal(id), common_headers(), {}, done,
                read_bool);
}

} // namespace penwise::net
