// How the REST client reads replies: special statuses, the fixed order of the
// checks, the field readers and the error texts. Replies are forced on the
// stand-in service and travel over real HTTP.
#include "case_name.hpp"
#include "net_test_support.hpp"

#include <functional>
#include <sstream>

namespace {

using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::net::cloud_client;
using penwise::net::http_cloud_client;
using penwise::net::wire::to_utf8;
using penwise::test::cloud_reply;
using penwise::test::rest_fixture;

using report = std::function<void(std::string)>;

// The describe overloads turn each result type into one line of text, so a single table can hold
// the expectations for every operation. They must stand before the reporter template, because
// lookup by argument type does not search this unnamed namespace for them.
std::string describe(const std::wstring& text) { return to_utf8(text); }
// Pass no string literals to describe: a pointer converts to bool more readily than to
// std::wstring, so a wide literal would print "true".
std::string describe(bool value) { return value ? "true" : "false"; }
// The "key " prefix keeps a login that returned a key, even an empty one, apart from a refused
// login.
std::string describe(const std::optional<std::wstring>& key) { return key ? "key " + to_utf8(*key) : "no key"; }
// Prints every part even when empty, so leftovers show. A user that was never filled in reads
// "0|||||verified": id 0, four empty texts, and a verified flag that starts out true.
std::string describe(const cloud_client::user_info& user)
{
    return std::to_string(user.id) + "|" + to_utf8(user.email) + "|" + to_utf8(user.name) + "|" +
           to_utf8(user.provider) + "|" + to_utf8(user.role) + "|" + (user.email_verified ? "verified" : "unverified");
}
// The user is printed for each status, not just for signed_in, so the 401 and 403 rows also prove
// that it was left at its defaults.
std::string describe(const cloud_client::try_get_me_result& result)
{
    switch (result.status) {
    case cloud_client::try_get_me_result::signed_in:
        return "signed_in " + describe(result.user);
    case cloud_client::try_get_me_result::not_signed_in:
        return "not_signed_in " + describe(result.user);
    case cloud_client::try_get_me_result::email_not_verified:
        return "email_not_verified " + describe(result.user);
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // that checks switches can point out an enumerator added later.
    return "?";
}
std::string describe(const cloud_client::password_reset_result& result)
{
    // Indexed by the status value, so the names must stay in the enumeration's order, starting at
    // 0. A new status needs an entry here, or the index runs past the array.
    const char* names[] = {"done", "invalid_code", "code_expired"};
    return std::string(names[result.status]) + "|" + to_utf8(result.user_login) + "|" + to_utf8(result.user_key);
}
// Both kinds print all four fields, which exposes a field set for the wrong kind. A text reply "c"
// gives "message|c|||", with the tool name, call id and arguments empty.
std::string describe(const cloud_client::tools_message_response& response)
{
    if (response.kind == cloud_client::tools_message_response::message) {
        return "message|" + to_utf8(response.text) + "|" + to_utf8(response.tool_name) + "|" + response.call_id + "|" +
               to_utf8(response.arguments);
    }
    return "tool_call|" + to_utf8(response.text) + "|" + to_utf8(response.tool_name) + "|" + response.call_id + "|" +
           to_utf8(response.arguments);
}
// Each entry ends with a semicolon inside the brackets, so an empty log is "[]" and one entry
// looks like "[user:m;]".
std::string describe(const std::vector<cloud_client::chat_message>& log)
{
    std::string out = "[";
    for (const auto& entry : log) {
        out += to_utf8(entry.role) + ":" + to_utf8(entry.text) + ";";
    }
    return out + "]";
}
// The data is dumped as compact JSON, where missing data shows as null. Action 5 named "A" with
// prompt "q" reads "5:A:q:null".
std::string describe(const cloud_client::user_action& action)
{
    return std::to_string(action.id) + ":" + to_utf8(action.name) + ":" + to_utf8(action.prompt) + ":" +
           action.data.dump();
}
// Keeps the order of the vector, which is what the sorting rows check.
std::string describe(const std::vector<cloud_client::user_action>& actions)
{
    std::string out = "[";
    for (const auto& action : actions) {
        out += describe(action) + ";";
    }
    return out + "]";
}
// The time is printed as its raw tick count, and the rows expect nanoseconds: an updatedAt of 10
// seconds appears as 10000000000. A document without a chat prints "no chat", so an empty chat id
// would look different.
std::string describe(const cloud_client::document& doc)
{
    return std::to_string(doc.id) + "|" + to_utf8(doc.name) + "|" + doc.content_type + "|" +
           std::to_string(doc.size_bytes) + "|" + std::to_string(doc.updated_at.time_since_epoch().count()) + "|" +
           (doc.associated_chat_id ? to_utf8(*doc.associated_chat_id) : "no chat");
}
std::string describe(const std::vector<cloud_client::document>& docs)
{
    std::string out = "[";
    for (const auto& doc : docs) {
        out += describe(doc) + ";";
    }
    return out + "]";
}
std::string describe(const cloud_client::bytes& content)
{
    // The length is passed explicitly because the content may hold zero bytes, at which a plain C
    // string would stop. Empty content gives just "bytes ".
    return "bytes " + std::string(reinterpret_cast<const char*>(content.data()), content.size());
}

// Completion that reports the value or the error as text.
template <class T>
std::function<void(const async_result<T>&)> reporter(report out)
{
    // The lambda keeps its own copy of the report function, since it is called after the function
    // that built it has returned.
    return [out](const async_result<T>& result) {
        // A present value decides the outcome; the error text is used only without one. The
        // "error: " prefix keeps a failure apart from a reply that happens to contain the same
        // words.
        out(result.value ? describe(*result.value) : "error: " + to_utf8(result.error));
    };
}

// Binds one client call to the request it makes. The type of the result is hidden behind the text
// report, so calls with different results fit the same struct.
struct operation {
    const char* method;
    // Used twice by the test: to place the forced reply and to check where the request went. Ids
    // and names in the path must match the arguments given in the call.
    const char* path;
    std::function<operation_handle(http_cloud_client&, report)> call;
};

// Its rows cover the readers for the user object. Fields are read in a fixed order, so with
// several missing the first is reported, as "email" is after a lone id. An id must be a JSON
// integer within 32 bits: 7.0 is refused for its type, -2147483648 is accepted, and 2147483648 is
// out of range.
const operation op_get_me{"GET", "/api/me",
                          [](auto& c, report r) { return c.get_me(reporter<cloud_client::user_info>(r)); }};
// Uses the same reply shape as get_me, a "user" object around the fields.
const operation op_update_user{"PATCH", "/api/me", [](auto& c, report r) {
                                   return c.update_user_info({L"N"}, reporter<cloud_client::user_info>(r));
                               }};
// Sends the same request as get_me but treats two statuses specially. A 401 means not signed in
// whatever the body holds, and a 403 means an unverified address only if the code is exactly
// "EMAIL_NOT_VERIFIED". A 200 counts as signed in even if the user object says unverified.
const operation op_try_get_me{"GET", "/api/me", [](auto& c, report r) {
                                  return c.try_get_me(reporter<cloud_client::try_get_me_result>(r));
                              }};
// Only a 401 means wrong credentials and gives "no key"; the same code on a 403 is an ordinary
// error. The key is found under several names, where a value that is not a string is passed over:
// userKey 5 with key "k3" yields "k3".
const operation op_login{"POST", "/api/auth/login", [](auto& c, report r) {
                             return c.login(L"a@x", L"p", reporter<std::optional<std::wstring>>(r));
                         }};
// Reads the key as login does. Its validation rows show both message shapes: one detail is given
// bare, while two get a heading and one line each, with labels such as "First name" made from
// first_name.
const operation op_register{"POST", "/api/auth/register", [](auto& c, report r) {
                                return c.register_user(L"a@x", L"A", L"p", L"", reporter<std::wstring>(r));
                            }};
// Has no special case for 401, unlike login: here it is an error, because the call itself needs a
// valid key.
const operation op_reset_key{"POST", "/api/auth/reset-key",
                             [](auto& c, report r) { return c.reset_api_key(reporter<std::wstring>(r)); }};
// Stricter than login about names: only "userKey" will do, and "userLogin" is looked for first.
// The two code statuses are recognised on a 422 alone, so an expired code on a 400 comes out as an
// error text.
const operation op_reset_password{"POST", "/api/auth/password-recovery/reset", [](auto& c, report r) {
                                      return c.reset_password(L"c", L"p",
                                                              reporter<cloud_client::password_reset_result>(r));
                                  }};
// A bool operation looks at the status and not at the body, so a 200 with text that is not JSON is
// still true.
const operation op_verify{"POST", "/api/auth/verify-email",
                          [](auto& c, report r) { return c.verify_email(L"1", reporter<bool>(r)); }};
// With an empty error body there is nothing to quote, so the message ends after the status number.
const operation op_logout{"POST", "/api/auth/logout",
                          [](auto& c, report r) { return c.logout(reporter<bool>(r)); }};
// Needs a string under "text"; a number there is an error and is not converted.
const operation op_text_action{"POST", "/api/ai/ask", [](auto& c, report r) {
                                   return c.text_action(L"p", L"t", reporter<std::wstring>(r));
                               }};
// Looks for the chat id under more than one name and skips values that are not strings, so chat_id
// 5 with id "abc" gives "abc". With both chatId and id present, chatId wins. A bare JSON string is
// not taken as an id.
const operation op_create_chat{"POST", "/api/chat",
                               [](auto& c, report r) { return c.create_chat(reporter<std::wstring>(r)); }};
// Accepts the text under "answer" only, although a tools message may also carry it under other
// names.
const operation op_chat_message{"POST", "/api/chat/c/message", [](auto& c, report r) {
                                    return c.send_chat_message(L"c", L"m", reporter<std::wstring>(r));
                                }};
// The "type" field decides how the rest is read. A message may lack its text, but a tool call must
// have toolName, callId and arguments. Arguments are kept as JSON text: objects come out compact
// with sorted keys, a string keeps its quotes, and an explicit null is "null" and not a missing
// field.
const operation op_tools{"POST", "/api/chat/c/message/tools", [](auto& c, report r) {
                             return c.send_tools_message(L"c", L"m", cloud_client::access_mode::read,
                                                         reporter<cloud_client::tools_message_response>(r));
                         }};
// Accepts either an object with a "messages" array or a bare array. One bad entry fails the whole
// log, so a third entry without a role discards the two good ones. When an entry has both message
// and content, message is used.
const operation op_chat_log{"GET", "/api/chat/c/log", [](auto& c, report r) {
                                return c.get_chat_log(L"c", reporter<std::vector<cloud_client::chat_message>>(r));
                            }};
// The list is sorted by orderIndex, and entries with equal indexes keep the reply's order.
// Anything but an integer counts as 0: indexes 1, 1.5, "1" and -1 for ids 1 to 4 become 1, 0, 0
// and -1, giving the order 4, 2, 3, 1. An integer beyond 32 bits is an error.
const operation op_list_actions{"GET", "/api/actions", [](auto& c, report r) {
                                    return c.list_actions(reporter<std::vector<cloud_client::user_action>>(r));
                                }};
// An empty batch is still sent, since the test expects one request. The reply is not sorted:
// actions with indexes 2 and 1 stay in that order, where list_actions would swap them.
const operation op_batch{"PUT", "/api/actions/batch", [](auto& c, report r) {
                             return c.update_actions_batch({}, reporter<std::vector<cloud_client::user_action>>(r));
                         }};
// The action sent is a default one; what comes back is taken from the reply alone, including data
// that is a plain false.
const operation op_create_action{"POST", "/api/actions", [](auto& c, report r) {
                                     return c.create_action({}, reporter<cloud_client::user_action>(r));
                                 }};
// Succeeds on a 204 with no body, so the client must not try to parse one.
const operation op_delete_action{"DELETE", "/api/actions/3",
                                 [](auto& c, report r) { return c.delete_action(3, reporter<bool>(r)); }};
// Reads the reply as text_action does, with the same error for a number under "text".
const operation op_execute{"POST", "/api/actions/3/execute", [](auto& c, report r) {
                               return c.execute_action(3, L"t", reporter<std::wstring>(r));
                           }};
// Any bad document fails the whole list. Sizes with a fraction are cut, so 12.9 becomes 12, while
// an updatedAt of 1.5 seconds keeps its half as 1500000000.
const operation op_documents{"GET", "/api/documents", [](auto& c, report r) {
                                 return c.get_documents(reporter<std::vector<cloud_client::document>>(r));
                             }};
// Both optional arguments are left out, yet a request is made. The call returns a single document,
// so it carries the rows for the number limits. Sizes run from 0 to 18446744073709551615, and even
// -0.5 is out of range instead of being cut to 0. Times may lie before 1970 and are cut toward
// zero: -1.0000000005 gives -1000000000. A time of 1e12 seconds does not fit.
const operation op_update_document{"PATCH", "/api/documents/4", [](auto& c, report r) {
                                       return c.update_document(4, std::nullopt, std::nullopt,
                                                                reporter<cloud_client::document>(r));
                                   }};
// Returns the body as it came, without parsing: JSON stays text, bytes that are not UTF-8 pass,
// and an empty body is an empty value. Error statuses still go through the usual code lookup.
const operation op_load_document{"GET", "/api/documents/4/content", [](auto& c, report r) {
                                     return c.load_document(4, reporter<cloud_client::bytes>(r));
                                 }};
const operation op_delete_document{"DELETE", "/api/documents/4",
                                   [](auto& c, report r) { return c.delete_document(4, reporter<bool>(r)); }};

// One forced reply and the text it must produce. The operation is held by pointer to the constants
// above, which live as long as the program.
struct reply_case {
    const char* name;
    const operation* op;
    int status;
    // A std::string and not a C string, because one row has a zero byte in the body. The expected
    // text is one for the same reason.
    std::string body;
    std::string expected;
};

// Leaves out emailVerified on purpose: a missing flag counts as verified, while an explicit null
// is an error. Like doc_ok, it must be defined before the table, whose rows copy it during
// start-up.
const std::string user_ok = R"({"user":{"id":7,"email":"a@x","name":"A","provider":"email","role":"user"}})";
// Described as "4|N|text/plain|3|10000000000|no chat" wherever it appears in a list.
const std::string doc_ok = R"({"id":4,"name":"N","contentType":"text/plain","sizeBytes":3,"updatedAt":10})";

// Builds a document whose first three fields are valid, so a row can vary the size, time and chat
// link alone. Members are given as raw JSON without a leading comma.
std::string doc_with(const std::string& members)
{
    // The comma is added only when something follows; an empty argument closes the object after
    // contentType and still gives valid JSON.
    return R"({"id":4,"name":"N","contentType":"text/plain")" + (members.empty() ? "" : "," + members) + "}";
}

// Error replies follow one pattern across the operations: a known code is turned into its text, an
// unknown code falls back to the message in the body, and a body that is not JSON is quoted after
// the status number. The status is looked at before the fields, so a 300 fails even with a good
// user object. To add a row, choose a unique name, since it labels the generated test.
const reply_case reply_cases[] = {
    // Account: the user object and its readers.
    {"get_me_ok", &op_get_me, 200, user_ok, "7|a@x|A|email|user|verified"},
    {"get_me_unverified", &op_get_me, 200,
     R"({"user":{"id":7,"email":"a@x","name":"A","provider":"email","role":"user","emailVerified":false}})",
     "7|a@x|A|email|user|unverified"},
    {"get_me_verified_null", &op_get_me, 200,
     R"({"user":{"id":7,"email":"a@x","name":"A","provider":"email","role":"user","emailVerified":null}})",
     "error: field \"emailVerified\" must be a boolean"},
    {"get_me_id_string", &op_get_me, 200, R"({"user":{"id":"7"}})", "error: field \"id\" must be an integer"},
    {"get_me_id_fraction", &op_get_me, 200, R"({"user":{"id":7.0}})", "error: field \"id\" must be an integer"},
    {"get_me_id_null", &op_get_me, 200, R"({"user":{"id":null}})", "error: field \"id\" must be an integer"},
    {"get_me_id_beyond_32_bits", &op_get_me, 200, R"({"user":{"id":2147483648}})",
     "error: field \"id\" is out of range"},
    {"get_me_id_below_32_bits", &op_get_me, 200, R"({"user":{"id":-2147483649}})",
     "error: field \"id\" is out of range"},
    {"get_me_id_smallest", &op_get_me, 200,
     R"({"user":{"id":-2147483648,"email":"a@x","name":"A","provider":"email","role":"user"}})",
     "-2147483648|a@x|A|email|user|verified"},
    {"get_me_first_missing_field_wins", &op_get_me, 200, R"({"user":{"id":7}})", "error: missing field: \"email\""},
    {"get_me_email_null", &op_get_me, 200, R"({"user":{"id":7,"email":null}})",
     "error: field \"email\" must be a string"},
    {"get_me_user_array", &op_get_me, 200, R"({"user":[]})", "error: missing or invalid field: \"user\""},
    {"get_me_reply_array", &op_get_me, 200, "[1]", "error: missing or invalid field: \"user\""},
    {"get_me_empty_body", &op_get_me, 200, "", "error: malformed JSON"},
    {"get_me_trailing_text", &op_get_me, 200, user_ok + " x", "error: malformed JSON"},
    {"get_me_status_300", &op_get_me, 300, user_ok, "error: Server responded with HTTP error 300:\n\n" + user_ok},
    {"get_me_status_500_code", &op_get_me, 500, R"({"code":"INTERNAL_ERROR","message":"boom"})",
     "error: Internal server error"},
    {"update_user_reads_the_user", &op_update_user, 200, user_ok, "7|a@x|A|email|user|verified"},
    // try_get_me: special statuses before the general check.
    {"try_get_me_ok", &op_try_get_me, 200, user_ok, "signed_in 7|a@x|A|email|user|verified"},
    {"try_get_me_unverified_user_is_signed_in", &op_try_get_me, 200,
     R"({"user":{"id":7,"email":"a@x","name":"A","provider":"email","role":"user","emailVerified":false}})",
     "signed_in 7|a@x|A|email|user|unverified"},
    {"try_get_me_401", &op_try_get_me, 401, "not json", "not_signed_in 0|||||verified"},
    {"try_get_me_403_not_verified", &op_try_get_me, 403, R"({"code":"EMAIL_NOT_VERIFIED"})",
     "email_not_verified 0|||||verified"},
    {"try_get_me_403_other_code", &op_try_get_me, 403, R"({"code":"FORBIDDEN"})", "error: Forbidden"},
    {"try_get_me_403_not_json", &op_try_get_me, 403, "nope", "error: Server responded with HTTP error 403:\n\nnope"},
    {"try_get_me_403_code_wrong_case", &op_try_get_me, 403, R"({"code":"email_not_verified","message":"m"})",
     "error: m"},
    // login and keys.
    {"login_ok", &op_login, 200, R"({"userKey":"k1"})", "key k1"},
    {"login_401", &op_login, 401, R"({"code":"INVALID_CREDENTIALS"})", "no key"},
    {"login_403", &op_login, 403, R"({"code":"INVALID_CREDENTIALS"})", "error: Invalid email or password"},
    {"login_api_key_before_key", &op_login, 200, R"({"key":"k2","apiKey":"k1"})", "key k1"},
    {"login_skips_non_string", &op_login, 200, R"({"userKey":5,"key":"k3"})", "key k3"},
    {"login_snake_case", &op_login, 200, R"({"api_key":"k4"})", "key k4"},
    {"login_no_key", &op_login, 200, R"({"token":"t"})", "error: response does not contain api key"},
    {"login_not_object", &op_login, 200, R"("k")", "error: response does not contain api key"},
    {"login_empty_body", &op_login, 200, "", "error: malformed JSON"},
    {"register_key", &op_register, 201, R"({"userKey":"k5"})", "k5"},
    {"register_conflict", &op_register, 409, R"({"code":"ACCOUNT_ALREADY_EXISTS"})",
     "error: An account with this email address already exists. Please log in with your password, or use password "
     "recovery if you forgot it."},
    {"register_validation_one", &op_register, 422, R"({"code":"VALIDATION_ERROR","details":{"email":"is invalid"}})",
     "error: is invalid"},
    {"register_validation_two", &op_register, 422,
     R"({"code":"VALIDATION_ERROR","details":{"first_name":"is required","email":"is invalid"}})",
     "error: Request validation failed:\nEmail: is invalid\nFirst name: is required"},
    {"reset_key_reads_key", &op_reset_key, 200, R"({"apiKey":"k6"})", "k6"},
    {"reset_key_401_is_an_error", &op_reset_key, 401, "", "error: Server responded with HTTP error 401"},
    // reset_password.
    {"reset_password_ok", &op_reset_password, 200, R"({"userLogin":"a@x","userKey":"k7"})", "done|a@x|k7"},
    {"reset_password_only_user_key", &op_reset_password, 200, R"({"userLogin":"a@x","apiKey":"k7"})",
     "error: missing field: \"userKey\""},
    {"reset_password_login_first", &op_reset_password, 200, R"({})", "error: missing field: \"userLogin\""},
    {"reset_password_invalid_code", &op_reset_password, 422, R"({"code":"INVALID_PASSWORD_RECOVERY_CODE"})",
     "invalid_code||"},
    {"reset_password_expired", &op_reset_password, 422, R"({"code":"PASSWORD_RECOVERY_CODE_EXPIRED"})",
     "code_expired||"},
    {"reset_password_other_422", &op_reset_password, 422, R"({"code":"PASSWORD_RECOVERY_LIMIT_EXCEEDED"})",
     "error: Password recovery limit exceeded"},
    {"reset_password_expired_on_400", &op_reset_password, 400, R"({"code":"PASSWORD_RECOVERY_CODE_EXPIRED"})",
     "error: Password recovery code expired"},
    // bool operations ignore the body.
    {"verify_200_any_body", &op_verify, 200, "not json", "true"},
    {"verify_204", &op_verify, 204, "", "true"},
    {"verify_wrong_code", &op_verify, 422, R"({"code":"INVALID_VERIFICATION_CODE"})",
     "error: Invalid verification code"},
    {"logout_500_empty", &op_logout, 500, "", "error: Server responded with HTTP error 500"},
    // Chat and AI.
    {"text_action_text", &op_text_action, 200, R"({"text":"fixed"})", "fixed"},
    {"text_action_text_number", &op_text_action, 200, R"({"text":42})", "error: field \"text\" must be a string"},
    {"text_action_limit", &op_text_action, 429, R"({"code":"AI_MONTHLY_LIMIT_EXCEEDED"})",
     "error: Monthly AI limit exceeded"},
    {"create_chat_chat_id", &op_create_chat, 201, R"({"chat_id":"c1"})", "c1"},
    {"create_chat_skips_non_string", &op_create_chat, 201, R"({"chat_id":5,"id":"abc"})", "abc"},
    {"create_chat_camel_case", &op_create_chat, 201, R"({"chatId":"c2","id":"c3"})", "c2"},
    {"create_chat_string_reply", &op_create_chat, 201, R"("c1")",
     "error: create_chat response does not contain chat id"},
    {"chat_message_answer", &op_chat_message, 200, R"({"answer":"hi"})", "hi"},
    {"chat_message_missing_answer", &op_chat_message, 200, R"({"text":"hi"})", "error: missing field: \"answer\""},
    {"tools_message_content", &op_tools, 200, R"({"type":"message","content":"c","text":"t"})", "message|c|||"},
    {"tools_message_no_text", &op_tools, 200, R"({"type":"message"})", "message||||"},
    {"tools_message_skips_non_string", &op_tools, 200, R"({"type":"message","content":1,"answer":"a"})",
     "message|a|||"},
    {"tools_call_object_arguments", &op_tools, 200,
     R"({"type":"tool_call","toolName":"insert","callId":"c-9","arguments":{"b":"\u00e9","a":[1, 2]}})",
     "tool_call||insert|c-9|{\"a\":[1,2],\"b\":\"\xc3\xa9\"}"},
    {"tools_call_string_arguments", &op_tools, 200,
     R"({"type":"tool_call","toolName":"t","callId":"c","arguments":"{\"x\":1}"})",
     "tool_call||t|c|\"{\\\"x\\\":1}\""},
    {"tools_call_null_arguments", &op_tools, 200, R"({"type":"tool_call","toolName":"t","callId":"c","arguments":null})",
     "tool_call||t|c|null"},
    {"tools_call_without_arguments", &op_tools, 200, R"({"type":"tool_call","toolName":"t","callId":"c"})",
     "error: missing field: \"arguments\""},
    {"tools_call_without_call_id", &op_tools, 200, R"({"type":"tool_call","toolName":"t","arguments":{}})",
     "error: missing field: \"callId\""},
    {"tools_call_without_tool_name", &op_tools, 200, R"({"type":"tool_call","callId":"c","arguments":{}})",
     "error: missing field: \"toolName\""},
    {"tools_unknown_type", &op_tools, 200, R"({"type":"image"})", "error: unknown tools response type: image"},
    {"tools_type_missing", &op_tools, 200, R"({"content":"c"})", "error: missing field: \"type\""},
    {"chat_log_object", &op_chat_log, 200, R"({"messages":[{"role":"user","text":"a"},{"role":"assistant","content":"b"}]})",
     "[user:a;assistant:b;]"},
    {"chat_log_bare_array", &op_chat_log, 200, R"([{"role":"user","message":"m","content":"c"}])", "[user:m;]"},
    {"chat_log_empty", &op_chat_log, 200, R"([])", "[]"},
    {"chat_log_no_array", &op_chat_log, 200, R"({"messages":{}})",
     "error: chat log response does not contain messages array"},
    {"chat_log_third_without_role", &op_chat_log, 200,
     R"([{"role":"user","text":"a"},{"role":"user","text":"b"},{"text":"c"}])", "error: missing field: \"role\""},
    {"chat_log_entry_without_text", &op_chat_log, 200, R"([{"role":"user","text":5}])",
     "error: chat log entry does not contain text/message/content"},
    // Text actions.
    {"list_sorted_by_order_index", &op_list_actions, 200,
     R"([{"id":7,"name":"B","prompt":"p","orderIndex":2},{"id":5,"name":"A","prompt":"q","orderIndex":1}])",
     "[5:A:q:null;7:B:p:null;]"},
    {"list_without_order_keeps_reply_order", &op_list_actions, 200,
     R"([{"id":9,"name":"X","prompt":"p"},{"id":3,"name":"Y","prompt":"p"}])", "[9:X:p:null;3:Y:p:null;]"},
    {"list_odd_order_counts_as_zero", &op_list_actions, 200,
     R"([{"id":1,"name":"a","prompt":"p","orderIndex":1},{"id":2,"name":"b","prompt":"p","orderIndex":1.5},)"
     R"({"id":3,"name":"c","prompt":"p","orderIndex":"1"},{"id":4,"name":"d","prompt":"p","orderIndex":-1}])",
     "[4:d:p:null;2:b:p:null;3:c:p:null;1:a:p:null;]"},
    {"list_order_index_beyond_32_bits", &op_list_actions, 200,
     R"([{"id":1,"name":"a","prompt":"p","orderIndex":4294967296}])", "error: field \"orderIndex\" is out of range"},
    {"list_null", &op_list_actions, 200, "null", "[]"},
    {"list_empty_object", &op_list_actions, 200, "{}", "[]"},
    {"list_object_values_by_key", &op_list_actions, 200,
     R"({"b":{"id":2,"name":"b","prompt":"p"},"a":{"id":1,"name":"a","prompt":"p"}})", "[1:a:p:null;2:b:p:null;]"},
    {"list_scalar", &op_list_actions, 200, "5", "error: missing field: \"id\""},
    {"list_second_id_string", &op_list_actions, 200,
     R"([{"id":1,"name":"a","prompt":"p"},{"id":"5","name":"b","prompt":"p"}])",
     "error: field \"id\" must be an integer"},
    {"list_missing_prompt", &op_list_actions, 200, R"([{"id":1,"name":"a"}])", "error: missing field: \"prompt\""},
    {"list_data_kept", &op_list_actions, 200, R"([{"id":1,"name":"a","prompt":"p","data":{"icon":{"format":"svg"}}}])",
     "[1:a:p:{\"icon\":{\"format\":\"svg\"}};]"},
    {"list_data_null", &op_list_actions, 200, R"([{"id":1,"name":"a","prompt":"p","data":null}])", "[1:a:p:null;]"},
    {"list_empty_body", &op_list_actions, 200, "", "error: malformed JSON"},
    {"batch_keeps_reply_order", &op_batch, 200,
     R"([{"id":7,"name":"B","prompt":"p","orderIndex":2},{"id":5,"name":"A","prompt":"q","orderIndex":1}])",
     "[7:B:p:null;5:A:q:null;]"},
    {"create_action_reads_payload", &op_create_action, 201, R"({"id":12,"name":"n","prompt":"p","data":false})",
     "12:n:p:false"},
    {"delete_action_204", &op_delete_action, 204, "", "true"},
    {"delete_action_404", &op_delete_action, 404, R"({"code":"NOT_FOUND"})", "error: Not found"},
    {"execute_text_number", &op_execute, 200, R"({"text":42})", "error: field \"text\" must be a string"},
    // Documents.
    {"document_list", &op_documents, 200,
     "[" + doc_ok + R"(,{"id":5,"name":"M","contentType":"text/md","sizeBytes":12.9,"updatedAt":1.5,)"
                    R"("associatedChatSessionId":"c"}])",
     "[4|N|text/plain|3|10000000000|no chat;5|M|text/md|12|1500000000|c;]"},
    {"document_list_empty", &op_documents, 200, "[]", "[]"},
    {"document_list_missing_content_type", &op_documents, 200, "[" + doc_ok + R"(,{"id":5,"name":"M"}])",
     "error: missing field: \"contentType\""},
    {"document_size_string", &op_update_document, 200, doc_with(R"("sizeBytes":"12","updatedAt":1)"),
     "error: field \"sizeBytes\" must be a number"},
    {"document_size_first_missing_wins", &op_update_document, 200, doc_with(""),
     "error: missing field: \"sizeBytes\""},
    {"document_time_missing", &op_update_document, 200, doc_with(R"("sizeBytes":1)"),
     "error: missing field: \"updatedAt\""},
    {"document_time_string", &op_update_document, 200, doc_with(R"("sizeBytes":1,"updatedAt":"2025-01-01")"),
     "error: field \"updatedAt\" must be a timestamp number"},
    {"document_chat_null", &op_update_document, 200,
     doc_with(R"("sizeBytes":1,"updatedAt":1,"associatedChatSessionId":null)"), "4|N|text/plain|1|1000000000|no chat"},
    {"document_chat_number", &op_update_document, 200,
     doc_with(R"("sizeBytes":1,"updatedAt":1,"associatedChatSessionId":5)"),
     "error: field \"associatedChatSessionId\" must be a string"},
    {"document_size_negative", &op_update_document, 200, doc_with(R"("sizeBytes":-1,"updatedAt":1)"),
     "error: field \"sizeBytes\" is out of range"},
    {"document_size_negative_fraction", &op_update_document, 200, doc_with(R"("sizeBytes":-0.5,"updatedAt":1)"),
     "error: field \"sizeBytes\" is out of range"},
    {"document_size_huge", &op_update_document, 200, doc_with(R"("sizeBytes":1e30,"updatedAt":1)"),
     "error: field \"sizeBytes\" is out of range"},
    {"document_size_largest", &op_update_document, 200,
     doc_with(R"("sizeBytes":18446744073709551615,"updatedAt":1)"),
     "4|N|text/plain|18446744073709551615|1000000000|no chat"},
    {"document_time_huge", &op_update_document, 200, doc_with(R"("sizeBytes":1,"updatedAt":1e12)"),
     "error: field \"updatedAt\" is out of range"},
    {"document_time_before_1970", &op_update_document, 200, doc_with(R"("sizeBytes":1,"updatedAt":-1)"),
     "4|N|text/plain|1|-1000000000|no chat"},
    {"document_time_before_1970_truncated_toward_zero", &op_update_document, 200,
     doc_with(R"("sizeBytes":1,"updatedAt":-1.0000000005)"), "4|N|text/plain|1|-1000000000|no chat"},
    {"document_time_huge_negative", &op_update_document, 200, doc_with(R"("sizeBytes":1,"updatedAt":-1e12)"),
     "error: field \"updatedAt\" is out of range"},
    {"document_list_with_one_before_1970", &op_documents, 200,
     "[" + doc_ok + R"(,{"id":5,"name":"Old","contentType":"text/plain","sizeBytes":1,"updatedAt":-86400}])",
     "[4|N|text/plain|3|10000000000|no chat;5|Old|text/plain|1|-86400000000000|no chat;]"},
    {"document_id_beyond_32_bits", &op_update_document, 200,
     R"({"id":3000000000,"name":"N","contentType":"t","sizeBytes":1,"updatedAt":1})",
     "error: field \"id\" is out of range"},
    {"load_document_raw_json", &op_load_document, 200, R"({"not":"parsed"})", "bytes {\"not\":\"parsed\"}"},
    {"load_document_binary", &op_load_document, 200, std::string("a\0\xff\xfe", 4),
     "bytes " + std::string("a\0\xff\xfe", 4)},
    {"load_document_empty", &op_load_document, 200, "", "bytes "},
    {"load_document_404", &op_load_document, 404, R"({"code":"NOT_FOUND"})", "error: Not found"},
    {"delete_document_204", &op_delete_document, 204, "", "true"},
    {"delete_document_404", &op_delete_document, 404, "", "error: Server responded with HTTP error 404"},
};

class rest_reply : public rest_fixture, public testing::WithParamInterface<reply_case> {};

// Runs one row through a real request: force the reply, start the call, wait for its text and
// compare. No sign-in is needed, as the forced reply is given whoever asks.
TEST_P(rest_reply, is_read_as_expected)
{
    const reply_case& c = GetParam();
    // Has to come before the call, or the service would answer with its own behaviour.
    service.inject(c.op->method, c.op->path, cloud_reply{c.status, c.body});
    // Empty until the completion runs, which keeps "not called yet" apart from an empty text.
    std::optional<std::string> outcome;
    int calls = 0;
    // The handle must stay in a variable until the wait is over, because dropping it cancels the
    // callback.
    auto handle = c.op->call(cloud, [&](std::string text) {
        outcome = std::move(text);
        ++calls;
    });
    // Stops the test on a timeout, so that the next line does not read an empty optional.
    ASSERT_TRUE(penwise::test::wait_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, c.expected);
    // A reply that fails in the middle of reading must still report once, not once for the error
    // and again for a partial value.
    EXPECT_EQ(calls, 1);
    // Exactly one request also means no retry, even for the rows with a 500 or 429.
    ASSERT_EQ(service.requests().size(), 1u);
    // Shows that the path in the operation's constant is the one the client built, down to the ids
    // in it.
    EXPECT_EQ(last_request().path, c.op->path);
}

INSTANTIATE_TEST_SUITE_P(replies, rest_reply, testing::ValuesIn(reply_cases), penwise::test::case_name());

} // namespace
