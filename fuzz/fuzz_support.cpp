/*
 * Keeps settings in one map of UTF-8 strings, where the wide calls convert on the way in and out
 * and load_lines fills the map from the fuzzer's text. A read of a missing key returns false and
 * leaves the caller's value untouched.
 */
#include "fuzz_support.hpp"

#include "penwise/core/string_converter.hpp"

#include <algorithm>

namespace penwise::fuzz {

bool memory_settings::try_read_string(const std::string& key, std::string& value) const
{
    const auto it = values.find(key);
    if (it == values.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool memory_settings::try_read_wstring(const std::string& key, std::wstring& value) const
{
    std::string text;
    if (!try_read_string(key, text)) {
        return false;
    }
    value = string_from_utf8(text);
    return true;
}

void memory_settings::write_wstring(const std::string& key, const std::wstring& value)
{
    values[key] = string_to_utf8(value);
}

void memory_settings::remove(const std::string& key)
{
    // Takes the key and the group below it: removing "a" drops "a" and "a/b" but keeps "ab".
    std::erase_if(values, [&](const auto& entry) { return entry.first == key || entry.first.starts_with(key + "/"); });
}

std::size_t memory_settings::count_keys_below(const std::string& group) const
{
    return static_cast<std::size_t>(
        std::count_if(values.begin(), values.end(), [&](const auto& entry) { return entry.first.starts_with(group + "/"); }));
}

void memory_settings::load_lines(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            // The first '=' splits the line, so "k=a=b" stores "a=b" under "k". A repeated key
            // keeps its last value, and a line without '=' is skipped.
            values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

} // namespace penwise::fuzz
