#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace penwise::ai {

namespace tools {
class abstract_tool_def;
}

class tool_group;

/// A request of the agent loop to its back end.
class agent_request {
public:
    virtual ~agent_request() = default;
};

/// The user's message.
class message_request : public agent_request {
public:
    message_request() = default;
    explicit message_request(std::wstring message) : text(std::move(message)) {}

    std::wstring text;
};

/// The answer to one function call, under that call's id exactly as received.
class function_call_result_request : public agent_request {
public:
    function_call_result_request() = default;
    function_call_result_request(std::string id, std::wstring answer)
        : call_id(std::move(id)), output(std::move(answer))
    {
    }

    std::string call_id;
    std::wstring output;
};

/// A reply of the back end to the agent loop.
class agent_response {
public:
    virtual ~agent_response() = default;
};

/// The model's final answer.
class message_response : public agent_response {
public:
    message_response() = default;
    explicit message_response(std::wstring message) : text(std::move(message)) {}

    std::wstring text;
};

/// A request to call one tool; `arguments` is the unparsed text of a JSON object.
class function_call_response : public agent_response {
public:
    function_call_response() = default;
    function_call_response(std::string id, std::wstring tool_name, std::wstring call_arguments)
        : call_id(std::move(id)), name(std::move(tool_name)), arguments(std::move(call_arguments))
    {
    }

    std::string call_id;
    std::wstring name;
    std::wstring arguments;
};

/// Completion of an exchange: the final text, or the back end's error.
using message_callback = std::function<void(const async::async_result<std::wstring>&)>;
/// Completion of one back-end request; a successful result always holds a response.
using response_callback = std::function<void(async::async_result<std::unique_ptr<agent_response>>&&)>;
using tool_def_list = std::vector<const tools::abstract_tool_def*>;

/// The assistant back end.
class agent_impl {
public:
    virtual ~agent_impl() = default;
    /// Sends one request with the tools and instructions of this step and calls
    /// `callback` exactly once unless the returned handle is dropped first. The
    /// request is only read; the caller deletes it afterwards.
    virtual async::operation_handle send_request(std::unique_ptr<agent_request>&& request,
                                                 const tool_def_list& tool_defs, const std::wstring& instructions,
                                                 const response_callback& callback) = 0;
};

/// The back-end-neutral assistant: sends a message and runs the tool-call loop
/// until the model answers with text or the back end fails.
///
/// Several exchanges may run at once; each keeps its own call id and pending
/// step, and neither cancels or answers for another. Destroying the agent
/// cancels every running exchange; a handle of an exchange may outlive the
/// agent and is then inert.
class agent {
public:
    explicit agent(std::unique_ptr<agent_impl>&& backend);
    virtual ~agent();
    agent(const agent&) = delete;
    agent& operator=(const agent&) = delete;

    /// Sends `text` with no instructions and no tools.
    virtual async::operation_handle send_message(const std::wstring& text, const message_callback& callback);

    /// Sends `text` with `instructions` and no tools.
    async::operation_handle send_message(const std::wstring& text, const std::wstring& instructions,
                                         const message_callback& callback);

    /// Sends `text` with `instructions` and the tools of `group` (may be null).
    /// `callback` is called exactly once, with the final text or the back end's
    /// error, unless the exchange is cancelled first: by dropping the returned
    /// handle (at any step) or by destroying the agent. The group must outlive
    /// the exchange.
    async::operation_handle send_message(const std::wstring& text, const std::wstring& instructions,
                                         const tool_group* group, const message_callback& callback);

    /// Number of exchanges started and not yet ended or cancelled.
    [[nodiscard]] std::size_t running_exchanges() const { return exchanges.size(); }

    /// Expires when the agent is destroyed: a holder of the agent's address can
    /// tell it apart from a later agent at the same address.
    [[nodiscard]] std::weak_ptr<agent*> lifetime_token() const { return lifetime; }

protected:
    [[nodiscard]] agent_impl& backend() const { return *impl; }

private:
    struct exchange;
    class exchange_operation;

    void on_response_received(const std::shared_ptr<exchange>& state,
                              async::async_result<std::unique_ptr<agent_response>>&& result);
    void on_tool_execute_completed(const std::shared_ptr<exchange>& state,
                                   const async::async_result<std::wstring>& result);
    void finish(const std::shared_ptr<exchange>& state, const async::async_result<std::wstring>& result);
    void cancel_exchange(const std::shared_ptr<exchange>& state);
    response_callback make_continuation(const std::shared_ptr<exchange>& state);

    std::unique_ptr<agent_impl> impl;
    /// Running exchanges, each owning its pending step (the first request, a
    /// tool execution or a follow-up request).
    std::list<std::shared_ptr<exchange>> exchanges;
    /// The records behind the callers' handles; detached when the agent goes.
    async::operation_set handles;
    /// Behind `lifetime_token`.
    std::shared_ptr<agent*> lifetime = std::make_shared<agent*>(this);
};

} // namespace penwise::ai
