#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <functional>
#include <optional>
#include <string>

namespace penwise {

/// The platform's store of secrets (API keys), beside the plain settings.
/// Every operation completes on a later turn of the event loop, never inside
/// the call, unless its handle is dropped first; then never. An error result
/// means the store could not be reached or refused the request. A handle may
/// outlive the store that returned it; its completion then never runs.
class secret_storage {
public:
    template <class T>
    using completion = std::function<void(const async::async_result<T>&)>;

    virtual ~secret_storage() = default;

    /// The secret under `key`, or an empty optional when the store holds none.
    virtual async::operation_handle read(const std::string& key,
                                         const completion<std::optional<std::wstring>>& done) = 0;
    /// Stores `secret` under `key`, replacing an earlier one; true on success.
    virtual async::operation_handle write(const std::string& key, const std::wstring& secret,
                                          const completion<bool>& done) = 0;
    /// Removes the secret under `key`; removing an absent one succeeds with true.
    virtual async::operation_handle remove(const std::string& key, const completion<bool>& done) = 0;
};

} // namespace penwise
