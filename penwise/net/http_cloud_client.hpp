#pragma once

#include "penwise/http/http_client.hpp"
#include "penwise/net/cloud_client.hpp"

#include <string>

namespace penwise::net {

/// The cloud client over the service's REST API. Each request carries the URL,
/// login and key current at its call; reply handlers hold only the caller's
/// completion function, never this object, so they outlive it safely.
class http_cloud_client : public cloud_client {
public:
    explicit http_cloud_client(http_client& client);

    const std::wstring& url() const override;
    void set_url(const std::wstring& url) override;
    void set_user(const std::wstring& login) override;
    void set_api_key(const std::wstring& key) override;

    handle text_action(const std::wstring& prompt, const std::wstring& text,
                       const completion<std::wstring>& done) override;
    handle create_chat(const completion<std::wstring>& done) override;
    handle send_chat_message(const std::wstring& chat_id, const std::wstring& message,
                             const completion<std::wstring>& done) override;
    handle send_tools_message(const std::wstring& chat_id, const std::wstring& text, access_mode mode,
                              const completion<tools_message_response>& done) override;
    handle send_tools_result(const std::wstring& chat_id, const std::string& call_id, const std::wstring& tool_name,
                             const std::wstring& content, access_mode mode,
                             const completion<tools_message_response>& done) override;
    handle get_chat_log(const std::wstring& chat_id, const completion<std::vector<chat_message>>& done) override;
    /// Not offered by the service: fails at once, inside the call, with an empty handle.
    handle delete_chat(const std::wstring& chat_id, const completion<bool>& done) override;

    handle get_me(const completion<user_info>& done) override;
    handle try_get_me(const completion<try_get_me_result>& done) override;
    handle update_user_info(const user_profile& profile, const completion<user_info>& done) override;
    handle register_user(const std::wstring& email, const std::wstring& name, const std::wstring& password,
                         const std::wstring& invite_id, const completion<std::wstring>& done) override;
    handle verify_email(const std::wstring& code, const completion<bool>& done) override;
    handle resend_verification_email(const completion<bool>& done) override;
    handle reset_api_key(const completion<std::wstring>& done) override;
    handle login(const std::wstring& email, const std::wstring& password,
                 const completion<std::optional<std::wstring>>& done) override;
    handle logout(const completion<bool>& done) override;
    handle request_password_recovery(const std::wstring& email, const completion<bool>& done) override;
    handle reset_password(const std::wstring& code, const std::wstring& password,
                          const completion<password_reset_result>& done) override;
    handle change_password(const std::wstring& password, const completion<bool>& done) override;

    handle create_action(const user_action& action, const completion<user_action>& done) override;
    handle list_actions(const completion<std::vector<user_action>>& done) override;
    handle update_action(const user_action& action, const completion<user_action>& done) override;
    handle update_actions_batch(const std::vector<user_action>& actions,
                                const completion<std::vector<user_action>>& done) override;
    handle delete_action(std::int32_t id, const completion<bool>& done) override;
    handle execute_action(std::int32_t id, const std::wstring& text, const completion<std::wstring>& done) override;

    handle get_documents(const completion<std::vector<document>>& done) override;
    handle create_document(const std::wstring& name, const bytes& content, const std::string& content_type,
                           const completion<document>& done) override;
    handle load_document(std::int32_t id, const completion<bytes>& done) override;
    handle update_document(std::int32_t id, std::optional<std::wstring> name, std::optional<std::wstring> chat_id,
                           const completion<document>& done) override;
    handle save_document(std::int32_t id, const std::wstring& name, const bytes& content,
                         const std::string& content_type, const completion<document>& done) override;
    handle delete_document(std::int32_t id, const completion<bool>& done) override;

    /// "X-User-Login" and "X-User-Key", always both, empty when unset.
    http_headers common_headers() const;
    /// The common headers and "Content-Type": "application/json".
    http_headers common_post_headers() const;

private:
    template <class T>
    using reader = async::async_result<T> (*)(const http_response&);

    /// Starts the request and hands each reply to `read`; a transport failure
    /// goes to `done` unchanged (and to the "cloud" log when `log_name` is set).
    template <class T>
    handle send(http_request_type type, const std::string& path, const http_headers& headers,
                const std::string& body, const completion<T>& done, reader<T> read,
                const char* log_name = nullptr,
                http_timeout_kind timeout = http_timeout_kind::standard) const;

    http_client& client;
    std::wstring base_url;
    std::wstring user_login;
    std::wstring api_key;
};

} // namespace penwise::net
