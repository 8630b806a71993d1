/*
 * Checks the exact bytes that the wire helpers produce and the errors they report: multipart
 * bodies, boundaries, text conversion, JSON output and the JSON field readers. The tests share no
 * state; bytes_of only turns text into the byte vector that a body takes. Expected bodies are
 * spelled out in full or by a fixed part, so a change in header order, line ends or indentation
 * shows up here.
 */
#include "penwise/net/cloud_wire.hpp"

#include <gtest/gtest.h>

namespace {

using namespace penwise::net::wire;

std::vector<std::byte> bytes_of(std::string_view text)
{
    // The length comes from the view, so zero bytes inside the text are kept.
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

TEST(multipart, lays_out_the_name_and_file_parts)
{
    EXPECT_EQ(build_document_multipart_body("B", L"Notes", bytes_of("abc"), "text/plain"),
              "--B\r\n"
              "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
              "Notes\r\n"
              "--B\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"Notes\"\r\n"
              "Content-Type: text/plain\r\n\r\n"
              "abc"
              "\r\n--B--\r\n");
}

TEST(multipart, empty_content_goes_straight_to_the_closing_boundary)
{
    const std::string body = build_document_multipart_body("B", L"n", {}, "text/plain");
    EXPECT_TRUE(body.ends_with("Content-Type: text/plain\r\n\r\n\r\n--B--\r\n")) << body;
}

TEST(multipart, content_bytes_and_utf8_name_pass_unchanged)
{
    // The length is explicit: 1 zero byte, 1 for \xff, 2 for CRLF, 5 for --B-- and 2 for CRLF make
    // 11. Without it the string would end at the leading zero.
    const std::string content("\0\xff\r\n--B--\r\n", 11);
    const std::string body = build_document_multipart_body("B", L"\u00e9t\u00e9", bytes_of(content), "text/plain");
    EXPECT_NE(body.find("name=\"name\"\r\n\r\n\xc3\xa9t\xc3\xa9\r\n"), std::string::npos);
    EXPECT_NE(body.find("filename=\"\xc3\xa9t\xc3\xa9\"\r\n"), std::string::npos);
    EXPECT_TRUE(body.ends_with("\r\n\r\n" + content + "\r\n--B--\r\n"));
}

TEST(multipart, file_name_escapes_quote_and_line_breaks)
{
    const std::string body = build_document_multipart_body("B", L"x\"\r\ny", bytes_of("c"), "text/plain");
    EXPECT_NE(body.find("filename=\"x%22%0D%0Ay\"\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"name\"\r\n\r\nx\"\r\ny\r\n"), std::string::npos) << "the name part is not a header";
}

TEST(multipart, boundaries_are_fresh)
{
    const std::string first = generate_boundary();
    EXPECT_EQ(first.rfind("----penwise-boundary-", 0), 0u);
    // 21 is the length of the prefix checked above.
    EXPECT_EQ(first.size(), 21u + 36u);
    EXPECT_NE(first, generate_boundary());
}

TEST(wire_text, conversion_replaces_what_is_not_unicode)
{
    EXPECT_EQ(to_utf8(L"a\U0001F600"), "a\xf0\x9f\x98\x80");
    // One past the last code point, 0x10FFFF, so it becomes U+FFFD, which is three bytes in UTF-8.
    EXPECT_EQ(to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xef\xbf\xbd");
    // The literal is split because b is a hex digit and would be read as part of \xff.
    EXPECT_EQ(from_utf8("a\xff" "b"), L"a\ufffd" L"b");
    EXPECT_EQ(from_utf8(std::string("\0x", 2)), std::wstring(L"\0x", 2));
}

TEST(wire_body, keys_sorted_indented_and_raw_utf8)
{
    json body = json::object();
    body["z"] = "\xc3\xa9";
    body["a"] = json::array({1});
    EXPECT_EQ(dump_body(body), "{\n    \"a\": [\n        1\n    ],\n    \"z\": \"\xc3\xa9\"\n}");
    EXPECT_EQ(dump_body(json::object({{"k", std::string("\xff")}})), "{\n    \"k\": \"\xef\xbf\xbd\"\n}");
}

TEST(wire_readers, not_an_object_is_a_missing_field)
{
    for (const json& value : {json::array(), json("s"), json(nullptr)}) {
        EXPECT_EQ(get_string(value, "name").error(), "missing field: \"name\"");
        EXPECT_EQ(get_int(value, "id").error(), "missing field: \"id\"");
    }
    // 4294967295 is above the int32 limit of 2147483647 and must be refused, not wrapped to -1;
    // the next line accepts the limit itself.
    EXPECT_EQ(get_int(json::parse(R"({"id":4294967295})"), "id").error(), "field \"id\" is out of range");
    EXPECT_EQ(get_int(json::parse(R"({"id":2147483647})"), "id").value(), 2147483647);
    EXPECT_EQ(parse_body(" {} ").value(), json::object());
    EXPECT_EQ(parse_body("{} // c").error(), "malformed JSON");
}

} // namespace
