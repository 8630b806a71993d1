#pragma once

#include "penwise/core/async_result.hpp"

#include <optional>

namespace penwise::test {

/// Records what an asynchronous completion delivered and how often it was called.
template <class T>
struct completion_recorder {
    std::optional<async::async_result<T>> result;
    int calls = 0;

    auto callback()
    {
        return [this](const async::async_result<T>& r) {
            result = r;
            ++calls;
        };
    }

    /// True when a result with a value arrived.
    [[nodiscard]] bool ok() const { return result && result->value.has_value(); }
    /// The last result; an empty failure when none arrived yet.
    [[nodiscard]] async::async_result<T> last() const { return result.value_or(async::async_result<T>{}); }
};

} // namespace penwise::test
