#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace penwise {

/// An operation whose result its producer delivers later, shared between the
/// producer and the caller's handle. Dropping the handle cancels it: the
/// callback is then never called. The state lives as long as either side needs it.
template <class T>
class pending_operation {
public:
    using callback_type = std::function<void(const async::async_result<T>&)>;

    explicit pending_operation(callback_type cb) : callback(std::move(cb)) {}

    /// A new operation and the handle that controls it.
    static std::pair<std::shared_ptr<pending_operation>, async::operation_handle> start(callback_type cb)
    {
        auto state = std::make_shared<pending_operation>(std::move(cb));
        return {state, async::operation_handle(new token(state))};
    }

    [[nodiscard]] bool cancelled() const { return is_cancelled; }

    /// Calls the callback (when there is one) once, unless the operation was cancelled.
    void complete(const async::async_result<T>& result)
    {
        if (is_cancelled || done) {
            return;
        }
        done = true;
        auto cb = std::move(callback);
        if (cb) {
            cb(result);
        }
    }

private:
    /// The handle's side: cancelling marks the state; releasing frees only the token.
    class token final : public async::abstract_async_operation {
    public:
        explicit token(std::shared_ptr<pending_operation> s) : state(std::move(s)) {}
        void cancel() override
        {
            state->is_cancelled = true;
            state->callback = nullptr;
        }
        void release_operation() override { delete this; }

    private:
        std::shared_ptr<pending_operation> state;
    };

    callback_type callback;
    bool is_cancelled = false;
    bool done = false;
};

} // namespace penwise
