#include "test_tools.hpp"

#include "penwise/ai/openai/schema.hpp"
#include "penwise/core/utf8.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

namespace tools = penwise::ai::tools;
using penwise::ai::openai::generate_tool_schema;
using json = nlohmann::ordered_json;

const char* const range_description =
    "The range of text to retrieve, defined by start (inclusive) and end (exclusive) positions";

TEST(tool_schema, range_tool_nests_objects_with_descriptions_last)
{
    using def_type = tools::tool_def<"get_text_range", tools::parameter<penwise::test::range_type>>;
    const def_type def(L"Returns the text content within the specified range.",
                       {L"range", penwise::from_utf8(range_description), penwise::test::make_range_type()});
    const std::string position = R"~({
                        "type": "object",
                        "properties": {
                            "line": {
                                "type": "integer",
                                "description": "Zero-based line number in the document"
                            },
                            "column": {
                                "type": "integer",
                                "description": "Zero-based column (character) offset within the line"
                            }
                        },
                        "required": [
                            "line",
                            "column"
                        ],)~";
    const std::string expected = R"~({
    "type": "function",
    "name": "get_text_range",
    "description": "Returns the text content within the specified range.",
    "parameters": {
        "type": "object",
        "properties": {
            "range": {
                "type": "object",
                "properties": {
                    "start": )~" + position + R"~(
                        "description": "Start position of the range (inclusive)"
                    },
                    "end": )~" + position + R"~(
                        "description": "End position of the range (exclusive)"
                    }
                },
                "required": [
                    "start",
                    "end"
                ],
                "description": ")~" + range_description + R"~("
            }
        },
        "required": [
            "range"
        ]
    }
})~";
    EXPECT_EQ(generate_tool_schema(def).dump(4), expected);
}

TEST(tool_schema, tool_without_parameters_has_exactly_three_keys)
{
    const tools::tool_def<"get_text"> def(L"");
    EXPECT_EQ(generate_tool_schema(def).dump(), R"({"type":"function","name":"get_text","description":""})");
}

TEST(tool_schema, parameters_keep_declaration_order_and_duplicates_replace_in_place)
{
    using def_type = tools::tool_def<"t", tools::parameter<tools::string>, tools::parameter<tools::integer>,
                                     tools::parameter<tools::string>>;
    const def_type def(L"d", {L"b", L""}, {L"a", L"an a"}, {L"b", L"second b"});
    EXPECT_EQ(generate_tool_schema(def)["parameters"].dump(),
              R"({"type":"object","properties":{"b":{"type":"string","description":"second b"},)"
              R"("a":{"type":"integer","description":"an a"}},"required":["b","a","b"]})");
}

// Declarations of kinds that no tool of the program uses.
class boolean_array : public tools::abstract_array {
public:
    const tools::abstract_type& get_element_type() const override { return element; }
    tools::boolean element;
};

class unknown_kind : public tools::abstract_type {};

TEST(tool_schema, every_kind_maps_and_unknown_kinds_give_null)
{
    using penwise::ai::openai::generate_type;
    EXPECT_EQ(generate_type(tools::string()).dump(), R"({"type":"string"})");
    EXPECT_EQ(generate_type(tools::integer()).dump(), R"({"type":"integer"})");
    EXPECT_EQ(generate_type(tools::number()).dump(), R"({"type":"number"})");
    EXPECT_EQ(generate_type(tools::boolean()).dump(), R"({"type":"boolean"})");
    EXPECT_EQ(generate_type(boolean_array()).dump(), R"({"type":"array","items":{"type":"boolean"}})");
    EXPECT_EQ(generate_type(tools::object<>()).dump(), R"({"type":"object","properties":{},"required":[]})");
    EXPECT_TRUE(generate_type(unknown_kind()).is_null());

    using def_type = tools::tool_def<"t", tools::parameter<unknown_kind>, tools::parameter<unknown_kind>>;
    const def_type def(L"", {L"with", L"described"}, {L"without", L""});
    EXPECT_EQ(generate_tool_schema(def)["parameters"]["properties"].dump(),
              R"({"with":{"description":"described"},"without":null})");
}

TEST(tool_schema, non_ascii_texts_arrive_as_utf8_and_bad_ones_throw)
{
    using def_type = tools::tool_def<"t", tools::parameter<tools::string>>;
    const def_type def(L"caf\u00e9 \u2014 \u4e2d", {L"n\u00e4me", L"\U0001F600"});
    const json schema = generate_tool_schema(def);
    EXPECT_EQ(schema["description"], "caf\xc3\xa9 \xe2\x80\x94 \xe4\xb8\xad");
    EXPECT_EQ(schema["parameters"]["required"][0], "n\xc3\xa4me");
    EXPECT_EQ(schema["parameters"]["properties"]["n\xc3\xa4me"]["description"], "\xf0\x9f\x98\x80");

    const def_type bad(std::wstring(1, static_cast<wchar_t>(0xD800)), {L"x", L""});
    EXPECT_THROW(generate_tool_schema(bad), std::range_error);
}

} // namespace
