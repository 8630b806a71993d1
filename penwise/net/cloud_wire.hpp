#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Wire helpers of the cloud REST client: text conversion, request ids, JSON
// bodies and field readers, path segments and multipart uploads. Reader errors
// are narrow UTF-8 texts, shown to the user as they are.
namespace penwise::net::wire {

using json = nlohmann::json;

template <class T>
using expected = std::expected<T, std::string>;

/// UTF-8 of wide text; a value that is not a Unicode scalar becomes U+FFFD.
/// Needs no installed string converter, nor does `from_utf8`.
std::string to_utf8(const std::wstring& text);
/// Wide text of UTF-8; a malformed sequence becomes U+FFFD.
std::wstring from_utf8(const std::string& text);

/// A new random UUID (version 4), 36 lower-case characters without braces.
std::string generate_request_id();

/// Indented by four spaces, keys in byte order, raw UTF-8; invalid UTF-8 in a
/// string becomes U+FFFD instead of throwing.
std::string dump_body(const json& body);
/// One line, raw UTF-8, invalid UTF-8 replaced.
std::string dump_compact(const json& value);

/// The whole body as one JSON text, or "malformed JSON".
expected<json> parse_body(const std::string& body);
/// A string member, or `missing field: "<name>"` / `field "<name>" must be a string`.
expected<std::string> get_string(const json& value, const char* name);
/// An integer member that fits 32 bits, or the missing-field text,
/// `field "<name>" must be an integer`, or `field "<name>" is out of range`.
expected<std::int32_t> get_int(const json& value, const char* name);

std::string missing_field(const char* name);
std::string out_of_range(const char* name);

/// One path segment: unreserved characters stay, every other byte is
/// percent-encoded; the dot segments "." and ".." become "%252E" per dot, so
/// they stay one segment after URL normalisation.
std::string path_segment(const std::string& text);

/// Escapes a value for a quoted multipart header parameter: '"', CR and LF
/// become %22, %0D and %0A, so the value cannot end the header.
std::string quoted_header_value(const std::string& text);

/// "----penwise-boundary-" and a fresh request id.
std::string generate_boundary();

/// The upload body of a document: a "name" part and a "file" part.
std::string build_document_multipart_body(const std::string& boundary, const std::wstring& name,
                                          const std::vector<std::byte>& content, const std::string& content_type);

} // namespace penwise::net::wire
