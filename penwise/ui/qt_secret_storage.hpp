#pragma once

#include "penwise/core/secret_storage.hpp"

#include <functional>
#include <memory>

class QObject;

namespace QKeychain {
class Job;
}

namespace penwise::ui {

/// Secrets in the desktop's Secret Service through QtKeychain, under one
/// service name. Never falls back to storing secrets in the clear: without a
/// reachable store every operation fails with the store's error text.
class qt_secret_storage : public secret_storage {
public:
    explicit qt_secret_storage(std::string service);
    /// Pending completions never run. Handles may outlive the storage: their
    /// records are freed when they are dropped. Running keychain jobs are left
    /// to finish and delete themselves.
    ~qt_secret_storage() override;
    qt_secret_storage(const qt_secret_storage&) = delete;
    qt_secret_storage& operator=(const qt_secret_storage&) = delete;

    async::operation_handle read(const std::string& key,
                                 const completion<std::optional<std::wstring>>& done) override;
    async::operation_handle write(const std::string& key, const std::wstring& secret,
                                  const completion<bool>& done) override;
    async::operation_handle remove(const std::string& key, const completion<bool>& done) override;

    /// Number of operation records not yet freed.
    [[nodiscard]] std::size_t pending_count() const { return operations.size(); }

private:
    class operation;

    /// Starts `job` and returns the handle of its record; `finish` turns the
    /// finished job into a call of the caller's completion.
    async::operation_handle start(QKeychain::Job* job, std::function<void(const QKeychain::Job&)> finish);
    void on_finished(operation* op, const QKeychain::Job& job);

    std::string service;
    /// Receiver of the jobs' signals; its destruction cuts them off.
    std::unique_ptr<QObject> receiver;
    async::operation_set operations;
};

} // namespace penwise::ui
