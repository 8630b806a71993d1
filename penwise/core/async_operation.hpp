#pragma once

#include <algorithm>
#include <cstddef>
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

/// The caller's side of a request that runs on without it: cancelling or
/// dropping the handle only sets the flag, which the request's completion reads
/// before calling the caller back.
class silencing_operation final : public abstract_async_operation {
public:
    explicit silencing_operation(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() override { *cancelled_ = true; }
    void release_operation() override { delete this; }

private:
    std::shared_ptr<bool> cancelled_;
};

inline operation_handle silencing_handle(std::shared_ptr<bool> cancelled)
{
    return operation_handle(new silencing_operation(std::move(cancelled)));
}

class operation_set;

/// The record of one running operation, shared by the component that runs it
/// (its owner, which lists it in an `operation_set`) and the caller's handle.
/// It is freed once the owner has let go of it (`complete`, or the owner's
/// destruction) and the handle has released it, whichever comes last. The
/// handle may outlive the owner: the owner's destruction cancels the work and
/// detaches the record, and a later drop of the handle only frees it.
class operation_record : public abstract_async_operation {
public:
    operation_record(const operation_record&) = delete;
    operation_record& operator=(const operation_record&) = delete;

    /// Marks the record cancelled; work still running is stopped (`stop`).
    void cancel() final;
    /// The handle lets go; the record is freed now if the owner has let go too.
    void release_operation() final;

    [[nodiscard]] bool is_cancelled() const { return cancelled; }
    [[nodiscard]] bool is_completed() const { return completed; }
    [[nodiscard]] bool is_released() const { return released; }
    /// False once the owner has let go (completed, or destroyed).
    [[nodiscard]] bool is_owned() const { return owned; }

    /// The owner's side: the work has ended; from now on `cancel` stops nothing.
    /// The owner still holds the record.
    void set_completed() { completed = true; }
    /// The owner's side: the work has ended and the owner lets go. Frees the
    /// record when its handle has already released it; returns whether it did.
    bool complete();

protected:
    operation_record() = default;
    ~operation_record() override;

    /// Stops the running work after a cancellation by the handle. Called at
    /// most once, while the owner holds the record and before completion; the
    /// work may end inside this call.
    virtual void stop() {}
    /// The owner is being destroyed: give the work up without calling back and
    /// drop everything that refers to the owner. Called at most once.
    virtual void abandon() {}

private:
    friend class operation_set;

    /// Frees the record, taking it off its owner's list.
    void free();
    /// The owner's destruction: cancels, abandons and forgets the owner.
    void detach();

    operation_set* owner = nullptr;
    bool owned = true;
    bool completed = false;
    bool cancelled = false;
    bool released = false;
};

/// The records an owner runs, in creation order. Its destruction detaches
/// every record whose handle still exists and frees the others.
class operation_set {
public:
    operation_set() = default;
    operation_set(const operation_set&) = delete;
    operation_set& operator=(const operation_set&) = delete;
    ~operation_set() { detach_all(); }

    /// Lists `record` (a new one, or one taken over from another set).
    void add(operation_record* record);
    /// Detaches or frees every listed record, as the destructor does.
    void detach_all();

    /// Records not yet freed.
    [[nodiscard]] std::size_t size() const { return records.size(); }
    [[nodiscard]] bool contains(const operation_record* record) const;

private:
    friend class operation_record;
    void erase(operation_record* record);

    std::vector<operation_record*> records;
};

inline operation_record::~operation_record() = default;

inline void operation_record::cancel()
{
    if (cancelled) {
        return;
    }
    cancelled = true;
    if (owned && !completed) {
        stop();
    }
}

inline void operation_record::release_operation()
{
    released = true;
    if (!owned) {
        free();
    }
}

inline bool operation_record::complete()
{
    completed = true;
    owned = false;
    if (released) {
        free();
        return true;
    }
    return false;
}

inline void operation_record::free()
{
    if (owner != nullptr) {
        owner->erase(this);
    }
    delete this;
}

inline void operation_record::detach()
{
    owner = nullptr;
    if (!completed) {
        cancelled = true;
    }
    abandon();
    if (released) {
        delete this;
        return;
    }
    owned = false;
}

inline void operation_set::add(operation_record* record)
{
    if (record->owner != nullptr) {
        record->owner->erase(record);
    }
    record->owner = this;
    records.push_back(record);
}

inline void operation_set::detach_all()
{
    // Abandoning work may drop handles of other records, or start new ones.
    while (!records.empty()) {
        std::vector<operation_record*> listed;
        listed.swap(records);
        for (operation_record* record : listed) {
            record->detach();
        }
    }
}

inline bool operation_set::contains(const operation_record* record) const
{
    return std::find(records.begin(), records.end(), record) != records.end();
}

inline void operation_set::erase(operation_record* record)
{
    const auto it = std::find(records.begin(), records.end(), record);
    if (it != records.end()) {
        records.erase(it);
    }
}

template <class Op>
class async_operation_queue;

/// Record of one posted action, owned by its queue.
template <class Derived>
class async_operation_base : public operation_record {
public:
    explicit async_operation_base(std::function<void()> act) : action(std::move(act)) {}

private:
    friend class async_operation_queue<Derived>;

    void abandon() override { action = nullptr; }

    std::function<void()> action;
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
        auto record = std::make_unique<Op>(action);
        Op* op = record.get();
        operations.add(record.release());
        std::forward<Launcher>(launcher)([op] { run(op); });
        return operation_handle(op);
    }

    /// Number of records not yet freed.
    [[nodiscard]] std::size_t pending_count() const { return operations.size(); }

protected:
    /// Detaches every record: pending actions never run, and handles that
    /// still exist may be dropped later. Used by owners that must end their
    /// records before their back end goes.
    void clear_operations() { operations.detach_all(); }

private:
    static void run(Op* op)
    {
        // The record is completed only after the action returns, so an action
        // that drops its own handle does not free the record under the runner.
        struct finish {
            Op* op;
            ~finish() { op->complete(); }
        } guard{op};
        if (!op->is_cancelled() && op->action) {
            op->action();
        }
    }

    operation_set operations;
};

} // namespace penwise::async
