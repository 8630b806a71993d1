#include "penwise/documents/file_chat_ids.hpp"

#include <algorithm>
#include <optional>

namespace penwise {

namespace {

constexpr char chat_ids_group[] = "file_documents";
constexpr char used_key[] = "file_documents_used";

std::string chat_id_key(const std::string& native_path) { return chat_ids_group + ("/" + native_path) + "/chat_id"; }

/// The path's bytes with "%" and every byte outside printable ASCII as "%" and
/// two hex digits: a settings value holds text, a path any bytes.
std::string encode_path(const std::string& native)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(native.size());
    for (char c : native) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte <= 0x20 || byte >= 0x7f) {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0x0f];
        } else {
            text += c;
        }
    }
    return text;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// The bytes of an encoded path; none for text that no path encodes to.
std::optional<std::string> decode_path(const std::string& text)
{
    std::string native;
    native.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            native += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        native += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (native.empty()) {
        return std::nullopt;
    }
    return native;
}

bool has_chat_id(const settings_storage& settings, const std::string& native_path)
{
    std::string value;
    return settings.try_read_string(chat_id_key(native_path), value);
}

/// Puts the paths with chat ids among `front` (encoded, in order) before the
/// others in the list of used files, keeps the first `kept_file_chat_ids`, and
/// drops every chat id beyond them once there are more than that.
void put_first(settings_storage& settings, const std::vector<std::string>& front)
{
    const auto stored = settings.read<std::vector<std::string>>(used_key, {});
    std::vector<std::string> used;
    used.reserve(front.size() + stored.size());
    for (const auto* list : {&front, &stored}) {
        for (const std::string& entry : *list) {
            if (std::find(used.begin(), used.end(), entry) == used.end()) {
                used.push_back(entry);
            }
        }
    }
    if (used.size() > kept_file_chat_ids) {
        used.resize(kept_file_chat_ids);
    }
    if (used == stored) {
        return;
    }
    settings.remove(used_key);
    settings.write(used_key, used);
    if (settings.count_keys_below(chat_ids_group) <= kept_file_chat_ids) {
        return;
    }
    // Too many: those of files not in the list go, including any from before the list was kept.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const std::string& entry : used) {
        const auto native = decode_path(entry);
        std::string chat_id;
        if (native && settings.try_read_string(chat_id_key(*native), chat_id)) {
            kept.emplace_back(chat_id_key(*native), std::move(chat_id));
        }
    }
    settings.remove(chat_ids_group);
    for (const auto& [key, chat_id] : kept) {
        settings.write_string(key, chat_id);
    }
}

} // namespace

std::string read_file_chat_id(const settings_storage& settings, const std::filesystem::path& path)
{
    return path.empty() ? std::string() : settings.read<std::string>(chat_id_key(path.native()), "");
}

void store_file_chat_id(settings_storage& settings, const std::filesystem::path& path, const std::string& chat_id)
{
    if (path.empty()) {
        return;
    }
    settings.write_string(chat_id_key(path.native()), chat_id);
    put_first(settings, {encode_path(path.native())});
}

void keep_file_chat_ids(settings_storage& settings, const std::vector<std::filesystem::path>& files)
{
    std::vector<std::string> front;
    for (const std::filesystem::path& path : files) {
        if (!path.empty() && has_chat_id(settings, path.native())) {
            front.push_back(encode_path(path.native()));
        }
    }
    if (!front.empty()) {
        put_first(settings, front);
    }
}

} // namespace penwise
