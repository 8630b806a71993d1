/*
 * Plays the OpenAI endpoints for the tests on top of a scripted HTTP server. Tests queue replies
 * in advance, and each POST to /v1/responses takes the next one in order, while conversation
 * requests get a fixed body with the chosen id. One response request, picked by its ordinal, can
 * be held back until the test releases it.
 */
#include "openai_test_server.hpp"

namespace penwise::test {

openai_test_server::openai_test_server()
{
    // The handler keeps this, so the object must stay at the same address while it serves
    // requests.
    http.set_handler([this](const recorded_request& request) { return answer(request); });
}

void openai_test_server::reply_function_call(const std::string& call_id, const std::string& name,
                                             const std::string& arguments)
{
    json item = json::object();
    item["type"] = "function_call";
    // The item id differs from call_id on purpose of the format: call_A1 gets fc_call_A1, and
    // clients must answer with call_A1.
    item["id"] = "fc_" + call_id;
    item["call_id"] = call_id;
    item["name"] = name;
    // Stays a string holding JSON text, not a nested object.
    item["arguments"] = arguments;
    item["status"] = "completed";
    reply_output(json::array({item}));
}

void openai_test_server::reply_message(const std::string& text)
{
    json part = json::object();
    part["type"] = "output_text";
    part["annotations"] = json::array();
    part["text"] = text;
    json item = json::object();
    item["type"] = "message";
    item["id"] = "msg_1";
    item["status"] = "completed";
    item["role"] = "assistant";
    item["content"] = json::array({part});
    reply_output(json::array({item}));
}

void openai_test_server::reply_output(json output)
{
    json body = json::object();
    // Waiting replies plus requests already received: two replies queued at the start get resp_0
    // and resp_1.
    body["id"] = "resp_" + std::to_string(script.size() + responses);
    body["object"] = "response";
    body["status"] = "completed";
    body["output"] = std::move(output);
    body["usage"] = json{{"input_tokens", 10}, {"output_tokens", 5}};
    reply(scripted_response::json(200, body.dump()));
}

void openai_test_server::reply(scripted_response response) { script.push_back(std::move(response)); }

std::vector<openai_test_server::json> openai_test_server::response_bodies() const
{
    std::vector<json> bodies;
    for (const auto& request : http.requests()) {
        if (request.target == "/v1/responses") {
            bodies.push_back(json::parse(request.body));
        }
    }
    return bodies;
}

scripted_response openai_test_server::answer(const recorded_request& request)
{
    scripted_response response;
    bool stalled = false;
    if (request.method == "POST" && request.target == "/v1/conversations") {
        ++conversations;
        json body = json::object();
        body["id"] = conversation_id;
        body["object"] = "conversation";
        body["created_at"] = 1700000000;
        body["metadata"] = json::object();
        response = scripted_response::json(200, body.dump());
    } else if (request.method == "POST" && request.target == "/v1/responses") {
        ++responses;
        // Counted before comparing, so ordinals start at 1.
        if (responses == stalled_ordinal) {
            stalled = true;
        }
        // An unscripted request gets an error at once instead of leaving the test waiting.
        if (script.empty()) {
            response = scripted_response::json(
                500, R"({"error": {"message": "no scripted reply", "type": "server_error", "code": null}})");
        } else {
            response = std::move(script.front());
            script.pop_front();
        }
    } else {
        response = scripted_response::json(404, R"({"error": {"message": "unknown endpoint"}})");
    }
    if (stalled) {
        // Set last, because assigning the response above would overwrite it.
        response.how = scripted_response::mode::stall;
    }
    return response;
}

} // namespace penwise::test
