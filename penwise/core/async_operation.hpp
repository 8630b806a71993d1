#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace penwise::async {

/// A running operation. The owner of its handle may cancel it (after which the
/// completion function is never called) and release it (after which the owner
/// must not touch it). The component running the operation frees the record once
/// it is both completed and released.
class abstract_async_operation {
public:
    virtual ~abstract_async_operation() = default;
    /// From now on the completion function is never invoked. Harmless after completion.
    virtual void cancel() = 0;
    /// Gives the operation up; it is freed now if completed, otherwise on completion.
    virtual void release_operation() = 0;
};

/// Move-only owner of one running operation. Dropping or replacing it cancels
/// and releases the operation, in that order.
template <class Operation = abstract_async_operation>
class async_operation_handle {
public:
    async_operation_handle() = default;
    explicit async_operation_handle(Operation* op) : operation(op) {}

    template <class Other>
        requires std::is_convertible_v<Other*, Operation*>
    async_operation_handle(async_operation_handle<Other>&& other) noexcept : operation(other.detach())
    {
    }

    async_operation_handle(async_operation_handle&& other) noexcept : operation(std::exchange(other.operation, nullptr)) {}

    async_operation_handle& operator=(async_operation_handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            operation = std::exchange(other.operation, nullptr);
        }
        return *this;
    }

    async_operation_handle(const async_operation_handle&) = delete;
    async_operation_handle& operator=(const async_operation_handle&) = delete;

    ~async_operation_handle() { reset(); }

    /// Cancels and releases the held operation, leaving the handle empty.
    void reset()
    {
        if (Operation* op = std::exchange(operation, nullptr)) {
            op->cancel();
            op->release_operation();
        }
    }

    [[nodiscard]] Operation* get() const { return operation; }
    Operation* operator->() const { return operation; }
    [[nodiscard]] explicit operator bool() const { return operation != nullptr; }

    /// Gives up ownership without cancelling; the caller takes over the duty.
    Operation* detach() { return std::exchange(operation, nullptr); }

private:
    Operation* operation = nullptr;
};

using operation_handle = async_operation_handle<abstract_async_operation>;

template <class Op>
class async_operation_queue;

/// Record of one posted action, owned by its queue.
template <class Derived>
class async_operation_base : public abstract_async_operation {
public:
    async_operation_base(std::function<void()> act, async_operation_queue<Derived>* owner)
        : action(std::move(act)), queue(owner)
    {
    }

    void cancel() override { cancelled = true; }

    void release_operation() override
    {
        released = true;
        if (completed) {
            queue->remove(static_cast<Derived*>(this));
        }
    }

    [[nodiscard]] bool is_cancelled() const { return cancelled; }
    [[nodiscard]] bool is_released() const { return released; }
    [[nodiscard]] bool is_completed() const { return completed; }

private:
    friend class async_operation_queue<Derived>;

    std::function<void()> action;
    async_operation_queue<Derived>* queue;
    bool cancelled = false;
    bool released = false;
    bool completed = false;
};

class simple_async_operation : public async_operation_base<simple_async_operation> {
public:
    using async_operation_base::async_operation_base;
};

/// Owner of pending operation records, in creation order.
template <class Op>
class async_operation_queue {
public:
    async_operation_queue() = default;
    async_operation_queue(const async_operation_queue&) = delete;
    async_operation_queue& operator=(const async_operation_queue&) = delete;
    virtual ~async_operation_queue() = default;

    /// Creates a record for `action`, hands its runner to `launcher` and returns
    /// the handle that owns the record.
    template <class Launcher>
    operation_handle start(const std::function<void()>& action, Launcher&& launcher)
    {
        auto record = std::make_unique<Op>(action, this);
        Op* op = record.get();
        operations.push_back(std::move(record));
        std::forward<Launcher>(launcher)([this, op] { run(op); });
        return operation_handle(op);
    }

    /// Number of records not yet both completed and released.
    [[nodiscard]] std::size_t pending_count() const { return operations.size(); }

protected:
    /// Destroys every record without running it; used by owners that must tear
    /// down records before their back end goes.
    void clear_operations() { operations.clear(); }

private:
    friend class async_operation_base<Op>;

    void run(Op* op)
    {
        // `completed` is set only after the action returns, so an action that
        // drops its own handle does not free the record under the runner.
        struct finish {
            async_operation_queue* queue;
            Op* op;
            ~finish()
            {
                op->completed = true;
                if (op->released) {
                    queue->remove(op);
                }
            }
        } guard{this, op};
        if (!op->cancelled && op->action) {
            op->action();
        }
    }

    void remove(Op* op)
    {
        auto it = std::find_if(operations.begin(), operations.end(),
                               [op](const std::unique_ptr<Op>& p) { return p.get() == op; });
        if (it != operations.end()) {
            operations.erase(it);
        }
    }

    std::vector<std::unique_ptr<Op>> operations;
};

} // namespace penwise::async
