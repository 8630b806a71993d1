/*
 * Checks how a tool turns JSON arguments into typed values, runs its function and delivers the
 * answer. A table of calls covers good and bad arguments; the later tests cover a dropped handle,
 * the declaration a tool reports at run time, and the conversion of single values. The tools of a
 * set share one manual queue, so an answer arrives when the test runs that queue while it still
 * holds the handle from execute.
 */
#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "test_tools.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using penwise::ai::json;
using penwise::test::show;
namespace tools = penwise::ai::tools;

// The three tools over a manual queue; each answer shows the converted values.
struct tool_set {
    // Declared before the tools because they are built with it, and so destroyed after them.
    penwise::test::manual_event_queue queue;
    // Counts runs of the function itself, which lets a test tell "ran" from "delivered".
    int get_text_calls = 0;
    // The lambda captures this to reach the counter, so the set has to stay at its address while
    // the tool exists.
    std::unique_ptr<penwise::ai::abstract_tool> get_text =
        tools::make_tool(queue, penwise::test::make_get_text_def(), [this] {
            ++get_text_calls;
            return std::wstring(L"whole text");
        });
    std::unique_ptr<penwise::ai::abstract_tool> insert_text = tools::make_tool(
        queue, penwise::test::make_insert_text_def(),
        [](const tools::value<penwise::test::position_type>& at, const std::wstring& text) {
            return L"insert " + show(at) + L" " + text;
        });
    std::unique_ptr<penwise::ai::abstract_tool> replace_text = tools::make_tool(
        queue, penwise::test::make_replace_text_def(),
        [](const tools::value<penwise::test::range_type>& range, const std::wstring& text) {
            return L"replace " + show(range.get<"start">()) + L"-" + show(range.get<"end">()) + L" " + text;
        });

    // Executes and delivers; the answer arrives only on a later turn.
    std::wstring call(penwise::ai::abstract_tool& tool, const json& arguments)
    {
        // Empty until the callback runs, which keeps "not delivered" apart from an empty answer.
        std::optional<std::wstring> answer;
        // The handle lives to the end of the function, past run_all; dropping it earlier would
        // drop the delivery.
        auto handle = tool.execute(arguments, [&](const penwise::async::async_result<std::wstring>& result) {
            // Bad arguments count as a successful result too: the failure text is delivered as the
            // value, where the agent can read it like any other answer.
            EXPECT_TRUE(result.value.has_value());
            answer = result.value.value_or(L"<failed>");
        });
        // Nothing may be delivered from inside execute itself; the queue has not run yet.
        EXPECT_FALSE(answer.has_value());
        queue.manual().run_all();
        return answer.value_or(L"<no answer>");
    }
};

struct call_case {
    const char* name;
    const char* tool;
    const char* arguments;
    std::wstring answer;
};

// Each row gets a fresh tool_set, so no queue or counter carries over between rows.
class tool_call : public testing::TestWithParam<call_case> {};

TEST_P(tool_call, answers_value_or_first_failure)
{
    const auto& c = GetParam();
    tool_set set;
    const std::string tool_name = c.tool;
    // Any name other than the first two selects replace_text, so a misspelt name in a row would
    // test the wrong tool.
    auto& tool = tool_name == "get_text" ? *set.get_text : tool_name == "insert_text" ? *set.insert_text : *set.replace_text;
    EXPECT_EQ(set.call(tool, json::parse(c.arguments)), c.answer);
}

// Checks run in declaration order and stop at the first failure: {"position": 5} reports "expected
// object" although text is missing as well. Field names in errors are paths inside the parameter,
// without its own name: a range whose start lacks a column gives "missing field 'start.column'". A
// parameter that is itself of the wrong type gives the bare "expected ..." text. A tool without
// parameters accepts any JSON, even null.
INSTANTIATE_TEST_SUITE_P(
    table, tool_call,
    testing::Values(
        call_case{"no_parameters_ignore_null", "get_text", "null", L"whole text"},
        call_case{"no_parameters_ignore_array", "get_text", "[1, 2]", L"whole text"},
        call_case{"no_parameters_ignore_string", "get_text", R"("words")", L"whole text"},
        call_case{"insert_ok", "insert_text", R"({"position": {"line": 2, "column": 5}, "text": "hi"})",
                  L"insert 2:5 hi"},
        call_case{"unicode_text", "insert_text", R"({"position": {"line": 0, "column": 0}, "text": "\u00e9\u20ac"})",
                  L"insert 0:0 \u00e9\u20ac"},
        call_case{"extra_keys_ignored", "insert_text",
                  R"({"x": 1, "position": {"line": 2, "column": 5, "z": true}, "text": "hi"})", L"insert 2:5 hi"},
        call_case{"negative_integer_accepted", "insert_text", R"({"position": {"line": -1, "column": 0}, "text": ""})",
                  L"insert -1:0 "},
        call_case{"array_arguments", "insert_text", "[1]", L"expected JSON object for parameters"},
        call_case{"string_arguments", "insert_text", R"("position")", L"expected JSON object for parameters"},
        call_case{"only_text", "insert_text", R"({"text": "hi"})", L"missing parameter 'position'"},
        call_case{"only_position", "insert_text", R"({"position": {"line": 0, "column": 0}})",
                  L"missing parameter 'text'"},
        call_case{"key_is_case_sensitive", "insert_text", R"({"Position": {"line": 0, "column": 0}, "text": ""})",
                  L"missing parameter 'position'"},
        call_case{"position_checked_before_text", "insert_text", R"({"position": 5})", L"expected object"},
        call_case{"text_is_a_number", "insert_text", R"({"position": {"line": 0, "column": 0}, "text": 5})",
                  L"expected string"},
        call_case{"line_is_float", "insert_text", R"({"position": {"line": 1.0, "column": 0}, "text": ""})",
                  L"invalid type of field line: expected integer"},
        call_case{"column_is_string", "insert_text", R"({"position": {"line": 1, "column": "0"}, "text": ""})",
                  L"invalid type of field column: expected integer"},
        call_case{"line_missing", "insert_text", R"({"position": {"column": 0}, "text": ""})",
                  L"missing field 'line'"},
        call_case{"line_checked_before_column", "insert_text", R"({"position": {}, "text": ""})",
                  L"missing field 'line'"},
        call_case{"replace_ok", "replace_text",
                  R"({"range": {"start": {"line": 1, "column": 2}, "end": {"line": 3, "column": 4}}, "text": "t"})",
                  L"replace 1:2-3:4 t"},
        call_case{"range_not_object", "replace_text", R"({"range": [], "text": ""})", L"expected object"},
        call_case{"start_is_string", "replace_text",
                  R"({"range": {"start": "0:0", "end": {"line": 0, "column": 0}}, "text": ""})",
                  L"invalid type of field start: expected object"},
        call_case{"end_missing", "replace_text", R"({"range": {"start": {"line": 0, "column": 0}}, "text": ""})",
                  L"missing field 'end'"},
        call_case{"start_checked_before_end", "replace_text", R"({"range": {"end": 1}, "text": ""})",
                  L"missing field 'start'"},
        call_case{"start_column_missing", "replace_text",
                  R"({"range": {"start": {"line": 0}, "end": {"line": 0, "column": 0}}, "text": ""})",
                  L"missing field 'start.column'"},
        call_case{"end_line_wrong_type", "replace_text",
                  R"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": null, "column": 0}}, "text": ""})",
                  L"invalid type of field end.line: expected integer"}),
    penwise::test::case_name());

TEST(tool_execution, dropping_the_handle_drops_the_delivery_but_the_function_ran)
{
    tool_set set;
    bool called = false;
    {
        // The function runs during execute, hence the count of 1 before the queue has run; just
        // the delivery is queued. The handle dies at the end of this block, with that delivery
        // still outstanding.
        auto handle = set.get_text->execute(json(), [&](const auto&) { called = true; });
        EXPECT_EQ(set.get_text_calls, 1);
    }
    set.queue.manual().run_all();
    EXPECT_FALSE(called);
    // After the run nothing may be left behind in the queue for the dropped delivery.
    EXPECT_EQ(set.queue.pending_count(), 0U);
}

TEST(tool_declaration, describes_itself_at_run_time)
{
    tool_set set;
    EXPECT_EQ(set.insert_text->name(), L"insert_text");
    // From here on the declaration is read through its abstract interface, without the
    // compile-time types, as code that handles tools of any kind has to.
    const tools::abstract_tool_def& def = set.insert_text->definition();
    EXPECT_EQ(def.get_name(), "insert_text");
    EXPECT_EQ(def.get_description(), L"Inserts text.");
    ASSERT_EQ(def.get_parameter_count(), 2U);
    // An index equal to the count is already out of range and gives null rather than an exception.
    EXPECT_EQ(def.get_parameter_at(2), nullptr);
    const tools::abstract_parameter* position = def.get_parameter_at(0);
    EXPECT_EQ(position->get_name(), L"position");
    // The abstract parameter does not reveal the kind of its type, so a cast finds out; the ASSERT
    // keeps a failed cast from being dereferenced below.
    const auto* object = dynamic_cast<const tools::abstract_object*>(&position->get_type());
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->get_member_count(), 2U);
    EXPECT_EQ(object->get_member_at(0)->get_name(), "line");
    EXPECT_EQ(object->get_member_at(1)->get_description(), L"Zero-based column (character) offset within the line");
    EXPECT_NE(dynamic_cast<const tools::integer*>(&object->get_member_at(1)->get_type()), nullptr);
    EXPECT_EQ(object->get_member_at(2), nullptr);
    EXPECT_NE(dynamic_cast<const tools::string*>(&def.get_parameter_at(1)->get_type()), nullptr);
    EXPECT_EQ(set.get_text->definition().get_parameter_count(), 0U);
    EXPECT_EQ(set.get_text->definition().get_parameter_at(0), nullptr);
}

TEST(tool_declaration, group_declaration_keeps_its_order)
{
    // The template arguments are deduced from the declarations passed in, and the index in get
    // follows the same order.
    const tools::tool_group_def group(penwise::test::make_get_text_def(), penwise::test::make_insert_text_def());
    EXPECT_EQ(group.size, 2U);
    EXPECT_EQ(group.get<0>().get_name(), "get_text");
    EXPECT_EQ(group.get<1>().get_name(), "insert_text");
}

TEST(parse_value, converts_by_declared_type)
{
    std::wstring error;
    EXPECT_EQ(tools::parse_value<tools::integer>(json(7U), error), 7);
    // The largest unsigned 64-bit number, 2^64 - 1, is accepted as an integer and wraps to -1
    // instead of being refused.
    EXPECT_EQ(tools::parse_value<tools::integer>(json(18446744073709551615ULL), error), -1);
    // The JSON type decides, not the numeric value: 1.0 is stored as a float and fails although it
    // is whole.
    EXPECT_FALSE(tools::parse_value<tools::integer>(json(1.0), error));
    EXPECT_EQ(error, L"expected integer");
    EXPECT_EQ(tools::parse_value<tools::string>(json("x"), error), L"x");
    EXPECT_FALSE(tools::parse_value<tools::string>(json(true), error));
    EXPECT_EQ(error, L"expected string");
}

} // namespace
