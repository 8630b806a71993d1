#include "penwise/net/cloud_wire.hpp"

#include "penwise/core/utf8.hpp"

#include <QString>
#include <QUuid>

#include <limits>

namespace penwise::net::wire {

// Both work without the installed string converter, with its rules.
std::string to_utf8(const std::wstring& text) { return to_utf8_lossy(text); }

std::wstring from_utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
}

std::string generate_request_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

std::string dump_body(const json& body) { return body.dump(4, ' ', false, json::error_handler_t::replace); }

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

expected<json> parse_body(const std::string& body)
{
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        return std::unexpected(std::string("malformed JSON"));
    }
    return value;
}

std::string missing_field(const char* name) { return std::string("missing field: \"") + name + "\""; }

std::string out_of_range(const char* name) { return std::string("field \"") + name + "\" is out of range"; }

expected<std::string> get_string(const json& value, const char* name)
{
    if (!value.is_object()) {
        return std::unexpected(missing_field(name));
    }
    const auto it = value.find(name);
    if (it == value.end()) {
        return std::unexpected(missing_field(name));
    }
    if (!it->is_string()) {
        return std::unexpected(std::string("field \"") + name + "\" must be a string");
    }
    return it->get<std::string>();
}

expected<std::int32_t> get_int(const json& value, const char* name)
{
    if (!value.is_object()) {
        return std::unexpected(missing_field(name));
    }
    const auto it = value.find(name);
    if (it == value.end()) {
        return std::unexpected(missing_field(name));
    }
    if (it->is_number_unsigned()) {
        const auto number = it->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(out_of_range(name));
        }
        return static_cast<std::int32_t>(number);
    }
    if (it->is_number_integer()) {
        const auto number = it->get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected(out_of_range(name));
        }
        return static_cast<std::int32_t>(number);
    }
    return std::unexpected(std::string("field \"") + name + "\" must be an integer");
}

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void append_percent(std::string& out, unsigned char c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
}

} // namespace

std::string path_segment(const std::string& text)
{
    // URL normalisation decodes %2E and then resolves dot segments, so a "." or
    // ".." id is encoded twice: the server sees the literal "%2E", never a step up.
    if (text == "." || text == "..") {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += "%252E";
        }
        return out;
    }
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

std::string quoted_header_value(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '"' || ch == '\r' || ch == '\n') {
            append_percent(out, static_cast<unsigned char>(ch));
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string generate_boundary() { return "----penwise-boundary-" + generate_request_id(); }

std::string build_document_multipart_body(const std::string& boundary, const std::wstring& name,
                                          const std::vector<std::byte>& content, const std::string& content_type)
{
    const std::string name_utf8 = to_utf8(name);
    std::string body;
    body.reserve(content.size() + name_utf8.size() * 2 + boundary.size() * 3 + 200);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"name\"\r\n\r\n";
    body += name_utf8 + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quoted_header_value(name_utf8) + "\"\r\n";
    body += "Content-Type: " + content_type + "\r\n\r\n";
    body.append(reinterpret_cast<const char*>(content.data()), content.size());
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

} // namespace penwise::net::wire
