#include "penwise/ai/agent.hpp"

#include "penwise/ai/tool_group.hpp"
#include "penwise/core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace penwise::ai {

/// One exchange: what every step repeats, and the step in flight. Owned by the
/// agent's list while it runs; continuations hold it weakly. An ended exchange
/// holds no handle, so freeing it never touches an operation.
struct agent::exchange {
    std::wstring instructions;
    const tool_group* group = nullptr;
    message_callback callback;
    /// Id of this exchange's most recent function call.
    std::string call_id;
    /// The first request, tool execution or follow-up request in flight.
    async::operation_handle pending_operation;
    /// The record behind the caller's handle; null once the exchange has let it go.
    exchange_operation* record = nullptr;
    bool ended = false;
};

/// The caller's grip on one exchange, listed by the agent. Cancelling it ends
/// the exchange; once the exchange has ended or the agent is gone it does nothing.
class agent::exchange_operation : public async::operation_record {
public:
    exchange_operation(agent* owner, std::weak_ptr<exchange> state) : owner(owner), weak(std::move(state)) {}

private:
    void stop() override
    {
        if (const std::shared_ptr<exchange> state = weak.lock(); state && !state->ended) {
            owner->cancel_exchange(state);
        }
    }
    void abandon() override { weak.reset(); }

    agent* owner;
    std::weak_ptr<exchange> weak;
};

namespace {

tool_def_list definitions_of(const tool_group* group) { return group ? group->tool_defs() : tool_def_list{}; }

} // namespace

agent::agent(std::unique_ptr<agent_impl>&& backend) : impl(std::move(backend)) {}

agent::~agent()
{
    // Handles that outlive the agent are inert from here on.
    handles.detach_all();
    // Cancel every running step before the back end goes.
    std::list<std::shared_ptr<exchange>> running;
    running.swap(exchanges);
    for (const auto& state : running) {
        state->ended = true;
        state->callback = nullptr;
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
    // Kept locally: a back end that answers within send_request may end the
    // exchange before it returns.
    const auto state = std::make_shared<exchange>();
    state->instructions = instructions;
    state->group = group;
    state->callback = callback;
    exchanges.push_back(state);

    async::operation_handle first = impl->send_request(std::make_unique<message_request>(text), definitions_of(group),
                                                       state->instructions, make_continuation(state));
    auto* record = new exchange_operation(this, state);
    handles.add(record);
    if (!state->ended) {
        state->pending_operation = std::move(first);
        state->record = record;
    } else {
        record->complete(); // ended within send_request; the handle frees it
    }
    return async::operation_handle(record);
}

response_callback agent::make_continuation(const std::shared_ptr<exchange>& state)
{
    // The step's handle is dropped when the exchange ends or the agent goes,
    // and a cancelled step never calls back: `this` is alive whenever this runs.
    return [this, weak = std::weak_ptr<exchange>(state)](async::async_result<std::unique_ptr<agent_response>>&& result) {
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
    if (const auto* message = dynamic_cast<const message_response*>(response)) {
        finish(state, async::async_result<std::wstring>::success(message->text));
        return;
    }
    const auto* call = dynamic_cast<const function_call_response*>(response);
    if (call == nullptr) {
        // No back end of the system delivers this; end the exchange rather than hang.
        finish(state, async::async_result<std::wstring>::failure(L"no response"));
        return;
    }

    state->call_id = call->call_id;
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

    tool_callback on_tool_done = [this, weak = std::weak_ptr<exchange>(state)](
                                      const async::async_result<std::wstring>& tool_result) {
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
    if (!state->ended) {
        state->pending_operation = std::move(step);
    }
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
    // The step that completes now is released here, inside its own completion.
    const async::operation_handle finished_step = std::move(keep->pending_operation);
    const message_callback callback = std::move(keep->callback);
    keep->callback = nullptr;
    exchanges.remove(keep);
    if (auto* record = std::exchange(keep->record, nullptr)) {
        record->complete();
    }
    if (callback) {
        callback(result);
    }
}

void agent::cancel_exchange(const std::shared_ptr<exchange>& state)
{
    const std::shared_ptr<exchange> keep = state;
    keep->ended = true;
    keep->callback = nullptr;
    async::operation_handle step = std::move(keep->pending_operation);
    exchanges.remove(keep);
    if (auto* record = std::exchange(keep->record, nullptr)) {
        record->complete();
    }
    step.reset();
}

} // namespace penwise::ai
