#include "penwise/ai/agent.hpp"

#include "penwise/ai/tool_group.hpp"
#include "penwise/ai/utf.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace penwise::ai {

/// One exchange: what every step repeats, and the step in flight.
struct agent::exchange {
    std::wstring instructions;
    const tool_group* group = nullptr;
    message_callback callback;
    /// Id of this exchange's most recent function call.
    std::string call_id;
    /// The tool execution or follow-up request in flight.
    async::operation_handle pending_operation;
    bool registered = false;
    bool ended = false;
};

namespace {

tool_def_list definitions_of(const tool_group* group) { return group ? group->tool_defs() : tool_def_list{}; }

} // namespace

agent::agent(std::unique_ptr<agent_impl>&& backend)
    : impl(std::move(backend)), lifetime(std::make_shared<agent*>(this))
{
}

agent::~agent()
{
    lifetime.reset();
    // Cancel every running step before the back end goes.
    std::list<std::shared_ptr<exchange>> running;
    running.swap(exchanges);
    for (const auto& state : running) {
        state->ended = true;
        state->pending_operation.reset();
    }
    running.clear();
    impl.reset();
}

async::operation_handle agent::send_message(const std::wstring& text, const message_callback& callback)
{
    return send_message(text, std::wstring(), nullptr, callback);
}

async::operation_handle agent::send_message(const std::wstring& text, const std::wstring& instructions,
                                            const message_callback& callback)
{
    return send_message(text, instructions, nullptr, callback);
}

async::operation_handle agent::send_message(const std::wstring& text, const std::wstring& instructions,
                                            const tool_group* group, const message_callback& callback)
{
    auto state = std::make_shared<exchange>();
    state->instructions = instructions;
    state->group = group;
    state->callback = callback;

    // Until the first answer the state is owned by this continuation alone, so
    // dropping the caller's handle frees it.
    response_callback first = [this, life = std::weak_ptr<agent*>(lifetime),
                               state](async::async_result<std::unique_ptr<agent_response>>&& result) {
        if (life.expired() || state->ended) {
            return;
        }
        on_response_received(state, std::move(result));
    };
    return impl->send_request(std::make_unique<message_request>(text), definitions_of(group), instructions, first);
}

response_callback agent::make_continuation(const std::shared_ptr<exchange>& state)
{
    // Weak: the state owns the step whose completion this is.
    return [this, life = std::weak_ptr<agent*>(lifetime),
            weak = std::weak_ptr<exchange>(state)](async::async_result<std::unique_ptr<agent_response>>&& result) {
        if (life.expired()) {
            return;
        }
        const std::shared_ptr<exchange> current = weak.lock();
        if (!current || current->ended) {
            return;
        }
        on_response_received(current, std::move(result));
    };
}

void agent::on_response_received(const std::shared_ptr<exchange>& state,
                                 async::async_result<std::unique_ptr<agent_response>>&& result)
{
    if (!result.value) {
        finish(state, async::async_result<std::wstring>::failure(result.error));
        return;
    }
    const agent_response* response = result.value->get();
    if (response == nullptr) {
        finish(state, async::async_result<std::wstring>::failure(L"no response"));
        return;
    }
    if (const auto* message = dynamic_cast<const message_response*>(response)) {
        finish(state, async::async_result<std::wstring>::success(message->text));
        return;
    }
    const auto* call = dynamic_cast<const function_call_response*>(response);
    if (call == nullptr) {
        finish(state, async::async_result<std::wstring>::failure(L"no response"));
        return;
    }

    state->call_id = call->call_id;
    if (!state->registered) {
        state->registered = true;
        exchanges.push_back(state);
    }

    abstract_tool* tool = state->group ? state->group->find(call->name) : nullptr;
    if (tool == nullptr) {
        on_tool_execute_completed(state,
                                  async::async_result<std::wstring>::success(L"error: unknown tool '" + call->name + L"'"));
        return;
    }

    json arguments;
    try {
        arguments = json::parse(to_utf8(call->arguments));
    } catch (const std::exception& e) {
        on_tool_execute_completed(state, async::async_result<std::wstring>::failure(from_utf8_lossy(e.what())));
        return;
    }

    const std::weak_ptr<exchange> weak = state;
    tool_callback on_tool_done = [this, life = std::weak_ptr<agent*>(lifetime),
                                  weak](const async::async_result<std::wstring>& tool_result) {
        if (life.expired()) {
            return;
        }
        const std::shared_ptr<exchange> current = weak.lock();
        if (!current || current->ended) {
            return;
        }
        on_tool_execute_completed(current, tool_result);
    };
    async::operation_handle step;
    try {
        step = tool->execute(arguments, on_tool_done);
    } catch (const std::exception& e) {
        on_tool_execute_completed(state, async::async_result<std::wstring>::failure(from_utf8_lossy(e.what())));
        return;
    }
    state->pending_operation = std::move(step);
}

void agent::on_tool_execute_completed(const std::shared_ptr<exchange>& state,
                                      const async::async_result<std::wstring>& result)
{
    // Kept locally: a back end that answers within send_request may end the
    // exchange, or even destroy the agent, before it returns.
    const std::shared_ptr<exchange> keep = state;
    std::wstring output = result.value ? *result.value : L"error: " + result.error;
    auto request = std::make_unique<function_call_result_request>(keep->call_id, std::move(output));
    async::operation_handle step =
        impl->send_request(std::move(request), definitions_of(keep->group), keep->instructions, make_continuation(keep));
    if (!keep->ended) {
        keep->pending_operation = std::move(step);
    }
}

void agent::finish(const std::shared_ptr<exchange>& state, const async::async_result<std::wstring>& result)
{
    const std::shared_ptr<exchange> keep = state;
    keep->ended = true;
    // An ended exchange holds no handle, so freeing it later (possibly from
    // inside an operation queue) touches no operation. The step that completes
    // now is released here, inside its own completion.
    const async::operation_handle finished_step = std::move(keep->pending_operation);
    const message_callback callback = std::move(keep->callback);
    if (keep->registered) {
        exchanges.remove(keep);
    }
    if (callback) {
        callback(result);
    }
}

} // namespace penwise::ai
