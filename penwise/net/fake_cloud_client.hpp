#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/net/cloud_client.hpp"

#include <string_view>

namespace penwise::net {

/// The same bytes, in the same order.
std::vector<std::byte> to_bytes(std::string_view text);

/// An in-memory cloud service with demo data. State changes happen inside the
/// call; every answer is a value of its own, delivered through the event queue
/// on a later turn. Dropping a handle cancels only the delivery, never the change.
/// The queue must outlive the answers still pending.
class fake_cloud_client : public cloud_client {
public:
    /// One stored document; `record.size_bytes` equals `content.size()`.
    struct doc_entry {
        document record;
        bytes content;
    };

    explicit fake_cloud_client(async::event_queue& queue);
    ~fake_cloud_client() override;

    const std::wstring& url() const override;
    void set_url(const std::wstring& url) override;
    /// Ignored: the fake answers the same whoever is signed in.
    void set_user(const std::wstring& login) override;
    /// Ignored.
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
    /// Records with id 0, an id no stored action has, or an id already taken
    /// earlier in the list get a fresh id, so later edits reach the right one.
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

private:
    template <class T>
    handle answer(const completion<T>& done, async::async_result<T> result);
    template <class T>
    handle answer_value(const completion<T>& done, T value);

    user_info demo_user() const;
    std::int32_t take_id();
    doc_entry* find_document(std::int32_t id);
    user_action* find_action(std::int32_t id);

    async::event_queue& queue;
    std::wstring base_url;
    std::int32_t next_id = 10;
    std::wstring user_name = L"Demo User";
    std::wstring recovery_email;
    std::vector<doc_entry> documents;
    std::vector<user_action> actions;
};

} // namespace penwise::net
