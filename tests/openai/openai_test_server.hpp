#pragma once

// A loopback stand-in for the OpenAI API: answers the Conversations and
// Responses requests with their JSON, from a script of replies.

#include "scripted_http_server.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

namespace penwise::test {

class openai_test_server {
public:
    using json = nlohmann::ordered_json;

    openai_test_server();

    /// Base URL to give the back end: "http://127.0.0.1:<port>".
    [[nodiscard]] std::string base_url() const { return http.url(); }

    /// Id of the conversation the next creation request gets.
    void set_conversation_id(std::string id) { conversation_id = std::move(id); }

    /// Replies to the next Responses requests, in order; past the script, status 500.
    void reply_function_call(const std::string& call_id, const std::string& name, const std::string& arguments);
    void reply_message(const std::string& text);
    void reply_output(json output); // a reply with this "output" value
    void reply(scripted_response response);
    /// Holds back the reply to the Responses request of that ordinal (1 = the
    /// first) until release().
    void stall_response(std::size_t ordinal) { stalled_ordinal = ordinal; }
    void release() { http.release_stalled(); }

    /// The parsed bodies of the Responses requests so far.
    [[nodiscard]] std::vector<json> response_bodies() const;
    [[nodiscard]] std::size_t conversations_created() const { return conversations; }

    scripted_http_server http;

private:
    scripted_response answer(const recorded_request& request);

    std::string conversation_id = "conv_1";
    std::size_t conversations = 0;
    std::size_t responses = 0;
    std::size_t stalled_ordinal = 0;
    std::deque<scripted_response> script;
};

} // namespace penwise::test
