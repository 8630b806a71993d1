#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace penwise::net {

/// The cloud service: account, chats, AI text actions, stored text actions and
/// documents. Every asynchronous operation calls its completion function once,
/// with a value or an error text, unless its handle is dropped first; then never.
/// Completion functions must not be empty.
class cloud_client {
public:
    /// Metadata of one cloud document.
    struct document {
        std::int32_t id = 0;
        std::wstring name;
        std::string content_type;
        std::uint64_t size_bytes = 0;
        std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> updated_at{};
        std::optional<std::wstring> associated_chat_id;
    };

    /// One text-action preset; `data` is kept for the client and passed through unchanged.
    struct user_action {
        std::int32_t id = 0;
        std::wstring name;
        std::wstring prompt;
        nlohmann::json data;
    };

    struct user_info {
        std::int32_t id = 0;
        std::wstring email;
        std::wstring name;
        std::wstring provider;
        std::wstring role;
        bool email_verified = true;
    };

    struct user_profile {
        std::wstring name;
    };

    struct chat_message {
        std::wstring role;
        std::wstring text;
    };

    /// Reply of the tool-using chat: a text answer or a tool call.
    struct tools_message_response {
        enum kind_type : std::int32_t { message = 0, tool_call = 1 };
        kind_type kind = message;
        std::wstring text;
        std::wstring tool_name;
        std::string call_id;
        std::wstring arguments;
    };

    struct try_get_me_result {
        enum status_type : std::int32_t { signed_in = 0, not_signed_in = 1, email_not_verified = 2 };
        status_type status = signed_in;
        /// Filled only for `signed_in`.
        user_info user;
    };

    struct password_reset_result {
        enum status_type : std::int32_t { done = 0, invalid_code = 1, code_expired = 2 };
        std::wstring user_login;
        std::wstring user_key;
        status_type status = done;
    };

    /// How far the assistant of a server chat may touch the open document.
    enum class access_mode : std::int32_t { none = 0, read = 1, write = 2 };

    template <class T>
    using completion = std::function<void(const async::async_result<T>&)>;
    using handle = async::operation_handle;
    using bytes = std::vector<std::byte>;

    virtual ~cloud_client() = default;

    virtual const std::wstring& url() const = 0;
    virtual void set_url(const std::wstring& url) = 0;
    /// Login sent with later requests.
    virtual void set_user(const std::wstring& login) = 0;
    /// API key sent with later requests.
    virtual void set_api_key(const std::wstring& key) = 0;

    virtual handle text_action(const std::wstring& prompt, const std::wstring& text,
                               const completion<std::wstring>& done) = 0;
    virtual handle create_chat(const completion<std::wstring>& done) = 0;
    virtual handle send_chat_message(const std::wstring& chat_id, const std::wstring& message,
                                     const completion<std::wstring>& done) = 0;
    virtual handle send_tools_message(const std::wstring& chat_id, const std::wstring& text, access_mode mode,
                                      const completion<tools_message_response>& done) = 0;
    virtual handle send_tools_result(const std::wstring& chat_id, const std::string& call_id,
                                     const std::wstring& tool_name, const std::wstring& content, access_mode mode,
                                     const completion<tools_message_response>& done) = 0;
    /// Entries in the service's order.
    virtual handle get_chat_log(const std::wstring& chat_id, const completion<std::vector<chat_message>>& done) = 0;
    virtual handle delete_chat(const std::wstring& chat_id, const completion<bool>& done) = 0;

    virtual handle get_me(const completion<user_info>& done) = 0;
    /// A refused key or an unconfirmed address is a value, not an error.
    virtual handle try_get_me(const completion<try_get_me_result>& done) = 0;
    virtual handle update_user_info(const user_profile& profile, const completion<user_info>& done) = 0;
    /// An empty invite id is not sent. The value is the new account's API key.
    virtual handle register_user(const std::wstring& email, const std::wstring& name, const std::wstring& password,
                                 const std::wstring& invite_id, const completion<std::wstring>& done) = 0;
    virtual handle verify_email(const std::wstring& code, const completion<bool>& done) = 0;
    virtual handle resend_verification_email(const completion<bool>& done) = 0;
    virtual handle reset_api_key(const completion<std::wstring>& done) = 0;
    /// The API key, or an empty optional when the service rejects the e-mail and password.
    virtual handle login(const std::wstring& email, const std::wstring& password,
                         const completion<std::optional<std::wstring>>& done) = 0;
    virtual handle logout(const completion<bool>& done) = 0;
    virtual handle request_password_recovery(const std::wstring& email, const completion<bool>& done) = 0;
    virtual handle reset_password(const std::wstring& code, const std::wstring& password,
                                  const completion<password_reset_result>& done) = 0;
    virtual handle change_password(const std::wstring& password, const completion<bool>& done) = 0;

    /// The action's id is not sent; the value carries the new one.
    virtual handle create_action(const user_action& action, const completion<user_action>& done) = 0;
    virtual handle list_actions(const completion<std::vector<user_action>>& done) = 0;
    virtual handle update_action(const user_action& action, const completion<user_action>& done) = 0;
    /// Replaces the whole list, in the given order.
    virtual handle update_actions_batch(const std::vector<user_action>& actions,
                                        const completion<std::vector<user_action>>& done) = 0;
    virtual handle delete_action(std::int32_t id, const completion<bool>& done) = 0;
    virtual handle execute_action(std::int32_t id, const std::wstring& text, const completion<std::wstring>& done) = 0;

    virtual handle get_documents(const completion<std::vector<document>>& done) = 0;
    virtual handle create_document(const std::wstring& name, const bytes& content, const std::string& content_type,
                                   const completion<document>& done) = 0;
    virtual handle load_document(std::int32_t id, const completion<bytes>& done) = 0;
    virtual handle update_document(std::int32_t id, std::optional<std::wstring> name,
                                   std::optional<std::wstring> chat_id, const completion<document>& done) = 0;
    virtual handle save_document(std::int32_t id, const std::wstring& name, const bytes& content,
                                 const std::string& content_type, const completion<document>& done) = 0;
    virtual handle delete_document(std::int32_t id, const completion<bool>& done) = 0;
};

} // namespace penwise::net
