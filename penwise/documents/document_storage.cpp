/*
 * Stores lists of document items as settings keys and reads them back. The list functions keep a
 * count and hand each numbered group to the item functions, so writing and reading must build the
 * same key names. Times and counts are kept as decimal text, which parse_decimal turns back into
 * numbers, reporting bad text by its result instead of by an exception.
 */
#include "penwise/documents/document_storage.hpp"

#include <limits>

namespace penwise {

namespace {

/// Decimal digits with an optional leading sign, nothing else; false on overflow.
template <class T>
bool parse_decimal(const std::string& text, T& value, bool allow_minus)
{
    std::size_t pos = 0;
    bool negative = false;
    // A minus is consumed only when the caller allows it; otherwise it stays in place and fails
    // the digit check, so "-1" is refused as a count. Empty text or a sign alone leaves no digits
    // and is refused just below.
    if (pos < text.size() && (text[pos] == '+' || (allow_minus && text[pos] == '-'))) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) {
        return false;
    }
    // Accumulate as a negative number so that the minimum of T is reachable.
    using limits = std::numeric_limits<T>;
    T result = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            return false;
        }
        const T digit = static_cast<T>(c - '0');
        if (negative) {
            // The test comes before the multiplication because signed overflow is undefined. For a
            // 64-bit T, a result of -922337203685477580 may still take the digit 8, giving exactly
            // the minimum, but with 9 the bound becomes -922337203685477579 and the text is
            // refused. Division rounds toward zero, which is the right direction here.
            if (result < (limits::min() + digit) / 10) {
                return false;
            }
            result = static_cast<T>(result * 10 - digit);
        } else {
            if (result > (limits::max() - digit) / 10) {
                return false;
            }
            result = static_cast<T>(result * 10 + digit);
        }
    }
    // Assigned only after the whole text has passed, so a failed parse leaves the caller's value
    // as it was.
    value = result;
    return true;
}

} // namespace

void settings_storage_traits<document_storage_item>::write(settings_storage& storage, const std::string& prefix,
                                                           const document_storage_item& item)
{
    storage.write_wstring(prefix + "/id", item.id);
    storage.write_wstring(prefix + "/name", item.name);
    storage.write_string(prefix + "/modification_time", std::to_string(item.modification_time));
    storage.write_string(prefix + "/chat_id", item.chat_id);
}

bool settings_storage_traits<document_storage_item>::try_read(const settings_storage& storage,
                                                              const std::string& prefix, document_storage_item& item)
{
    std::wstring name;
    if (!storage.try_read_wstring(prefix + "/name", name)) {
        return false;
    }
    std::int64_t time = 0;
    std::string time_text;
    // The time is optional: when it is missing or malformed the item is still read, with 0.
    if (storage.try_read_string(prefix + "/modification_time", time_text) &&
        !parse_decimal(time_text, time, true)) {
        time = 0;
    }
    std::string chat_id;
    // The answer is ignored because an item may have no linked chat.
    storage.try_read_string(prefix + "/chat_id", chat_id);
    std::wstring id;
    if (!storage.try_read_wstring(prefix + "/id", id)) {
        return false;
    }
    // Nothing is assigned until both required fields were read, so a failure leaves the caller's
    // item untouched.
    item = document_storage_item{std::move(id), std::move(name), time, std::move(chat_id)};
    return true;
}

void settings_storage_traits_container<std::vector<document_storage_item>>::write(
    settings_storage& storage, const std::string& key, const std::vector<document_storage_item>& items)
{
    // The count decides which groups are read back: after a size of 2, try_read visits groups 0
    // and 1 only.
    storage.write_string(key + "/size", std::to_string(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        settings_storage_traits<document_storage_item>::write(storage, key + "/" + std::to_string(i), items[i]);
    }
}

bool settings_storage_traits_container<std::vector<document_storage_item>>::try_read(
    const settings_storage& storage, const std::string& key, std::vector<document_storage_item>& items)
{
    std::string size_text;
    std::size_t size = 0;
    if (!storage.try_read_string(key + "/size", size_text) || !parse_decimal(size_text, size, false)) {
        return false;
    }
    // Entries gather here first, so one unreadable entry halfway leaves the caller's list
    // unchanged.
    std::vector<document_storage_item> read;
    for (std::size_t i = 0; i < size; ++i) {
        document_storage_item item;
        if (!settings_storage_traits<document_storage_item>::try_read(storage, key + "/" + std::to_string(i), item)) {
            return false;
        }
        read.push_back(std::move(item));
    }
    items.insert(items.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

} // namespace penwise
