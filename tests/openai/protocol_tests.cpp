#include "case_name.hpp"

#include "penwise/ai/openai/protocol.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace penwise::ai::openai;

TEST(request_json, minimal_request_has_model_and_input_only)
{
    request r;
    json j = r;
    EXPECT_EQ(serialize(j), "{\n    \"model\": \"\",\n    \"input\": []\n}");
}

TEST(request_json, full_request_keeps_key_order_and_raw_utf8)
{
    request r;
    r.model = L"gpt-test";
    r.input.emplace_back(input_message{"user", L"caf\u00e9 \u4e2d\nline \"two\""});
    r.input.emplace_back(function_call_output{"call_7", L"ok"});
    r.tools.emplace_back(builtin_tool{"web_search"});
    r.conversation = "conv_1";
    r.instructions = L"Be brief.";
    const std::string expected = "{\n"
                                 "    \"model\": \"gpt-test\",\n"
                                 "    \"input\": [\n"
                                 "        {\n"
                                 "            \"type\": \"message\",\n"
                                 "            \"role\": \"user\",\n"
                                 "            \"content\": \"caf\xc3\xa9 \xe4\xb8\xad\\nline \\\"two\\\"\"\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"type\": \"function_call_output\",\n"
                                 "            \"call_id\": \"call_7\",\n"
                                 "            \"output\": \"ok\"\n"
                                 "        }\n"
                                 "    ],\n"
                                 "    \"tools\": [\n"
                                 "        {\n"
                                 "            \"type\": \"web_search\"\n"
                                 "        }\n"
                                 "    ],\n"
                                 "    \"conversation\": \"conv_1\",\n"
                                 "    \"instructions\": \"Be brief.\"\n"
                                 "}";
    EXPECT_EQ(serialize(json(r)), expected);
}

TEST(request_json, typed_function_tool_wraps_its_function)
{
    tool_function f{L"t", L"", {}, {"b", "a"}};
    f.properties["b"] = tool_parameter{"string", L"bee"};
    f.properties["a"] = tool_parameter{"integer", L""};
    tool_item item = f;
    json j;
    to_json(j, item);
    EXPECT_EQ(j.dump(), R"({"type":"function","function":{"name":"t","description":"","parameters":{"type":"object",)"
                        R"("properties":{"a":{"type":"integer","description":""},"b":{"type":"string","description":"bee"}},)"
                        R"("required":["b","a"]}}})");
}

TEST(request_json, text_that_cannot_be_encoded_throws)
{
    request r;
    r.instructions = std::wstring(1, static_cast<wchar_t>(0xDC00));
    json j;
    EXPECT_THROW(to_json(j, r), std::range_error);
    json bad = json::object();
    bad["x"] = std::string("\xff");
    EXPECT_THROW((void)serialize(bad), json::type_error);
}

struct reply_case {
    const char* name;
    const char* body;
    const char* error; // expected message; empty on success
    std::size_t items;
};

class reply_json : public testing::TestWithParam<reply_case> {};

TEST_P(reply_json, reads_output_items_or_fails_with_library_message)
{
    const auto& c = GetParam();
    try {
        const response r = json::parse(c.body).get<response>();
        EXPECT_STREQ("", c.error);
        EXPECT_EQ(r.output.size(), c.items);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, reply_json,
    testing::Values(
        reply_case{"empty_output", R"({"output": []})", "", 0},
        reply_case{"null_output", R"({"output": null})", "", 0},
        reply_case{"other_items_and_untyped_skipped",
                   R"({"output": [{"type": "reasoning", "id": "r"}, {"id": "x"}, {"type": "function_call", "call_id": "c", "name": "n", "arguments": "{}"}]})",
                   "", 1},
        reply_case{"message_null_content", R"({"output": [{"type": "message", "role": "assistant", "content": null}]})", "", 1},
        reply_case{"no_output", R"({"id": "resp"})", "[json.exception.out_of_range.403] key 'output' not found", 0},
        reply_case{"top_level_array", R"([1])", "[json.exception.type_error.304] cannot use at() with array", 0},
        reply_case{"item_type_number", R"({"output": [{"type": 7}]})",
                   "[json.exception.type_error.302] type must be string, but is number", 0},
        reply_case{"item_not_object", R"({"output": [3]})",
                   "[json.exception.type_error.306] cannot use value() with number", 0},
        reply_case{"content_is_string", R"({"output": [{"type": "message", "role": "assistant", "content": "hi"}]})",
                   "[json.exception.type_error.306] cannot use value() with string", 0},
        reply_case{"message_without_role", R"({"output": [{"type": "message", "content": []}]})",
                   "[json.exception.out_of_range.403] key 'role' not found", 0},
        reply_case{"text_part_without_text", R"({"output": [{"type": "message", "role": "assistant", "content": [{"type": "output_text"}]}]})",
                   "[json.exception.out_of_range.403] key 'text' not found", 0},
        reply_case{"arguments_object", R"({"output": [{"type": "function_call", "call_id": "c", "name": "n", "arguments": {}}]})",
                   "[json.exception.type_error.302] type must be string, but is object", 0},
        reply_case{"call_without_name", R"({"output": [{"type": "function_call", "call_id": "c", "arguments": "{}"}]})",
                   "[json.exception.out_of_range.403] key 'name' not found", 0}),
    penwise::test::case_name());

TEST(reply_json, message_keeps_only_output_text_parts_in_order)
{
    const auto r = json::parse(R"({"output": [{"type": "message", "role": "assistant", "content": [
        {"type": "refusal", "refusal": "no"}, {"type": "output_text", "text": "caf\u00e9"}, {"type": "output_text", "text": "2"}]}]})")
                       .get<response>();
    ASSERT_EQ(r.output.size(), 1U);
    const auto& m = std::get<output_message>(r.output[0]);
    EXPECT_EQ(m.role, "assistant");
    ASSERT_EQ(m.content.size(), 2U);
    EXPECT_EQ(m.content[0].text, L"caf\u00e9");
    EXPECT_EQ(m.content[1].text, L"2");
}

} // namespace
