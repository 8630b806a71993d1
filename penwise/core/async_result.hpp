#pragma once

#include <optional>
#include <string>

namespace penwise::async {

/// Outcome of one asynchronous operation. Success is judged by `value` alone:
/// it is engaged exactly on success; on failure `error` holds a text for the user.
template <class T>
struct async_result {
    std::wstring error;
    std::optional<T> value;

    /// True when the operation succeeded (for bool results: succeeded with true).
    [[nodiscard]] bool succeeded() const
    {
        if constexpr (std::is_same_v<T, bool>) {
            return value.has_value() && *value;
        } else {
            return value.has_value();
        }
    }

    static async_result success(T v) { return async_result{{}, std::optional<T>(std::move(v))}; }
    static async_result failure(std::wstring text) { return async_result{std::move(text), std::nullopt}; }
};

} // namespace penwise::async
