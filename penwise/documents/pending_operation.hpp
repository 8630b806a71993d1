#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <functional>
#include <utility>

namespace penwise {

/// An operation whose result its producer delivers later: a record listed in
/// the producer's `async::operation_set` and controlled by the caller's handle.
/// Dropping the handle cancels it: the callback is then never called. Destroying
/// the set first detaches the record, which never calls back either.
template <class T>
class pending_operation final : public async::operation_record {
public:
    using callback_type = std::function<void(const async::async_result<T>&)>;

    /// A new operation listed in `owner`, and the handle that controls it.
    static std::pair<pending_operation*, async::operation_handle> start(async::operation_set& owner, callback_type cb)
    {
        auto* operation = new pending_operation(std::move(cb));
        owner.add(operation);
        return {operation, async::operation_handle(operation)};
    }

    [[nodiscard]] bool cancelled() const { return is_cancelled(); }

    /// Calls the callback (when there is one) once unless the operation was
    /// cancelled, then lets the record go: it may be freed, so the producer
    /// must not touch it afterwards.
    void complete(const async::async_result<T>& result)
    {
        auto cb = std::move(callback);
        callback = nullptr;
        set_completed();
        if (!is_cancelled() && cb) {
            cb(result);
        }
        operation_record::complete();
    }

private:
    explicit pending_operation(callback_type cb) : callback(std::move(cb)) {}

    void stop() override { callback = nullptr; }
    void abandon() override { callback = nullptr; }

    callback_type callback;
};

} // namespace penwise
