#include "penwise/net/fake_cloud_client.hpp"

#include "penwise/net/action_icons.hpp"

#include <QByteArray>

#include <algorithm>
#include <set>

namespace penwise::net {

namespace {

template <class T>
using result = async::async_result<T>;

using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

constexpr wchar_t placeholder_url[] = L"fake://cloud.penwise.local";
constexpr wchar_t demo_email[] = L"demo@example.com";

/// The opening text, the first 40 characters of `text` and "...]".
std::wstring excerpt(const wchar_t* opening, const std::wstring& text)
{
    return opening + text.substr(0, 40) + L"...]";
}

nlohmann::json icon_data(std::string_view svg)
{
    const QByteArray encoded =
        QByteArray(svg.data(), static_cast<qsizetype>(svg.size())).toBase64(QByteArray::Base64Encoding);
    nlohmann::json icon = nlohmann::json::object();
    icon["base64"] = std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    icon["format"] = "svg";
    nlohmann::json data = nlohmann::json::object();
    data["icon"] = std::move(icon);
    return data;
}

time_point seconds(std::int64_t since_epoch) { return time_point(std::chrono::seconds(since_epoch)); }

} // namespace

std::vector<std::byte> to_bytes(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(data, data + text.size());
}

fake_cloud_client::fake_cloud_client(async::event_queue& event_queue) : queue(event_queue), base_url(placeholder_url)
{
    struct seed {
        const wchar_t* name;
        std::int64_t updated;
        const wchar_t* chat;
        std::string_view content;
    };
    const seed seeds[] = {
        {L"Welcome Document", 1735689600, L"fake-chat-1", "Welcome to Penwise!\n\nThis is a fake document for testing.\n"},
        {L"Sample Notes", 1735776000, L"fake-chat-2", "Sample notes content.\n\nLine 2.\nLine 3.\n"},
        {L"Project Ideas", 1735862400, L"fake-chat-3",
         "Project ideas:\n- Idea 1: improve the editor\n- Idea 2: add cloud sync\n"},
    };
    std::int32_t id = 1;
    for (const seed& s : seeds) {
        doc_entry entry;
        entry.content = to_bytes(s.content);
        entry.record.id = id++;
        entry.record.name = s.name;
        entry.record.content_type = "text/plain";
        entry.record.size_bytes = entry.content.size();
        entry.record.updated_at = seconds(s.updated);
        entry.record.associated_chat_id = s.chat;
        documents.push_back(std::move(entry));
    }

    const std::pair<const wchar_t*, const wchar_t*> presets[] = {
        {L"Check Grammar", L"Check grammar in text"},
        {L"Improve Text", L"Improve text"},
        {L"Enrich Text", L"Enrich text"},
    };
    const auto& icons = seeded_action_icons();
    for (std::size_t i = 0; i < icons.size(); ++i) {
        user_action action;
        action.id = static_cast<std::int32_t>(i + 1);
        action.name = presets[i].first;
        action.prompt = presets[i].second;
        action.data = icon_data(icons[i].svg);
        actions.push_back(std::move(action));
    }
}

fake_cloud_client::~fake_cloud_client() = default;

template <class T>
cloud_client::handle fake_cloud_client::answer(const completion<T>& done, result<T> outcome)
{
    return queue.post_action([done, outcome = std::move(outcome)] { done(outcome); });
}

template <class T>
cloud_client::handle fake_cloud_client::answer_value(const completion<T>& done, T value)
{
    return answer(done, result<T>::success(std::move(value)));
}

cloud_client::user_info fake_cloud_client::demo_user() const
{
    user_info user;
    user.id = 1;
    user.email = demo_email;
    user.name = user_name;
    user.provider = L"email";
    user.role = L"user";
    user.email_verified = true;
    return user;
}

std::int32_t fake_cloud_client::take_id() { return next_id++; }

fake_cloud_client::doc_entry* fake_cloud_client::find_document(std::int32_t id)
{
    auto it = std::find_if(documents.begin(), documents.end(), [id](const doc_entry& e) { return e.record.id == id; });
    return it == documents.end() ? nullptr : &*it;
}

cloud_client::user_action* fake_cloud_client::find_action(std::int32_t id)
{
    auto it = std::find_if(actions.begin(), actions.end(), [id](const user_action& a) { return a.id == id; });
    return it == actions.end() ? nullptr : &*it;
}

const std::wstring& fake_cloud_client::url() const { return base_url; }
void fake_cloud_client::set_url(const std::wstring& url) { base_url = url; }
void fake_cloud_client::set_user(const std::wstring&) {}
void fake_cloud_client::set_api_key(const std::wstring&) {}

// ---- chat and AI ----

cloud_client::handle fake_cloud_client::text_action(const std::wstring&, const std::wstring& text,
                                                    const completion<std::wstring>& done)
{
    return answer_value(done, excerpt(L"[Fake AI response to: ", text));
}

cloud_client::handle fake_cloud_client::create_chat(const completion<std::wstring>& done)
{
    return answer_value(done, L"fake-chat-" + std::to_wstring(take_id()));
}

cloud_client::handle fake_cloud_client::send_chat_message(const std::wstring&, const std::wstring&,
                                                          const completion<std::wstring>& done)
{
    return answer_value(done, std::wstring(L"This is a fake AI response. In a real session I would analyze your text "
                                           L"and provide helpful suggestions."));
}

cloud_client::handle fake_cloud_client::send_tools_message(const std::wstring&, const std::wstring&, access_mode,
                                                           const completion<tools_message_response>& done)
{
    tools_message_response response;
    response.kind = tools_message_response::message;
    response.text = L"This is a fake tools response.";
    return answer_value(done, std::move(response));
}

cloud_client::handle fake_cloud_client::send_tools_result(const std::wstring&, const std::string&,
                                                          const std::wstring&, const std::wstring&, access_mode,
                                                          const completion<tools_message_response>& done)
{
    tools_message_response response;
    response.kind = tools_message_response::message;
    response.text = L"Tool result acknowledged by fake client.";
    return answer_value(done, std::move(response));
}

cloud_client::handle fake_cloud_client::get_chat_log(const std::wstring&,
                                                     const completion<std::vector<chat_message>>& done)
{
    return answer_value(done, std::vector<chat_message>{
                                  {L"user", L"Hello, can you help me edit this document?"},
                                  {L"assistant", L"Of course! I am your fake AI assistant. What would you like to do?"},
                              });
}

cloud_client::handle fake_cloud_client::delete_chat(const std::wstring&, const completion<bool>& done)
{
    return answer_value(done, true);
}

// ---- account ----

cloud_client::handle fake_cloud_client::get_me(const completion<user_info>& done)
{
    return answer_value(done, demo_user());
}

cloud_client::handle fake_cloud_client::try_get_me(const completion<try_get_me_result>& done)
{
    return answer_value(done, try_get_me_result{try_get_me_result::signed_in, demo_user()});
}

cloud_client::handle fake_cloud_client::update_user_info(const user_profile& profile,
                                                         const completion<user_info>& done)
{
    user_name = profile.name;
    return answer_value(done, demo_user());
}

cloud_client::handle fake_cloud_client::register_user(const std::wstring&, const std::wstring&, const std::wstring&,
                                                      const std::wstring&, const completion<std::wstring>& done)
{
    return answer_value(done, std::wstring(L"stub-tok-val-5151515151515151"));
}

cloud_client::handle fake_cloud_client::verify_email(const std::wstring&, const completion<bool>& done)
{
    return answer_value(done, true);
}

cloud_client::handle fake_cloud_client::resend_verification_email(const completion<bool>& done)
{
    return answer_value(done, true);
}

cloud_client::handle fake_cloud_client::reset_api_key(const completion<std::wstring>& done)
{
    return answer_value(done, std::wstring(L"stub-tok-val-6262626262626262"));
}

cloud_client::handle fake_cloud_client::login(const std::wstring&, const std::wstring&,
                                              const completion<std::optional<std::wstring>>& done)
{
    return answer_value(done, std::optional<std::wstring>(L"stub-tok-val-entry5858585858585"));
}

cloud_client::handle fake_cloud_client::logout(const completion<bool>& done) { return answer_value(done, true); }

cloud_client::handle fake_cloud_client::request_password_recovery(const std::wstring& email,
                                                                  const completion<bool>& done)
{
    recovery_email = email;
    return answer_value(done, true);
}

cloud_client::handle fake_cloud_client::reset_password(const std::wstring&, const std::wstring&,
                                                       const completion<password_reset_result>& done)
{
    return answer_value(done, password_reset_result{recovery_email, L"stub-tok-val-renew7373737373737",
                                                    password_reset_result::done});
}

cloud_client::handle fake_cloud_client::change_password(const std::wstring&, const completion<bool>& done)
{
    return answer_value(done, true);
}

// ---- text actions ----

cloud_client::handle fake_cloud_client::create_action(const user_action& action, const completion<user_action>& done)
{
    user_action stored = action;
    stored.id = take_id();
    actions.push_back(stored);
    return answer_value(done, std::move(stored));
}

cloud_client::handle fake_cloud_client::list_actions(const completion<std::vector<user_action>>& done)
{
    return answer_value(done, actions);
}

cloud_client::handle fake_cloud_client::update_action(const user_action& action, const completion<user_action>& done)
{
    user_action* stored = find_action(action.id);
    if (stored == nullptr) {
        return answer(done, result<user_action>::failure(L"Action not found"));
    }
    stored->name = action.name;
    stored->prompt = action.prompt;
    stored->data = action.data;
    return answer_value(done, *stored);
}

cloud_client::handle fake_cloud_client::update_actions_batch(const std::vector<user_action>& given,
                                                             const completion<std::vector<user_action>>& done)
{
    std::set<std::int32_t> taken;
    std::vector<user_action> stored;
    stored.reserve(given.size());
    for (const user_action& action : given) {
        user_action copy = action;
        const bool known = copy.id != 0 && find_action(copy.id) != nullptr && !taken.contains(copy.id);
        if (!known) {
            copy.id = take_id();
        }
        taken.insert(copy.id);
        stored.push_back(std::move(copy));
    }
    actions = stored;
    return answer_value(done, std::move(stored));
}

cloud_client::handle fake_cloud_client::delete_action(std::int32_t id, const completion<bool>& done)
{
    auto it = std::find_if(actions.begin(), actions.end(), [id](const user_action& a) { return a.id == id; });
    if (it != actions.end()) {
        actions.erase(it);
    }
    return answer_value(done, true);
}

cloud_client::handle fake_cloud_client::execute_action(std::int32_t, const std::wstring& text,
                                                       const completion<std::wstring>& done)
{
    return answer_value(done, excerpt(L"[Fake action result for: ", text));
}

// ---- documents ----

cloud_client::handle fake_cloud_client::get_documents(const completion<std::vector<document>>& done)
{
    std::vector<document> records;
    records.reserve(documents.size());
    for (const doc_entry& entry : documents) {
        records.push_back(entry.record);
    }
    return answer_value(done, std::move(records));
}

cloud_client::handle fake_cloud_client::create_document(const std::wstring& name, const bytes& content,
                                                        const std::string& content_type,
                                                        const completion<document>& done)
{
    doc_entry entry;
    entry.record.id = take_id();
    entry.record.name = name;
    entry.record.content_type = content_type;
    entry.record.size_bytes = content.size();
    entry.record.updated_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    entry.content = content;
    documents.push_back(std::move(entry));
    return answer_value(done, documents.back().record);
}

cloud_client::handle fake_cloud_client::load_document(std::int32_t id, const completion<bytes>& done)
{
    const doc_entry* entry = find_document(id);
    if (entry == nullptr) {
        return answer(done, result<bytes>::failure(L"Document not found"));
    }
    return answer_value(done, entry->content);
}

cloud_client::handle fake_cloud_client::update_document(std::int32_t id, std::optional<std::wstring> name,
                                                        std::optional<std::wstring> chat_id,
                                                        const completion<document>& done)
{
    doc_entry* entry = find_document(id);
    if (entry == nullptr) {
        return answer(done, result<document>::failure(L"Document not found"));
    }
    if (name) {
        entry->record.name = std::move(*name);
    }
    if (chat_id) {
        entry->record.associated_chat_id = std::move(*chat_id);
    }
    return answer_value(done, entry->record);
}

cloud_client::handle fake_cloud_client::save_document(std::int32_t id, const std::wstring& name,
                                                      const bytes& content, const std::string& content_type,
                                                      const completion<document>& done)
{
    doc_entry* entry = find_document(id);
    if (entry == nullptr) {
        return answer(done, result<document>::failure(L"Document not found"));
    }
    entry->record.name = name;
    entry->record.content_type = content_type;
    entry->record.size_bytes = content.size();
    entry->content = content;
    return answer_value(done, entry->record);
}

cloud_client::handle fake_cloud_client::delete_document(std::int32_t id, const completion<bool>& done)
{
    auto it = std::find_if(documents.begin(), documents.end(), [id](const doc_entry& e) { return e.record.id == id; });
    if (it != documents.end()) {
        documents.erase(it);
    }
    return answer_value(done, true);
}

} // namespace penwise::net
