// Replies of the cloud service, read by the REST client: the first byte picks
// the endpoint and the HTTP status, the rest is the body.
#include "fuzz_support.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <cstdlib>

using namespace penwise;

namespace {

// Makes a completion that ignores its result and only counts, so an error is an answer as much as
// a value. T cannot be deduced from the argument and must be named by the caller. The counter is
// held by reference and has to outlive the request.
template <class T>
net::cloud_client::completion<T> counted(int& answers)
{
    return [&answers](const async::async_result<T>&) { ++answers; };
}

// Starts one request, chosen by number, with fixed arguments, so that for a given endpoint only
// the reply varies between inputs. Cases 0 to 28 and the default make 30 endpoints; a new one
// needs its own case and a larger divisor in the entry point.
net::cloud_client::handle call(net::http_cloud_client& cloud, int endpoint, int& answers)
{
    using cloud_client = net::cloud_client;
    // The file content for the two calls that upload a document, cases 25 and 28.
    const cloud_client::bytes content{std::byte{'h'}, std::byte{'i'}};
    switch (endpoint) {
    case 0: return cloud.text_action(L"Fix", L"teh text", counted<std::wstring>(answers));
    case 1: return cloud.create_chat(counted<std::wstring>(answers));
    case 2: return cloud.send_chat_message(L"chat-1", L"Hello", counted<std::wstring>(answers));
    case 3:
        return cloud.send_tools_message(L"chat-1", L"Hello", cloud_client::access_mode::read,
                                        counted<cloud_client::tools_message_response>(answers));
    case 4:
        return cloud.send_tools_result(L"chat-1", "call_1", L"get_text", L"text", cloud_client::access_mode::write,
                                       counted<cloud_client::tools_message_response>(answers));
    case 5: return cloud.get_chat_log(L"chat-1", counted<std::vector<cloud_client::chat_message>>(answers));
    case 6: return cloud.get_me(counted<cloud_client::user_info>(answers));
    case 7: return cloud.try_get_me(counted<cloud_client::try_get_me_result>(answers));
    case 8: return cloud.update_user_info(cloud_client::user_profile{}, counted<cloud_client::user_info>(answers));
    case 9: return cloud.register_user(L"a@b.c", L"Ann", L"pw", L"invite", counted<std::wstring>(answers));
    case 10: return cloud.verify_email(L"123456", counted<bool>(answers));
    case 11: return cloud.resend_verification_email(counted<bool>(answers));
    case 12: return cloud.reset_api_key(counted<std::wstring>(answers));
    case 13: return cloud.login(L"a@b.c", L"pw", counted<std::optional<std::wstring>>(answers));
    case 14: return cloud.logout(counted<bool>(answers));
    case 15: return cloud.request_password_recovery(L"a@b.c", counted<bool>(answers));
    case 16: return cloud.reset_password(L"code", L"pw", counted<cloud_client::password_reset_result>(answers));
    case 17: return cloud.change_password(L"pw", counted<bool>(answers));
    case 18: return cloud.create_action(cloud_client::user_action{}, counted<cloud_client::user_action>(answers));
    case 19: return cloud.list_actions(counted<std::vector<cloud_client::user_action>>(answers));
    case 20: return cloud.update_action(cloud_client::user_action{}, counted<cloud_client::user_action>(answers));
    case 21:
        return cloud.update_actions_batch({cloud_client::user_action{}},
                                          counted<std::vector<cloud_client::user_action>>(answers));
    case 22: return cloud.delete_action(7, counted<bool>(answers));
    case 23: return cloud.execute_action(7, L"text", counted<std::wstring>(answers));
    case 24: return cloud.get_documents(counted<std::vector<cloud_client::document>>(answers));
    case 25:
        return cloud.create_document(L"Notes", content, "text/plain", counted<cloud_client::document>(answers));
    case 26: return cloud.load_document(7, counted<cloud_client::bytes>(answers));
    case 27:
        return cloud.update_document(7, std::wstring(L"Notes"), std::wstring(L"chat-1"),
                                     counted<cloud_client::document>(answers));
    case 28:
        return cloud.save_document(7, L"Notes", content, "text/plain", counted<cloud_client::document>(answers));
    default: return cloud.delete_document(7, counted<bool>(answers));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made on the first input and kept for the life of the process, so one converter serves all
    // inputs.
    static qt_string_converter converter;
    if (size < 1) {
        return 0;
    }
    // Folds the byte onto the endpoints: 35 gives 5, the chat log. This byte is spent here; the
    // status comes from the selector split off the bytes after it.
    const int endpoint = data[0] % 30;
    // With a single byte of input the length passed is 0, so the split has to cope with an empty
    // rest.
    auto [selector, body] = fuzz::split_selector(data + 1, size - 1);
    auto backend = std::make_unique<fuzz::reply_http_impl>();
    // Taken before the move below, since the client owns the backend afterwards. Moving the
    // pointer leaves the object in place, so the reference holds as long as the client does.
    fuzz::reply_http_impl& http = *backend;
    // The reply is filled in before any request is made, ready for when deliver_all runs.
    http.reply.status = fuzz::status_of(selector);
    http.reply.body = std::move(body);
    net::http_client client(std::move(backend));
    net::http_cloud_client cloud(client);
    cloud.set_url(L"http://127.0.0.1:9");
    cloud.set_user(L"ann@example.com");
    cloud.set_api_key(L"key");

    int answers = 0;
    // Kept in a named variable so that the handle lives through the delivery below; as a temporary
    // it would be gone before the reply came.
    auto handle = call(cloud, endpoint, answers);
    http.deliver_all();
    // Zero means a request left without an answer, two or more a completion called again. A
    // malformed body or an error status must still lead to one call, and the abort makes the
    // fuzzer report the input that broke this.
    if (answers != 1) {
        std::abort(); // every reply ends the request exactly once
    }
    return 0;
}
