// Replies of the OpenAI API, read by the back end of the agent loop: the
// creation of a conversation and the answer to one request.
#include "fuzz_support.hpp"
#include "penwise/ai/agent.hpp"
#include "penwise/ai/openai/openai_agent_impl.hpp"

#include <cstdlib>

using namespace penwise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [selector, body] = fuzz::split_selector(data, size);
    auto backend = std::make_unique<fuzz::reply_http_impl>();
    fuzz::reply_http_impl& http = *backend;
    http.reply.status = fuzz::status_of(static_cast<std::uint8_t>(selector >> 1));
    http.reply.body = std::move(body);
    net::http_client client(std::move(backend));
    int answers = 0;

    if ((selector & 1) != 0) {
        auto handle = ai::openai::openai_agent_impl::start_new_conversation(
            client, L"sk-test", L"gpt-test",
            [&](async::async_result<std::unique_ptr<ai::openai::openai_agent_impl>>&& result) {
                ++answers;
                if (result.value && !*result.value) {
                    std::abort(); // success must carry a back end
                }
            },
            "http://127.0.0.1:9");
        http.deliver_all();
    } else {
        ai::openai::openai_agent_impl agent(client, L"sk-test", L"gpt-test", "conv_1", "http://127.0.0.1:9");
        auto handle = agent.send_request(std::make_unique<ai::message_request>(L"Hello"), {}, L"Be brief.",
                                         [&](async::async_result<std::unique_ptr<ai::agent_response>>&& result) {
                                             ++answers;
                                             if (result.value && !*result.value) {
                                                 std::abort(); // success must carry a response
                                             }
                                         });
        http.deliver_all();
    }
    if (answers != 1) {
        std::abort(); // every reply ends the request exactly once
    }
    return 0;
}
