#pragma once

#include <boost/lexical_cast.hpp>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace penwise {

/// Per-user key/value store. Keys are UTF-8 paths with "/" between groups;
/// values are text. Typed values map onto text through settings_storage_traits.
class settings_storage {
public:
    virtual ~settings_storage() = default;

    /// True and the stored UTF-8 text when the key has a value; false, `value` untouched, otherwise.
    virtual bool try_read_string(const std::string& key, std::string& value) const = 0;
    virtual void write_string(const std::string& key, const std::string& value) = 0;
    virtual bool try_read_wstring(const std::string& key, std::wstring& value) const = 0;
    virtual void write_wstring(const std::string& key, const std::wstring& value) = 0;
    /// Removes the value of `key` and every key below it.
    virtual void remove(const std::string& key) = 0;
    /// How many keys below `group` hold a value, at any depth.
    [[nodiscard]] virtual std::size_t count_keys_below(const std::string& group) const = 0;

    /// The stored value of `key`, or `default_value` when it is absent or unreadable.
    template <class T>
    T read(const std::string& key, const T& default_value) const;

    template <class T>
    void write(const std::string& key, const T& value);
};

namespace detail {

/// Strict unsigned decimal: digits only, no sign, no spaces, no overflow.
template <class T>
bool parse_unsigned(const std::string& text, T& value)
{
    if (text.empty()) {
        return false;
    }
    T result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const T digit = static_cast<T>(c - '0');
        if (result > (static_cast<T>(-1) - digit) / 10) {
            return false;
        }
        result = static_cast<T>(result * 10 + digit);
    }
    value = result;
    return true;
}

} // namespace detail

/// Narrow strings, numbers and flags, through their decimal text form.
template <class T>
struct settings_storage_traits {
    static bool try_read(const settings_storage& storage, const std::string& key, T& value)
    {
        std::string text;
        if (!storage.try_read_string(key, text)) {
            return false;
        }
        if constexpr (std::is_same_v<T, std::string>) {
            value = text;
            return true;
        } else if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
            // lexical_cast would wrap "-1" round to a huge value.
            return detail::parse_unsigned(text, value);
        } else {
            try {
                value = boost::lexical_cast<T>(text);
                return true;
            } catch (const boost::bad_lexical_cast&) {
                return false;
            }
        }
    }

    static void write(settings_storage& storage, const std::string& key, const T& value)
    {
        if constexpr (std::is_same_v<T, std::string>) {
            storage.write_string(key, value);
        } else {
            storage.write_string(key, boost::lexical_cast<std::string>(value));
        }
    }
};

template <>
struct settings_storage_traits<std::wstring> {
    static bool try_read(const settings_storage& storage, const std::string& key, std::wstring& value)
    {
        return storage.try_read_wstring(key, value);
    }
    static void write(settings_storage& storage, const std::string& key, const std::wstring& value)
    {
        storage.write_wstring(key, value);
    }
};

/// Lists: a "size" entry and one numbered entry per element. Reading fails as
/// a whole when the size is missing or malformed or any element is unreadable.
template <class C>
struct settings_storage_traits_container;

template <class E>
struct settings_storage_traits_container<std::vector<E>> {
    static bool try_read(const settings_storage& storage, const std::string& key, std::vector<E>& value)
    {
        std::string size_text;
        std::size_t count = 0;
        if (!storage.try_read_string(key + "/size", size_text) || !detail::parse_unsigned(size_text, count)) {
            return false;
        }
        std::vector<E> items;
        for (std::size_t i = 0; i < count; ++i) {
            E item{};
            if (!settings_storage_traits<E>::try_read(storage, key + "/" + std::to_string(i), item)) {
                return false;
            }
            items.push_back(std::move(item));
        }
        value.insert(value.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        return true;
    }

    static void write(settings_storage& storage, const std::string& key, const std::vector<E>& value)
    {
        storage.write_string(key + "/size", std::to_string(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            settings_storage_traits<E>::write(storage, key + "/" + std::to_string(i), value[i]);
        }
    }
};

template <class E>
struct settings_storage_traits<std::vector<E>> : settings_storage_traits_container<std::vector<E>> {};

template <class T>
T settings_storage::read(const std::string& key, const T& default_value) const
{
    T value{};
    if (settings_storage_traits<T>::try_read(*this, key, value)) {
        return value;
    }
    return default_value;
}

template <class T>
void settings_storage::write(const std::string& key, const T& value)
{
    settings_storage_traits<T>::write(*this, key, value);
}

} // namespace penwise
