// The text agent over a scripted back end: document tools with their argument
// and answer texts, access modes, the user-editing block, review popups, text
// actions, the chat log and the thinking flag.

#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "scripted_backend.hpp"

#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_agent_tools.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"

#include "penwise/core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace penwise;
using text::doc_access_mode;
using text::text_modification;
using tmvc::position;
using tmvc::range;

// Copies byte by byte, so it is right for ASCII only. Tool arguments write other characters as
// JSON escapes in raw strings, which the JSON parser resolves later.
std::wstring widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Stands in for the model: a test sends a message, answers recorded requests by index and runs the
// queue by hand, so each step happens at a known point. Handles and results are destroyed before
// the agent, and the agent before the document and queue it refers to.
struct agent_fixture : testing::Test {
    test::manual_event_queue queue;
    text::text_document doc;
    // Shared with the scripted back end, so the recorded requests can still be read and answers
    // still be tried after the agent has been destroyed.
    std::shared_ptr<test::backend_record> backend = std::make_shared<test::backend_record>();
    std::unique_ptr<text::text_agent> agent;
    std::vector<async::async_result<std::wstring>> results;
    // Keeps the handle of each message sent through send, so that no exchange loses its handle
    // while the test is still answering it.
    std::vector<async::operation_handle> handles;

    // With text_backend set, a text action is recorded in backend->actions and ended by
    // finish_action; otherwise it runs as a message in backend->requests. Calling this again
    // replaces the agent but keeps the document and the record.
    void make_agent(doc_access_mode mode = doc_access_mode::write, bool text_backend = false)
    {
        std::unique_ptr<ai::agent_impl> impl;
        if (text_backend) {
            impl = std::make_unique<test::scripted_text_backend>(backend);
        } else {
            impl = std::make_unique<test::scripted_backend>(backend);
        }
        agent = std::make_unique<text::text_agent>(std::move(impl), queue, doc, mode);
    }

    void send(const std::wstring& text = L"please")
    {
        handles.push_back(agent->send_message(
            text, [this](const async::async_result<std::wstring>& r) { results.push_back(r); }));
    }

    /// The model calls a tool in answer to the latest request; returns the output it gets back.
    std::wstring call(const std::wstring& name, const std::wstring& args, const std::string& id = "call_1")
    {
        // The latest request is the one answered, so a message must have been sent before; with no
        // request the index would wrap. The tool's answer is posted to the queue, and running it
        // must produce exactly one follow-up request.
        const std::size_t before = backend->requests.size();
        EXPECT_TRUE(backend->answer_call(before - 1, id, name, args));
        queue.manual().run_all();
        EXPECT_EQ(backend->requests.size(), before + 1);
        // Without a follow-up, back() would return the output of an older request, so a text that
        // matches no expectation is returned instead.
        if (backend->requests.size() != before + 1) {
            return L"<no answer>";
        }
        // The output has to go back under the id of the call it answers.
        EXPECT_EQ(backend->requests.back().call_id, id);
        return backend->requests.back().output;
    }

    /// The model ends the exchange of the latest request with a text.
    void reply(const std::wstring& text) { EXPECT_TRUE(backend->answer_message(backend->requests.size() - 1, text)); }

    // Lists the review popups in the order in which the document holds them. The document owns
    // them, and an edit may replace them, so the tests ask again after an edit instead of keeping
    // the pointers.
    std::vector<text_modification*> modification_popups() const
    {
        std::vector<text_modification*> out;
        for (const auto& p : doc.popups) {
            if (auto* m = dynamic_cast<text_modification*>(p.get())) {
                out.push_back(m);
            }
        }
        return out;
    }

    // Finds the first running action; null once it has been applied, cancelled or has failed.
    text::text_action* action_popup() const
    {
        for (const auto& p : doc.popups) {
            if (auto* a = dynamic_cast<text::text_action*>(p.get())) {
                return a;
            }
        }
        return nullptr;
    }

    // Puts the caret at the end and the anchor at the start, like a selection made forwards.
    void select(const range& r) { doc.selection.set_pos_and_anchor(r.end, r.start); }
};

// Tool calls as the model makes them, with the exact answer texts.

struct tool_case {
    // The texts are kept as bare pointers, so rows must pass literals or constants that outlive
    // the run.
    tool_case(const char* row, const wchar_t* before, doc_access_mode access, const wchar_t* tool_name,
              const char* arguments, const wchar_t* answer, const wchar_t* text_after = nullptr)
        : name(row), text(before), mode(access), tool(tool_name), args(arguments), output(answer), after(text_after)
    {
    }

    const char* name;
    const wchar_t* text;
    doc_access_mode mode;
    const wchar_t* tool;
    const char* args;
    const wchar_t* output;
    const wchar_t* after; // the text afterwards; null: unchanged
};

class tool_calls : public agent_fixture, public testing::WithParamInterface<tool_case> {};

// One call per row, in a fresh document with nothing typed. The text is compared as well, so a row
// whose call is refused also proves that the refusal left the document alone.
TEST_P(tool_calls, answer_exactly)
{
    const tool_case& c = GetParam();
    doc.set_plain_text(c.text);
    make_agent(c.mode);
    send();
    EXPECT_EQ(call(c.tool, widen(c.args)), c.output);
    EXPECT_EQ(doc.plain_text(), c.after ? c.after : c.text);
}

const wchar_t* const four_lines = L"zero\none\ntwo lines\nthree";

// Range ends are exclusive: 1:1 to 2:3 of four_lines reads "ne", the line break and "two", and
// replacing 0:2 to 2:3 keeps "ze" and " lines". A column equal to the line's length is valid, one
// more is not. Line -1 is turned into an unsigned value, so it is reported as 18446744073709551615
// and fails the ordinary range check. Where both ends are wrong, the start is the one reported. A
// tool that the mode does not offer is answered as unknown, before its arguments are looked at.
INSTANTIATE_TEST_SUITE_P(
    cases, tool_calls,
    testing::Values(
        // Argument checks of the tool framework, in their fixed order.
        tool_case{"get_text_ignores_null_arguments", L"abc", doc_access_mode::read, L"get_text", "null", L"abc"},
        tool_case{"get_text_ignores_array_arguments", L"a\nb", doc_access_mode::read, L"get_text", "[1]", L"a\nb"},
        tool_case{"get_text_ignores_string_arguments", L"", doc_access_mode::read, L"get_text", "\"x\"", L""},
        tool_case{"insert_with_array", L"abc", doc_access_mode::write, L"insert_text", "[]",
                  L"expected JSON object for parameters"},
        tool_case{"insert_without_position", L"abc", doc_access_mode::write, L"insert_text", R"({"text": "x"})",
                  L"missing parameter 'position'"},
        tool_case{"insert_without_text", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 0}})", L"missing parameter 'text'"},
        tool_case{"insert_number_text", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 0}, "text": 5})", L"expected string"},
        tool_case{"insert_position_not_object", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": 3, "text": "x"})", L"expected object"},
        tool_case{"insert_float_line", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 1.0, "column": 0}, "text": "x"})",
                  L"invalid type of field line: expected integer"},
        tool_case{"insert_position_without_both", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {}, "text": "x"})", L"missing field 'line'"},
        tool_case{"range_start_string", L"abc", doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": "0:0", "end": {"line": 0, "column": 1}}})",
                  L"invalid type of field start: expected object"},
        tool_case{"range_without_end", L"abc", doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": {"line": 0, "column": 0}}})", L"missing field 'end'"},
        tool_case{"range_start_without_column", L"abc", doc_access_mode::write, L"delete_text",
                  R"({"range": {"start": {"line": 0}, "end": {"line": 0, "column": 1}}})",
                  L"missing field 'start.column'"},
        tool_case{"extra_keys_ignored", L"abc", doc_access_mode::read, L"get_text_range",
                  R"({"x": 1, "range": {"start": {"line": 0, "column": 1, "y": 2}, "end": {"line": 0, "column": 3}}})",
                  L"bc"},
        // Position and range checks of the document tools.
        tool_case{"end_of_line_is_valid", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 3}, "text": "d"})", L"ok", L"abcd"},
        tool_case{"column_past_line_end", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 4}, "text": "d"})",
                  L"error: column 4 is out of range, line has 3 characters"},
        tool_case{"line_past_last", L"abc", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 1, "column": 0}, "text": "d"})",
                  L"error: line 1 is out of range, document has 1 lines"},
        tool_case{"negative_line", L"abc", doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": {"line": -1, "column": 0}, "end": {"line": 0, "column": 0}}})",
                  L"error: line 18446744073709551615 is out of range, document has 1 lines"},
        tool_case{"start_checked_before_end", four_lines, doc_access_mode::write, L"replace_text",
                  R"({"range": {"start": {"line": 9, "column": 0}, "end": {"line": 0, "column": 99}}, "text": ""})",
                  L"error: line 9 is out of range, document has 4 lines"},
        tool_case{"end_column_checked", four_lines, doc_access_mode::write, L"delete_text",
                  R"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": 1, "column": 4}}})",
                  L"error: column 4 is out of range, line has 3 characters"},
        tool_case{"range_order", four_lines, doc_access_mode::write, L"delete_text",
                  R"({"range": {"start": {"line": 3, "column": 0}, "end": {"line": 2, "column": 9}}})",
                  L"error: range end must be greater than or equal to start"},
        tool_case{"range_order_same_line", four_lines, doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": {"line": 2, "column": 5}, "end": {"line": 2, "column": 4}}})",
                  L"error: range end must be greater than or equal to start"},
        tool_case{"empty_range_reads_empty", four_lines, doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": {"line": 2, "column": 5}, "end": {"line": 2, "column": 5}}})", L""},
        tool_case{"empty_range_deletes_nothing", four_lines, doc_access_mode::write, L"delete_text",
                  R"({"range": {"start": {"line": 2, "column": 5}, "end": {"line": 2, "column": 5}}})", L"ok"},
        tool_case{"range_across_lines", four_lines, doc_access_mode::read, L"get_text_range",
                  R"({"range": {"start": {"line": 1, "column": 1}, "end": {"line": 2, "column": 3}}})", L"ne\ntwo"},
        // Edits.
        tool_case{"insert_drops_carriage_return", L"xy", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 1}, "text": "a\r\nb"})", L"ok", L"xa\nby"},
        tool_case{"insert_paragraph_separator", L"xy", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 0}, "text": "a\u2029b"})", L"ok", L"a\nbxy"},
        tool_case{"replace_across_lines", four_lines, doc_access_mode::write, L"replace_text",
                  R"({"range": {"start": {"line": 0, "column": 2}, "end": {"line": 2, "column": 3}}, "text": "\u00e9"})",
                  L"ok", L"ze\u00e9 lines\nthree"},
        tool_case{"replace_with_nothing", L"teh cat", doc_access_mode::write, L"replace_text",
                  R"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": 0, "column": 4}}, "text": ""})",
                  L"ok", L"cat"},
        tool_case{"delete_line_break", L"ab\ncd", doc_access_mode::write, L"delete_text",
                  R"({"range": {"start": {"line": 0, "column": 2}, "end": {"line": 1, "column": 0}}})", L"ok",
                  L"abcd"},
        tool_case{"insert_empty_text", L"ab", doc_access_mode::write, L"insert_text",
                  R"({"position": {"line": 0, "column": 1}, "text": ""})", L"ok"},
        // Access modes: refusals come before every argument and position check.
        tool_case{"read_tool_in_none_mode_is_unknown", L"abc", doc_access_mode::none, L"get_text", "{}",
                  L"error: unknown tool 'get_text'"},
        tool_case{"edit_tool_in_read_mode_is_unknown", L"abc", doc_access_mode::read, L"insert_text",
                  R"({"position": {"line": 0, "column": 0}, "text": "x"})", L"error: unknown tool 'insert_text'"},
        tool_case{"tool_names_are_case_sensitive", L"abc", doc_access_mode::write, L"Get_Text", "{}",
                  L"error: unknown tool 'Get_Text'"}),
    test::case_name());

TEST_F(agent_fixture, arguments_that_are_not_json_are_answered_and_the_exchange_goes_on)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    // Not JSON at all, so it fails earlier than the argument checks do. Only the prefix of the
    // answer is compared; the rest of its text is left open.
    const std::wstring output = call(L"insert_text", L"plain words");
    EXPECT_EQ(output.rfind(L"error: ", 0), 0U) << output;
    EXPECT_EQ(doc.plain_text(), L"abc");
    // The failed call does not end the exchange: the next call answers the request that carried
    // the error.
    EXPECT_EQ(call(L"get_text", L"{}", "call_2"), L"abc");
    reply(L"done");
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(*results[0].value, L"done");
}

// Refusals by the access mode and the user-editing block, called directly
// (the mode can change while an exchange runs).

struct refusal_case {
    const char* name;
    doc_access_mode mode;
    // True makes the test type an x during the exchange, which turns the user-editing block on.
    bool user_editing;
    // In none mode the selection tool is expected to give this same refusal.
    const wchar_t* read_answer;
    // One text for the three editing tools, although each is given a different invalid position or
    // range.
    const wchar_t* edit_answer;
};

class refusals : public agent_fixture, public testing::WithParamInterface<refusal_case> {};

TEST_P(refusals, follow_mode_then_block_then_position)
{
    const refusal_case& c = GetParam();
    doc.set_plain_text(L"abc");
    make_agent(c.mode);
    // The message has to come before the typing, since a new message lifts the block.
    send();
    if (c.user_editing) {
        doc.controller.do_char(L'x'); // caret at 0:0
    }
    // Taken after the typing, so the final comparison is with "xabc" where the user typed and
    // "abc" elsewhere.
    const std::wstring text = doc.plain_text();
    EXPECT_EQ(agent->tool_get_text(), c.read_answer);
    // Where reading is allowed the answer is empty, because nothing is selected.
    EXPECT_EQ(agent->tool_get_selected_text(), c.mode == doc_access_mode::none ? c.read_answer : L"");
    // An invalid position: the mode and the block are checked first.
    EXPECT_EQ(agent->tool_insert_text({7, 7}, L"y"), c.edit_answer);
    EXPECT_EQ(agent->tool_replace_text({7, 0}, {0, 0}, L"y"), c.edit_answer);
    EXPECT_EQ(agent->tool_delete_text({0, 0}, {0, 9}), c.edit_answer);
    EXPECT_EQ(doc.plain_text(), text);
    EXPECT_TRUE(modification_popups().empty());
}

// Given when a tool is called directly in a mode that forbids it. A model that names a tool it was
// not offered gets the "unknown tool" answer instead, as the none and read rows of the tool cases
// show.
const wchar_t* const access_refused = L"error: document access is not allowed in current mode";
const wchar_t* const modification_refused = L"error: document modification is not allowed in current mode";
const wchar_t* const user_is_editing = L"error: cannot modify document, user is currently editing";

// The none_blocked and read_blocked rows show that the mode is reported ahead of the block. A mode
// value outside the enumerators still allows reading but refuses editing: reading is refused for
// none alone, and editing needs write itself.
INSTANTIATE_TEST_SUITE_P(
    cases, refusals,
    testing::Values(refusal_case{"none", doc_access_mode::none, false, access_refused, modification_refused},
                    refusal_case{"none_blocked", doc_access_mode::none, true, access_refused, modification_refused},
                    refusal_case{"read", doc_access_mode::read, false, L"abc", modification_refused},
                    refusal_case{"read_blocked", doc_access_mode::read, true, L"xabc", modification_refused},
                    refusal_case{"write_blocked", doc_access_mode::write, true, L"xabc", user_is_editing},
                    refusal_case{"other_value", static_cast<doc_access_mode>(7), false, L"abc",
                                 modification_refused}),
    test::case_name());

TEST_F(agent_fixture, write_mode_position_errors_come_after_the_checks)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    // An empty string means that the position is valid; column 3 is the end of "abc".
    EXPECT_EQ(agent->validate_position({0, 3}), L"");
    // Line and column are both out of range, and the line is the one reported.
    EXPECT_EQ(agent->tool_insert_text({7, 7}, L"y"), L"error: line 7 is out of range, document has 1 lines");
}

// What each access mode sends.

struct mode_case {
    const char* name;
    doc_access_mode mode;
    // In the order in which the request lists them, which the comparison checks too.
    std::vector<std::string> tools;
    // A pointer, so the table needs just the address of the instructions and does not copy their
    // text.
    const std::wstring* instructions;
};

class access_modes : public agent_fixture, public testing::WithParamInterface<mode_case> {};

// Gives the rows that expect no instructions something to point at; the test dereferences the
// pointer without a null check.
const std::wstring no_instructions;

TEST_P(access_modes, choose_tools_and_instructions)
{
    const mode_case& c = GetParam();
    for (const bool text_backend : {false, true}) {
        // A new record per round makes index 0 the request of this round.
        backend = std::make_shared<test::backend_record>();
        make_agent(doc_access_mode::read, text_backend);
        // The agent is created in read mode and switched afterwards, so the result shows that the
        // mode counts when a message is sent, not when the agent is built.
        agent->access_mode = c.mode;
        send(L"hello");
        ASSERT_EQ(backend->requests.size(), 1U);
        EXPECT_TRUE(backend->requests[0].is_message);
        EXPECT_EQ(backend->requests[0].text, L"hello");
        EXPECT_EQ(backend->requests[0].tools, c.tools);
        EXPECT_EQ(backend->requests[0].instructions, *c.instructions);
        if (text_backend) {
            // The text back end is told the mode, once per message.
            EXPECT_EQ(backend->modes, std::vector<doc_access_mode>{c.mode});
        }
        // The handles go before the agent whose exchanges they belong to, and both before the next
        // round starts.
        handles.clear();
        agent.reset();
    }
}

// The out-of-range value sends neither tools nor instructions, the same as none, although the
// reading tools would answer in it when called directly.
INSTANTIATE_TEST_SUITE_P(
    cases, access_modes,
    testing::Values(mode_case{"none", doc_access_mode::none, {}, &no_instructions},
                    mode_case{"read",
                              doc_access_mode::read,
                              {"get_text", "get_text_range", "get_selected_text"},
                              &text::text_document_read_instructions},
                    mode_case{"write",
                              doc_access_mode::write,
                              {"get_text", "get_text_range", "get_selected_text", "insert_text", "replace_text",
                               "delete_text"},
                              &text::text_document_edit_instructions},
                    mode_case{"other_value", static_cast<doc_access_mode>(3), {}, &no_instructions}),
    test::case_name());

TEST(text_agent_texts, instructions_have_their_exact_lengths_and_names)
{
    // The exact lengths catch an accidental change anywhere in texts that the other checks only
    // sample.
    EXPECT_EQ(text::text_document_read_instructions.size(), 333U);
    EXPECT_EQ(text::text_document_edit_instructions.size(), 1270U);
    const std::wstring& read = text::text_document_read_instructions;
    const std::wstring& edit = text::text_document_edit_instructions;
    // A model in read mode must not be told of tools it does not have, so the editing names may
    // appear only in the editing instructions.
    for (const wchar_t* name : {L"insert_text", L"replace_text", L"delete_text"}) {
        EXPECT_EQ(read.find(name), std::wstring::npos) << name;
        EXPECT_NE(edit.find(name), std::wstring::npos) << name;
    }
    // The instructions quote the block's message without the "error: " that precedes it in the
    // tool's real answer, and that prefix must not appear anywhere in them.
    EXPECT_NE(edit.find(L"\"cannot modify document, user is currently editing\":"), std::wstring::npos);
    EXPECT_EQ(edit.find(L"error: "), std::wstring::npos);
    // "replacement" has 11 letters, so adding 11 gives the line break after it. The check says
    // that the first blank line of the text follows directly there.
    EXPECT_EQ(edit.find(L"\n\n"), edit.find(L"replacement\n") + 11);
    EXPECT_EQ(std::count(edit.begin(), edit.end(), L'\u2014'), 3);
    EXPECT_NE(edit.back(), L'\n');
    EXPECT_NE(read.back(), L'\n');
}

TEST(text_agent_texts, tool_declarations_name_their_parameters)
{
    const auto& read = text::text_document_tools;
    const auto& edit = text::text_document_edit_tools;
    // The reading and the editing tools are two separate sets, put in one list here in the order
    // of the names and parameters below.
    const std::vector<const ai::tools::abstract_tool_def*> defs = {&read.get<0>(), &read.get<1>(), &read.get<2>(),
                                                                   &edit.get<0>(), &edit.get<1>(), &edit.get<2>()};
    const std::vector<std::string> names = {"get_text",    "get_text_range", "get_selected_text",
                                            "insert_text", "replace_text",   "delete_text"};
    const std::vector<std::vector<std::wstring>> parameters = {
        {}, {L"range"}, {}, {L"position", L"text"}, {L"range", L"text"}, {L"range"}};
    for (std::size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(defs[i]->get_name(), names[i]);
        // Fatal, because the loop below uses the expected count to index the declared parameters.
        ASSERT_EQ(defs[i]->get_parameter_count(), parameters[i].size()) << names[i];
        for (unsigned p = 0; p < parameters[i].size(); ++p) {
            EXPECT_EQ(defs[i]->get_parameter_at(p)->get_name(), parameters[i][p]);
            EXPECT_FALSE(defs[i]->get_parameter_at(p)->get_description().empty());
        }
        // A description is a single line. Where one speaks of line breaks it spells them as a
        // backslash and an n, which the check after the loop looks for.
        EXPECT_EQ(defs[i]->get_description().find(L'\n'), std::wstring::npos) << names[i];
    }
    EXPECT_NE(read.get<0>().get_description().find(L"(\\n)"), std::wstring::npos);
    EXPECT_EQ(edit.get<1>().get_description().size(), 501U);
    // Walks down the declared types: the range parameter is an object with start and end, and
    // start is itself an object whose second member is the column. A null cast means that the
    // declaration no longer has this shape.
    const auto* range_type =
        dynamic_cast<const ai::tools::abstract_object*>(&read.get<1>().get_parameter_at(0)->get_type());
    ASSERT_NE(range_type, nullptr);
    EXPECT_EQ(range_type->get_member_at(0)->get_name(), "start");
    EXPECT_EQ(range_type->get_member_at(1)->get_description(), L"End position of the range (exclusive)");
    const auto* position_type = dynamic_cast<const ai::tools::abstract_object*>(&range_type->get_member_at(0)->get_type());
    ASSERT_NE(position_type, nullptr);
    EXPECT_EQ(position_type->get_member_at(1)->get_description(),
              L"Zero-based column (character) offset within the line");
}

TEST_F(agent_fixture, tools_log_one_info_line_per_call)
{
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    // Name, level and message without a time, so that the output can be compared as a whole.
    sink->set_pattern("%n %l %v");
    spdlog::logger* logger = log::get_logger("text/agent");
    // The logger is shared with the rest of the program, so its level is saved here and put back
    // after the calls.
    const auto level = logger->level();
    logger->set_level(spdlog::level::info);
    logger->sinks().push_back(sink);

    doc.set_plain_text(L"abc\ndef");
    make_agent(doc_access_mode::none);
    (void)agent->tool_get_text(); // refused reading tools log nothing
    (void)agent->tool_get_text_range({0, 0}, {0, 1});
    (void)agent->tool_get_selected_text();
    agent->tool_insert_text({0, 1}, L"xy"); // refused editing tools log first
    agent->access_mode = doc_access_mode::write;
    (void)agent->tool_get_text();
    (void)agent->tool_get_text_range({0, 1}, {1, 2});
    (void)agent->tool_get_selected_text();
    // The logged size counts characters: these are three, though their UTF-8 form has five bytes.
    agent->tool_insert_text({1, 0}, L"\u00e9\u00e9!");
    agent->tool_replace_text({0, 0}, {0, 1}, L"Z");
    agent->tool_delete_text({1, 0}, {1, 2});
    agent->tool_delete_text({5, 0}, {1, 2});

    // The sink refers to the local stream, so it has to leave the shared logger before the test
    // ends. The calls in between use no ASSERT, which could return early and skip this.
    logger->sinks().pop_back();
    logger->set_level(level);
    // Eight lines: the refused insertion from none mode, then the seven calls made in write mode.
    // The three refused reading calls are absent.
    EXPECT_EQ(out.str(), "text/agent info insert_text at 0:1, 2 chars\n"
                         "text/agent info get_text\n"
                         "text/agent info get_text_range: 0:1 - 1:2\n"
                         "text/agent info get_selected_text\n"
                         "text/agent info insert_text at 1:0, 3 chars\n"
                         "text/agent info replace_text: 0:0 - 0:1, 1 chars\n"
                         "text/agent info delete_text: 1:0 - 1:2\n"
                         "text/agent info delete_text: 5:0 - 1:2\n");
    EXPECT_EQ(doc.plain_text(), L"Zbc\n!def");
}

// The user-editing block.

TEST_F(agent_fixture, user_typing_blocks_editing_until_the_next_message_but_not_reading)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    // Typed while the exchange is running. The x goes in at the start of the line and sets the
    // block for the rest of this exchange.
    doc.controller.do_char(L'x');
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "y"})"), user_is_editing);
    // Reading is still allowed and already shows the user's letter.
    EXPECT_EQ(call(L"get_text", L"{}", "call_2"), L"xabc");
    reply(L"sorry");
    ASSERT_EQ(results.size(), 1U);
    // A new message lifts the block, so the same insertion now succeeds.
    send();
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "y"})"), L"ok");
    EXPECT_EQ(doc.plain_text(), L"yxabc");
}

TEST_F(agent_fixture, switching_to_read_mid_exchange_refuses_the_offered_edit_tools)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    // The request already sent has offered the editing tools. The call is therefore known, and is
    // refused by the mode instead of being answered as an unknown tool.
    agent->access_mode = doc_access_mode::read;
    EXPECT_EQ(call(L"delete_text", LR"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": 0, "column": 1}}})"),
              modification_refused);
    // The follow-up request still lists six tools: the offer is fixed when the message is sent and
    // does not follow the mode during the exchange.
    EXPECT_EQ(backend->requests.back().tools.size(), 6U);
    EXPECT_EQ(doc.plain_text(), L"abc");
}

TEST_F(agent_fixture, undo_does_not_revert_an_edit_of_the_assistant)
{
    doc.set_plain_text(L"abc");
    doc.selection.set_pos_and_anchor({0, 3}, {0, 3});
    // Gives the undo history a step of the user's from before the assistant's edit.
    doc.controller.do_char(L'd');
    make_agent(doc_access_mode::write);
    send();
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "X"})"), L"ok");
    doc.controller.undo();
    // Neither the assistant's X nor the d typed before it is taken back.
    EXPECT_EQ(doc.plain_text(), L"Xabcd");
}

// Review popups.

TEST_F(agent_fixture, every_edit_rebuilds_one_popup_per_recorded_modification)
{
    doc.set_plain_text(L"one two three");
    make_agent(doc_access_mode::write);
    send();
    EXPECT_EQ(call(L"replace_text",
                   LR"({"range": {"start": {"line": 0, "column": 4}, "end": {"line": 0, "column": 7}}, "text": "2"})"),
              L"ok");
    // "two" at columns 4 to 7 became "2", so the range shrinks to columns 4 to 5 while the old
    // text keeps its three letters.
    auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->range, (range{{0, 4}, {0, 5}}));
    EXPECT_EQ(popups[0]->old_text, L"two");
    EXPECT_EQ(popups[0]->new_text, L"2");
    // Deletes "one ", which ends exactly where the replacement begins.
    EXPECT_EQ(call(L"delete_text", LR"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": 0, "column": 4}}})",
                   "call_2"),
              L"ok");
    popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U) << "a deletion touching the replacement merges with it";
    // After the deletion the "2" stands at column 0. The merged record covers it and has both old
    // stretches, "one " and "two", joined in document order.
    EXPECT_EQ(popups[0]->range, (range{{0, 0}, {0, 1}}));
    EXPECT_EQ(popups[0]->old_text, L"one two");
    // Column 7 is the end of "2 three". The text between keeps this insertion apart from the first
    // change, so it gets a popup of its own with an empty old text.
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 7}, "text": "!"})", "call_3"), L"ok");
    EXPECT_EQ(doc.plain_text(), L"2 three!");
    popups = modification_popups();
    ASSERT_EQ(popups.size(), 2U);
    EXPECT_EQ(popups[1]->range, (range{{0, 7}, {0, 8}}));
    EXPECT_EQ(popups[1]->old_text, L"");
    EXPECT_EQ(doc.popups.size(), 2U);
}

TEST_F(agent_fixture, adjacent_insertions_share_one_popup_over_exactly_the_inserted_characters)
{
    doc.set_plain_text(L"xyz");
    make_agent(doc_access_mode::write);
    send();
    // The carriage return is dropped on insertion, so the range must be measured on the text that
    // went in: from 0:0 to just after the b at 1:1.
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "a\r\nb"})");
    auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->range, (range{{0, 0}, {1, 1}}));
    EXPECT_EQ(popups[0]->new_text, L"a\nb");
    // Inserted exactly at the end of the first insertion, so the two become one change.
    call(L"insert_text", LR"({"position": {"line": 1, "column": 1}, "text": "c"})", "call_2");
    popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->range, (range{{0, 0}, {1, 2}}));
    call(L"insert_text", LR"({"position": {"line": 1, "column": 4}, "text": "d"})", "call_3");
    EXPECT_EQ(modification_popups().size(), 2U);
    EXPECT_EQ(doc.plain_text(), L"a\nbcxydz");
}

TEST_F(agent_fixture, accept_keeps_and_reject_restores)
{
    doc.set_plain_text(L"alpha beta gamma");
    make_agent(doc_access_mode::write);
    send();
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "NEW\n"})");
    call(L"delete_text", LR"({"range": {"start": {"line": 1, "column": 5}, "end": {"line": 1, "column": 10}}})",
         "call_2");
    call(L"replace_text",
         LR"({"range": {"start": {"line": 1, "column": 6}, "end": {"line": 1, "column": 11}}, "text": "G"})", "call_3");
    EXPECT_EQ(doc.plain_text(), L"NEW\nalpha G");
    auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 3U);

    // Accepting takes the popup away and leaves the text as it is.
    agent->accept_modification(popups[0]);
    EXPECT_EQ(doc.plain_text(), L"NEW\nalpha G");
    agent->reject_modification(popups[1]); // the deletion: old text back at its empty range
    EXPECT_EQ(doc.plain_text(), L"NEW\nalpha beta G");
    // Asked for again: putting " beta" back has moved the remaining change five columns to the
    // right, and its rejection must use the moved range.
    popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    agent->reject_modification(popups[0]);
    EXPECT_EQ(doc.plain_text(), L"NEW\nalpha beta gamma");
    EXPECT_TRUE(doc.popups.empty());
    // The rejection counts as the user's edit.
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "x"})", "call_4"),
              user_is_editing);
}

TEST_F(agent_fixture, rejecting_an_insertion_removes_it_and_inserts_nothing)
{
    doc.set_plain_text(L"ab");
    make_agent(doc_access_mode::write);
    send();
    // Makes "a1" and "2b" on two lines. The rejection has to remove the line break as well,
    // joining the line again.
    call(L"insert_text", LR"({"position": {"line": 0, "column": 1}, "text": "1\n2"})");
    ASSERT_EQ(modification_popups().size(), 1U);
    agent->reject_modification(modification_popups()[0]);
    EXPECT_EQ(doc.plain_text(), L"ab");
}

TEST_F(agent_fixture, an_accepted_modification_gets_a_popup_again_with_the_next_edit)
{
    doc.set_plain_text(L"abc def");
    make_agent(doc_access_mode::write);
    send();
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "X"})");
    // This removes the popup, but the change stays on record for the current message. The next
    // edit rebuilds the popups from that record, so the accepted change shows up once more.
    agent->accept_modification(modification_popups()[0]);
    EXPECT_TRUE(doc.popups.empty());
    call(L"insert_text", LR"({"position": {"line": 0, "column": 8}, "text": "Y"})", "call_2");
    EXPECT_EQ(modification_popups().size(), 2U);
}

TEST_F(agent_fixture, a_popup_dropped_by_a_later_edit_is_not_removed_again)
{
    doc.set_plain_text(L"end");
    make_agent(doc_access_mode::write);
    send();
    std::vector<text::text_popup*> removed;
    // The pointers are collected for comparison only. A removed popup may already be destroyed, so
    // they must not be dereferenced.
    boost::signals2::scoped_connection c = doc.popup_removed.connect([&](text::text_popup* p) { removed.push_back(p); });
    // The text ends in a line break, so the popup's range runs from 0:0 to 1:0.
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "A long paragraph.\n"})");
    text::text_popup* paragraph = modification_popups().at(0);
    // Replaces "long" inside the pending insertion. The old popup is dropped, and its replacement
    // covers the whole paragraph with the new wording.
    call(L"replace_text",
         LR"({"range": {"start": {"line": 0, "column": 2}, "end": {"line": 0, "column": 6}}, "text": "short"})",
         "call_2");
    // Exactly one removal signal for the old popup; a second one would mean that it was removed
    // again after it had gone.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), paragraph), 1);
    const auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->range, (range{{0, 0}, {1, 0}}));
    EXPECT_EQ(popups[0]->new_text, L"A short paragraph.\n");
    EXPECT_EQ(doc.plain_text(), L"A short paragraph.\nend");
}

TEST_F(agent_fixture, popups_of_an_earlier_message_stay_and_can_still_be_rejected)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "1"})");
    reply(L"done");
    // Kept across the next message on purpose: the edits of a later message must not replace this
    // popup object.
    text_modification* first = modification_popups().at(0);
    send();
    call(L"insert_text", LR"({"position": {"line": 0, "column": 4}, "text": "2"})");
    // With "1abc2" in the document, column 2 is between a and b. None of the three insertions
    // touches another, so none of them merge.
    call(L"insert_text", LR"({"position": {"line": 0, "column": 2}, "text": "3"})", "call_2");
    const auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 3U);
    EXPECT_EQ(popups[0], first);
    // Edits made since then must not have spoiled its range: just the "1" is removed.
    agent->reject_modification(first);
    EXPECT_EQ(doc.plain_text(), L"a3bc2");
}

// Chat log and thinking flag.

TEST_F(agent_fixture, chat_log_and_thinking_follow_each_exchange)
{
    make_agent(doc_access_mode::read);
    std::vector<bool> thinking;
    boost::signals2::scoped_connection c = agent->thinking_changed.connect([&](bool v) { thinking.push_back(v); });
    send(L"first");
    EXPECT_TRUE(agent->thinking());
    // Setting the flag to the value it already has sends no signal.
    agent->set_thinking(true);
    EXPECT_EQ(thinking, std::vector<bool>{true});
    reply(L"answer");
    EXPECT_FALSE(agent->thinking());
    send(L"second");
    // Request 1 is the second message, as each message here takes a single request.
    ASSERT_TRUE(backend->answer_error(1, L"Server responded with HTTP error 500"));
    EXPECT_EQ(thinking, (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[1].error, L"Server responded with HTTP error 500");

    const auto& messages = agent->chat_log().messages;
    // A failed exchange leaves the user's message in the log without a response after it; the
    // error reaches the callback alone.
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(dynamic_cast<const text::user_message&>(*messages[0]).text, L"first");
    EXPECT_EQ(dynamic_cast<const text::agent_response&>(*messages[1]).text, L"answer");
    EXPECT_EQ(dynamic_cast<const text::user_message&>(*messages[2]).text, L"second");
}

TEST_F(agent_fixture, thinking_is_off_before_the_callback_runs)
{
    make_agent(doc_access_mode::none);
    // Starts as true, so the test also fails if the callback does not run.
    bool thinking_in_callback = true;
    std::size_t log_size = 0;
    auto handle = agent->send_message(L"q", [&](const async::async_result<std::wstring>&) {
        thinking_in_callback = agent->thinking();
        log_size = agent->chat_log().messages.size();
    });
    reply(L"a");
    EXPECT_FALSE(thinking_in_callback);
    // The question and the answer are both in the log by the time the callback runs, so it can
    // read the finished exchange.
    EXPECT_EQ(log_size, 2U);
}

// Text actions.

TEST_F(agent_fixture, text_action_without_selection_does_nothing)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write, true);
    // Nothing is selected, so there is no text to work on: no request goes out and no popup
    // appears.
    agent->start_action(L"Fix");
    EXPECT_TRUE(backend->actions.empty());
    EXPECT_TRUE(backend->requests.empty());
    EXPECT_TRUE(doc.popups.empty());
}

TEST_F(agent_fixture, text_action_on_the_plain_loop_is_a_message_outside_the_chat)
{
    doc.set_plain_text(L"Hello wrld.\nBye");
    make_agent(doc_access_mode::write);
    // The selection includes the line break after "wrld.", which matters for both the prompt and
    // the result.
    select({{0, 6}, {1, 0}});
    std::vector<bool> thinking;
    boost::signals2::scoped_connection c = agent->thinking_changed.connect([&](bool v) { thinking.push_back(v); });
    agent->start_action(L"Fix the spelling");
    ASSERT_EQ(backend->requests.size(), 1U);
    const test::sent_request& sent = backend->requests[0];
    // The selected text is quoted between the markers as it stands. Its own line break is followed
    // by the one before the closing marker, which gives the empty line.
    EXPECT_EQ(sent.text, L"Instruction:\nFix the spelling\n\nText:\n<<<\nwrld.\n\n>>>\nReturn ONLY the final English text "
                         L"with the requested changes applied.\nDo not add any explanations, quotes, or code fences.");
    EXPECT_EQ(sent.instructions.size(), 239U);
    EXPECT_EQ(sent.instructions.rfind(L"You are an in-editor writing assistant.\n- Output ONLY", 0), 0U);
    EXPECT_TRUE(sent.tools.empty());
    ASSERT_NE(action_popup(), nullptr);
    // The popup of a running action marks the selected range until the answer comes.
    EXPECT_EQ(action_popup()->range, (range{{0, 6}, {1, 0}}));

    // A function call is answered as an unknown tool; then the final text applies.
    ASSERT_TRUE(backend->answer_call(0, "c9", L"get_text", L"{}"));
    // The refusal goes out without the queue being run, unlike the answer of a known tool in the
    // chat.
    ASSERT_EQ(backend->requests.size(), 2U);
    EXPECT_EQ(backend->requests[1].output, L"error: unknown tool 'get_text'");
    ASSERT_TRUE(backend->answer_message(1, L"world."));
    // The answer has no line break at its end, so replacing the selection joins "Bye" to the first
    // line.
    EXPECT_EQ(doc.plain_text(), L"Hello world.Bye");
    EXPECT_TRUE(agent->chat_log().messages.empty());
    // The flag belongs to the chat; running an action does not signal it.
    EXPECT_TRUE(thinking.empty());
    EXPECT_EQ(action_popup(), nullptr);
    const auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    // "world." has six characters, so the new range ends at column 12 of the same line.
    EXPECT_EQ(popups[0]->range, (range{{0, 6}, {0, 12}}));
    EXPECT_EQ(popups[0]->old_text, L"wrld.\n");
    EXPECT_EQ(popups[0]->new_text, L"world.");

    // One undo step brings the selected text back.
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"Hello wrld.\nBye");
}

TEST_F(agent_fixture, text_action_through_the_back_end_applies_as_one_undo_step)
{
    doc.set_plain_text(L"one two");
    make_agent(doc_access_mode::write, true);
    select({{0, 4}, {0, 7}});
    agent->start_action(L"Upper");
    // This back end handles actions itself: the instruction and the selected text arrive
    // separately, and no chat request is made or mode passed.
    ASSERT_EQ(backend->actions.size(), 1U);
    EXPECT_EQ(backend->actions[0].instruction, L"Upper");
    EXPECT_EQ(backend->actions[0].text, L"two");
    EXPECT_TRUE(backend->requests.empty());
    EXPECT_TRUE(backend->modes.empty());

    doc.selection.set_pos_and_anchor({0, 0}, {0, 0});
    doc.controller.do_char(L'>'); // before the selection: moves the running action
    // Both carriage returns are dropped, so the answer becomes "T", a line break and "WO". The
    // typed character has moved the action from column 4 to column 5, and its new range ends at
    // 1:2.
    ASSERT_TRUE(backend->finish_action(0, async::async_result<std::wstring>::success(L"T\r\nW\rO")));
    EXPECT_EQ(doc.plain_text(), L">one T\nWO");
    const auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->range, (range{{0, 5}, {1, 2}}));
    EXPECT_EQ(popups[0]->old_text, L"two");
    // The first undo takes back the whole answer, the second the character typed while the action
    // ran.
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L">one two");
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"one two");

    // The applied action is not a tool edit: it blocks the assistant's editing.
    send();
    // The message comes first, so that the action is applied during the exchange and what follows
    // is the block it causes.
    doc.selection.set_pos_and_anchor({0, 0}, {0, 3});
    agent->start_action(L"Again");
    ASSERT_TRUE(backend->finish_action(1, async::async_result<std::wstring>::success(L"ONE")));
    EXPECT_EQ(call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "x"})"), user_is_editing);
}

TEST_F(agent_fixture, empty_answer_deletes_the_selection_in_one_step)
{
    doc.set_plain_text(L"keep drop keep");
    make_agent(doc_access_mode::write, true);
    // Columns 4 to 9 are " drop" with the space before it.
    select({{0, 4}, {0, 9}});
    agent->start_action(L"Delete");
    ASSERT_TRUE(backend->finish_action(0, async::async_result<std::wstring>::success(L"")));
    EXPECT_EQ(doc.plain_text(), L"keep keep");
    const auto popups = modification_popups();
    ASSERT_EQ(popups.size(), 1U);
    // Nothing is left to cover, so the range is empty and only marks the place where the old text
    // would return.
    EXPECT_EQ(popups[0]->range, (range{{0, 4}, {0, 4}}));
    EXPECT_EQ(popups[0]->old_text, L" drop");
    agent->reject_modification(popups[0]);
    EXPECT_EQ(doc.plain_text(), L"keep drop keep");
}

TEST_F(agent_fixture, failed_text_action_reports_the_error_and_keeps_the_text)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write, true);
    std::vector<std::wstring> errors;
    // The error of an action is reported through the document, as an action has no callback of its
    // own.
    boost::signals2::scoped_connection c = doc.error_occurred.connect([&](const std::wstring& e) { errors.push_back(e); });
    select({{0, 0}, {0, 2}});
    agent->start_action(L"Fix");
    // A failure still ends the action: its popup goes away, the text stays and no undo step is
    // recorded.
    ASSERT_TRUE(backend->finish_action(0, async::async_result<std::wstring>::failure(L"Request timed out")));
    EXPECT_EQ(errors, std::vector<std::wstring>{L"Request timed out"});
    EXPECT_TRUE(doc.popups.empty());
    EXPECT_EQ(doc.plain_text(), L"abc");
    EXPECT_FALSE(doc.history.can_undo());
}

struct cancel_case {
    const char* name;
    // Chooses how the action reaches the model, and so which of the two answer functions tries to
    // deliver the late text.
    bool text_backend;
    int how; // 0: cancel_action, 1: typing inside the selection, 2: deleting across it, 3: the agent is destroyed
};

class cancelled_actions : public agent_fixture, public testing::WithParamInterface<cancel_case> {};

TEST_P(cancelled_actions, never_apply_a_late_answer)
{
    const cancel_case& c = GetParam();
    doc.set_plain_text(L"0123456789");
    make_agent(doc_access_mode::write, c.text_backend);
    // Covers "2345". The cases below touch this range in different ways.
    select({{0, 2}, {0, 6}});
    agent->start_action(L"Do");
    text::text_action* popup = action_popup();
    ASSERT_NE(popup, nullptr);
    std::wstring expected = L"0123456789";
    switch (c.how) {
    case 0:
        agent->cancel_action(popup);
        break;
    case 1:
        // Column 4 is strictly inside the range, unlike typing in front of it, which merely moves
        // a running action.
        doc.selection.set_pos_and_anchor({0, 4}, {0, 4});
        doc.controller.do_char(L'x');
        expected = L"0123x456789";
        break;
    case 2:
        // Selects "56", of which the 5 is inside the action's range and the 6 is outside.
        doc.selection.set_pos_and_anchor({0, 7}, {0, 5});
        doc.controller.do_delete(false, false, false);
        expected = L"01234789";
        break;
    default:
        agent.reset();
        break;
    }
    // Whatever ended the action, its popup has to be gone at once, even when the agent itself was
    // destroyed.
    EXPECT_EQ(action_popup(), nullptr);
    // Delivering returns false if the request is no longer waiting for an answer, which shows that
    // it was cancelled and its answer not merely ignored.
    const bool delivered = c.text_backend
                               ? backend->finish_action(0, async::async_result<std::wstring>::success(L"LATE"))
                               : backend->answer_message(0, L"LATE");
    EXPECT_FALSE(delivered) << "the request was not cancelled";
    queue.manual().run_all();
    EXPECT_EQ(doc.plain_text(), expected);
    EXPECT_TRUE(modification_popups().empty());
    // In the other two cases the user's own edit is on the undo history, so nothing can be asked
    // of it there.
    if (c.how == 0 || c.how == 3) {
        EXPECT_FALSE(doc.history.can_undo());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, cancelled_actions,
                         testing::Values(cancel_case{"cancelled_via_loop", false, 0},
                                         cancel_case{"cancelled_via_back_end", true, 0},
                                         cancel_case{"typed_inside", true, 1},
                                         cancel_case{"typed_inside_via_loop", false, 1},
                                         cancel_case{"deleted_across", true, 2},
                                         cancel_case{"agent_destroyed_via_loop", false, 3},
                                         cancel_case{"agent_destroyed_via_back_end", true, 3}),
                         test::case_name());

TEST_F(agent_fixture, several_actions_and_a_chat_message_run_at_once)
{
    doc.set_plain_text(L"aaa bbb");
    make_agent(doc_access_mode::write);
    // The trailing numbers are the indexes used below to answer one particular exchange out of the
    // three that are open.
    send(L"edit it");                 // request 0
    select({{0, 0}, {0, 3}});
    agent->start_action(L"First");    // request 1
    select({{0, 4}, {0, 7}});
    agent->start_action(L"Second");   // request 2
    ASSERT_EQ(backend->requests.size(), 3U);

    // The chat's tool answer waits in the queue, while the action's refusal goes out directly.
    // That is why request 3 belongs to the action although the chat was answered first.
    ASSERT_TRUE(backend->answer_call(0, "chat_call", L"get_text", L"{}"));
    ASSERT_TRUE(backend->answer_call(2, "action_call", L"insert_text", L"{}"));
    ASSERT_EQ(backend->requests.size(), 4U); // the unknown tool is answered at once
    EXPECT_EQ(backend->requests[3].call_id, "action_call");
    queue.manual().run_all();
    ASSERT_EQ(backend->requests.size(), 5U);
    EXPECT_EQ(backend->requests[4].call_id, "chat_call");
    EXPECT_EQ(backend->requests[4].output, L"aaa bbb");

    // The second action ends before the first. Each keeps its own range, so the order of the
    // answers does not matter.
    ASSERT_TRUE(backend->answer_message(3, L"BBB"));
    ASSERT_TRUE(backend->answer_message(1, L"AAA"));
    EXPECT_EQ(doc.plain_text(), L"AAA BBB");
    // Both actions are done, but the chat is still open, and the flag follows the chat alone.
    EXPECT_TRUE(agent->thinking());
    ASSERT_TRUE(backend->answer_message(4, L"read it"));
    EXPECT_FALSE(agent->thinking());
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(*results[0].value, L"read it");
    EXPECT_EQ(agent->chat_log().messages.size(), 2U);
    EXPECT_EQ(modification_popups().size(), 2U);
}

// Changes over pending edits: a text action's answer, or an edit of the
// assistant, that replaces text of edits still awaiting Accept or Reject
// takes them into its own edit, so that its Reject brings back the text from
// before all of them; words the user typed meanwhile stay.

/// One step of a case: a text action on a range answered at once, the user
/// typing at a place, a new chat message, or a tool the assistant calls.
struct over_step {
    // The first three are the user's steps; the last three are tool calls of the assistant, which
    // need a message sent before them.
    enum kind_type { action, type, message, insert, replace, erase } kind;
    range r;           ///< action: the selection; type and insert: at r.start; replace and erase: the range
    std::wstring text; ///< the action's answer, the typed or the assistant's text
};

over_step action_on(range r, std::wstring answer) { return {over_step::action, r, std::move(answer)}; }
// A place is stored as an empty range, of which run reads the start.
over_step type_at(position p, std::wstring text) { return {over_step::type, {p, p}, std::move(text)}; }
over_step new_message() { return {over_step::message, {}, {}}; }
over_step insert_at(position p, std::wstring text) { return {over_step::insert, {p, p}, std::move(text)}; }
over_step replace_of(range r, std::wstring text) { return {over_step::replace, r, std::move(text)}; }
over_step erase_of(range r) { return {over_step::erase, r, {}}; }

struct pending_edit {
    // Line and column positions in the text as shown after the steps, not in the original.
    range r;
    std::wstring old_text;
    friend bool operator==(const pending_edit&, const pending_edit&) = default;
    // Lets a failed comparison print readable edits. The old text is narrowed character by
    // character, which suits the ASCII texts of the cases.
    friend void PrintTo(const pending_edit& e, std::ostream* os)
    {
        *os << "{(" << e.r.start.line << "," << e.r.start.column << ")-(" << e.r.end.line << "," << e.r.end.column
            << ") '" << std::string(e.old_text.begin(), e.old_text.end()) << "'}";
    }
};

struct over_case {
    const char* name;
    const wchar_t* before;
    // Positions in a step refer to the text as the earlier steps left it.
    std::vector<over_step> steps;
    const wchar_t* shown;              ///< the text after the steps
    std::vector<pending_edit> pending; ///< the edits awaiting an answer then, in the document's order
    const wchar_t* rejected;           ///< the text once each is rejected, the latest first
};

// Without it the test framework would print the bytes of the case, as it has no other way to show
// this type.
void PrintTo(const over_case& c, std::ostream* os) { *os << c.name; }

// Escapes just the line break and the double quote, and narrows each character to one byte. Texts
// in the steps therefore have to be ASCII without backslashes or other control characters.
std::string json_text(const std::wstring& text)
{
    std::string out = "\"";
    for (const wchar_t c : text) {
        out += c == L'\n' ? std::string("\\n") : c == L'"' ? std::string("\\\"") : std::string(1, static_cast<char>(c));
    }
    return out + "\"";
}

std::string json_position(const position& p)
{
    return R"({"line": )" + std::to_string(p.line) + R"(, "column": )" + std::to_string(p.column) + "}";
}

// Gives the member with its name but without outer braces, so that a caller can add a text member
// next to it or close the object directly.
std::string json_range(const range& r)
{
    return R"("range": {"start": )" + json_position(r.start) + R"(, "end": )" + json_position(r.end) + "}";
}

struct over_fixture : agent_fixture {
    // Runs one step to its end, so that the next one meets a settled document. The checks are
    // fatal only within this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void run(const over_step& s)
    {
        // A new id for each step, so that the check in call cannot be satisfied by the output of
        // an earlier call.
        const std::string id = "call_" + std::to_string(++calls);
        switch (s.kind) {
        case over_step::action: {
            select(s.r);
            agent->start_action(L"Rewrite");
            // The last recorded action is the one just started. The index comes from the size
            // because the record also holds the actions of earlier steps and rounds.
            ASSERT_TRUE(backend->finish_action(backend->actions.size() - 1,
                                               async::async_result<std::wstring>::success(s.text)));
            break;
        }
        case over_step::type:
            doc.selection.set_pos_and_anchor(s.r.start, s.r.start);
            // Goes through the controller, like the user's typing elsewhere in these tests, and so
            // counts as the user's edit.
            doc.controller.insert_chars(s.text);
            break;
        case over_step::message:
            // The exchange before it is not answered first. From here on, tool calls answer this
            // new message.
            send();
            break;
        case over_step::insert:
            ASSERT_EQ(call(L"insert_text",
                           widen(R"({"position": )" + json_position(s.r.start) + R"(, "text": )" + json_text(s.text) +
                                 "}"),
                           id),
                      L"ok");
            break;
        case over_step::replace:
            ASSERT_EQ(call(L"replace_text", widen("{" + json_range(s.r) + R"(, "text": )" + json_text(s.text) + "}"),
                           id),
                      L"ok");
            break;
        case over_step::erase:
            ASSERT_EQ(call(L"delete_text", widen("{" + json_range(s.r) + "}"), id), L"ok");
            break;
        }
    }

    // Reduces the popups to the two values that a case lists; the new text is checked separately
    // against the document.
    std::vector<pending_edit> pending() const
    {
        std::vector<pending_edit> out;
        for (const text_modification* m : modification_popups()) {
            out.push_back({m->range, m->old_text});
        }
        return out;
    }

    int calls = 0;
};

class changes_over_pending_edits : public over_fixture, public testing::WithParamInterface<over_case> {};

TEST_P(changes_over_pending_edits, reject_to_the_text_from_before_them)
{
    const over_case& c = GetParam();
    // The edits left are apart from one another: rejected in either order, they give the same text.
    for (const bool latest_first : {true, false}) {
        SCOPED_TRACE(latest_first ? "the latest first" : "the earliest first");
        doc.set_plain_text(c.before);
        make_agent(doc_access_mode::write, true);
        for (const over_step& s : c.steps) {
            ASSERT_NO_FATAL_FAILURE(run(s));
        }
        EXPECT_EQ(doc.plain_text(), c.shown);
        // Compared before anything is rejected, and in order, so extra, missing or unmerged popups
        // show up here.
        EXPECT_EQ(pending(), c.pending);
        for (const text_modification* m : modification_popups()) {
            // A merged edit must show the text now in its range, including stretches that came
            // from the edits it took in.
            EXPECT_EQ(m->new_text, tmvc::characters_str(doc.model, m->range)) << "it shows the text in its range";
        }
        // The list is fetched again on each pass, since a rejection removes a popup and can move
        // those after it.
        while (!modification_popups().empty()) {
            agent->reject_modification(latest_first ? modification_popups().back() : modification_popups().front());
        }
        EXPECT_EQ(doc.plain_text(), c.rejected);
    }
}

// A merged edit's old text is the earlier old text plus the unchanged text the new range took in.
// In the_second_over_the_end_of_the_first, "beta" became "BETA!" and columns 9 to 15, "A! gam",
// became x; the result is "BETx" with the old text "beta gam". Replacing text that merely touches
// a pending edit leaves two edits, as with "XY", while a deletion that touches one joins it. Words
// typed inside a pending edit settle it: its text with the typed letter, "ONEX TWO", is then what
// a rejection brings back.
INSTANTIATE_TEST_SUITE_P(
    cases, changes_over_pending_edits,
    testing::Values(
        over_case{"an_action_twice_over_one_selection",
                  L"hello world",
                  {action_on({{0, 0}, {0, 11}}, L"Hello, world."), action_on({{0, 0}, {0, 13}}, L"Hello, World!")},
                  L"Hello, World!",
                  {{{{0, 0}, {0, 13}}, L"hello world"}},
                  L"hello world"},
        over_case{"words_typed_before_and_after_it_meanwhile",
                  L"hello world",
                  {action_on({{0, 0}, {0, 11}}, L"Hi."), type_at({0, 0}, L"Oh "), type_at({0, 6}, L" Bye"),
                   action_on({{0, 0}, {0, 10}}, L"Hey.")},
                  L"Hey.",
                  {{{{0, 0}, {0, 4}}, L"Oh hello world Bye"}},
                  L"Oh hello world Bye"},
        over_case{"words_typed_inside_it_meanwhile_are_taken_as_its_acceptance",
                  L"one two",
                  {action_on({{0, 0}, {0, 7}}, L"ONE TWO"), type_at({0, 3}, L"X"), action_on({{0, 0}, {0, 8}}, L"Z")},
                  L"Z",
                  {{{{0, 0}, {0, 1}}, L"ONEX TWO"}},
                  L"ONEX TWO"},
        over_case{"the_second_over_the_end_of_the_first",
                  L"alpha beta gamma",
                  {action_on({{0, 6}, {0, 10}}, L"BETA!"), action_on({{0, 9}, {0, 15}}, L"x")},
                  L"alpha BETxma",
                  {{{{0, 6}, {0, 10}}, L"beta gam"}},
                  L"alpha beta gamma"},
        over_case{"the_second_over_the_start_of_the_first",
                  L"alpha beta gamma",
                  {action_on({{0, 6}, {0, 10}}, L"BETA"), action_on({{0, 0}, {0, 8}}, L"A b")},
                  L"A bTA gamma",
                  {{{{0, 0}, {0, 5}}, L"alpha beta"}},
                  L"alpha beta gamma"},
        over_case{"the_second_inside_the_first",
                  L"abc def ghi",
                  {action_on({{0, 0}, {0, 11}}, L"ABC DEF GHI"), action_on({{0, 4}, {0, 7}}, L"d")},
                  L"ABC d GHI",
                  {{{{0, 0}, {0, 9}}, L"abc def ghi"}},
                  L"abc def ghi"},
        over_case{"one_over_two_and_the_text_between_them",
                  L"one two three four",
                  {action_on({{0, 4}, {0, 7}}, L"2"), action_on({{0, 12}, {0, 16}}, L"4"),
                   action_on({{0, 0}, {0, 13}}, L"all")},
                  L"all",
                  {{{{0, 0}, {0, 3}}, L"one two three four"}},
                  L"one two three four"},
        over_case{"one_only_beside_another_leaves_it_alone",
                  L"abc def",
                  {action_on({{0, 0}, {0, 3}}, L"X"), action_on({{0, 1}, {0, 5}}, L"Y")},
                  L"XY",
                  {{{{0, 0}, {0, 1}}, L"abc"}, {{{0, 1}, {0, 2}}, L" def"}},
                  L"abc def"},
        over_case{"over_lines",
                  L"line one\nline two\nline three",
                  {action_on({{0, 5}, {1, 4}}, L"ONE\n\nLINE"), type_at({3, 10}, L"!"),
                   action_on({{1, 0}, {3, 4}}, L"x")},
                  L"line ONE\nx three!",
                  {{{{0, 5}, {1, 1}}, L"one\nline two\nline"}},
                  L"line one\nline two\nline three!"},
        over_case{"the_assistant_over_a_text_actions_edit",
                  L"the cat sat",
                  {action_on({{0, 4}, {0, 7}}, L"dog"), new_message(), replace_of({{0, 0}, {0, 7}}, L"A dog")},
                  L"A dog sat",
                  {{{{0, 0}, {0, 5}}, L"the cat"}},
                  L"the cat sat"},
        over_case{"the_assistant_inserting_inside_a_text_actions_edit",
                  L"abc",
                  {action_on({{0, 0}, {0, 3}}, L"xyz"), new_message(), insert_at({0, 1}, L"Q")},
                  L"xQyz",
                  {{{{0, 0}, {0, 4}}, L"abc"}},
                  L"abc"},
        over_case{"the_assistant_over_its_edit_of_an_earlier_message",
                  L"abc def",
                  {new_message(), insert_at({0, 0}, L"X"), new_message(), erase_of({{0, 0}, {0, 2}})},
                  L"bc def",
                  {{{{0, 0}, {0, 0}}, L"a"}},
                  L"abc def"},
        over_case{"the_assistant_over_an_earlier_edit_and_its_own_beside_it",
                  L"one two three",
                  {action_on({{0, 4}, {0, 7}}, L"TWO"), new_message(), insert_at({0, 7}, L"!"),
                   replace_of({{0, 5}, {0, 10}}, L"-")},
                  L"one T-hree",
                  {{{{0, 4}, {0, 6}}, L"two t"}},
                  L"one two three"},
        over_case{"the_assistant_over_a_deleted_stretch_keeps_it_in_order",
                  L"abc def ghi",
                  {action_on({{0, 4}, {0, 8}}, L""), new_message(), erase_of({{0, 2}, {0, 5}})},
                  L"abhi",
                  {{{{0, 2}, {0, 2}}, L"c def g"}},
                  L"abc def ghi"},
        over_case{"an_action_right_after_an_empty_answer_before_it",
                  L"abc def",
                  {action_on({{0, 0}, {0, 4}}, L""), action_on({{0, 0}, {0, 3}}, L"DEF")},
                  L"DEF",
                  {{{{0, 0}, {0, 3}}, L"abc def"}},
                  L"abc def"},
        over_case{"an_empty_answer_right_before_an_edit",
                  L"abc def",
                  {action_on({{0, 4}, {0, 7}}, L"DEF"), action_on({{0, 0}, {0, 4}}, L"")},
                  L"DEF",
                  {{{{0, 0}, {0, 3}}, L"abc def"}},
                  L"abc def"},
        over_case{"the_assistant_deleting_right_after_an_earlier_edit",
                  L"one two three",
                  {action_on({{0, 4}, {0, 7}}, L"2"), new_message(), erase_of({{0, 5}, {0, 6}})},
                  L"one 2three",
                  {{{{0, 4}, {0, 5}}, L"two "}},
                  L"one two three"},
        over_case{"the_assistant_deleting_right_before_an_earlier_edit",
                  L"one two three",
                  {action_on({{0, 8}, {0, 13}}, L"3"), new_message(), erase_of({{0, 4}, {0, 8}})},
                  L"one 3",
                  {{{{0, 4}, {0, 5}}, L"two three"}},
                  L"one two three"},
        over_case{"a_text_action_over_the_assistants_edit_of_this_message",
                  L"one two",
                  {new_message(), replace_of({{0, 4}, {0, 7}}, L"2"), action_on({{0, 0}, {0, 5}}, L"1 2")},
                  L"1 2",
                  {{{{0, 0}, {0, 3}}, L"one two"}},
                  L"one two"}),
    test::case_name());

// Random text actions and edits of the assistant over one another and over
// several messages: rejecting every edit left, in either order, gives the text
// from before them all.
class random_changes_over_pending_edits : public over_fixture, public testing::WithParamInterface<unsigned> {};

TEST_P(random_changes_over_pending_edits, reject_to_the_text_from_before_them)
{
    // Has several lines, one of them empty, so that random ranges also cross line breaks and start
    // or end on a line without characters.
    const std::wstring original = L"The quick brown fox\njumps over\n\nthe lazy dog.\nEnd";
    // Includes an empty piece and pieces with line breaks, so steps also delete, split and add
    // lines.
    static const std::vector<std::wstring> pieces = {L"", L"x", L"AB", L"new\nline", L"\n", L"zz\n\nq"};
    for (const bool latest_first : {true, false}) {
        SCOPED_TRACE(latest_first ? "the latest first" : "the earliest first");
        // The same seed in both rounds repeats the same steps, so the two orders of rejection are
        // tried on identical edits.
        std::mt19937 rng(GetParam());
        // Gives 0 to n - 1, as both bounds of the distribution are inclusive; n must be at least
        // 1.
        const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        const auto random_position = [&] {
            const std::size_t line = pick(doc.model.line_count());
            // One more than the length, so that the end of the line can be picked and an empty
            // line still has a choice.
            return position{line, pick(doc.model.line_length(line) + 1)};
        };
        // The two positions come in any order, while the tools refuse a range whose end is before
        // its start.
        const auto random_range = [&] { return tmvc::ordered_range(random_position(), random_position()); };
        doc.set_plain_text(original);
        make_agent(doc_access_mode::write, true);
        // Tracks whether a tool call would be refused. run expects "ok" from the editing tools, so
        // a message has to be sent first whenever this is true.
        bool blocked = true; // no message yet
        for (int step = 0; step < 40; ++step) {
            const std::wstring& piece = pieces[pick(pieces.size())];
            // 0 is a text action, 1 a new message, and 2 to 4 are the assistant's insertion,
            // replacement and deletion.
            const std::size_t kind = pick(5);
            if (kind == 0) {
                const range r = random_range();
                // An action without a selection does not start, and run would then have nothing to
                // finish.
                if (!r.empty()) {
                    ASSERT_NO_FATAL_FAILURE(run(action_on(r, piece)));
                    blocked = true; // the applied answer counts as the user's edit
                }
                continue;
            }
            // When blocked, the message is sent and the step then still does its edit; kind 1
            // sends the message and does nothing more.
            if (kind == 1 || blocked) {
                ASSERT_NO_FATAL_FAILURE(run(new_message()));
                blocked = false;
            }
            if (kind == 2) {
                ASSERT_NO_FATAL_FAILURE(run(insert_at(random_position(), piece)));
            } else if (kind == 3) {
                ASSERT_NO_FATAL_FAILURE(run(replace_of(random_range(), piece)));
            } else if (kind == 4) {
                ASSERT_NO_FATAL_FAILURE(run(erase_of(random_range())));
            }
        }
        while (!modification_popups().empty()) {
            agent->reject_modification(latest_first ? modification_popups().back() : modification_popups().front());
        }
        // No step types text of the user's own, so rejecting what is left must give back the
        // original exactly.
        EXPECT_EQ(doc.plain_text(), original);
    }
}

// The upper bound is exclusive, which makes 40 seeds, 1 to 40.
INSTANTIATE_TEST_SUITE_P(seeds, random_changes_over_pending_edits, testing::Range(1u, 41u));

TEST_F(agent_fixture, accepting_the_merged_edit_keeps_the_last_answer_and_undo_steps_back_through_both)
{
    doc.set_plain_text(L"hello world");
    make_agent(doc_access_mode::write, true);
    for (const wchar_t* answer : {L"Hello, world.", L"Hello, World!"}) {
        // Selects the whole text, whose length differs between the two rounds.
        select({{0, 0}, doc.model.end_position()});
        agent->start_action(L"Improve");
        ASSERT_TRUE(backend->finish_action(backend->actions.size() - 1,
                                           async::async_result<std::wstring>::success(answer)));
    }
    // Two answers over the same text leave a single edit to review.
    ASSERT_EQ(modification_popups().size(), 1U);
    agent->accept_modification(modification_popups().front());
    EXPECT_TRUE(doc.popups.empty());
    EXPECT_EQ(doc.plain_text(), L"Hello, World!");
    // Merging affects the review only. The history keeps one step per answer, and accepting adds
    // none, so the first undo returns to the first answer and the second to the user's text.
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"Hello, world.");
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"hello world");
}

TEST_F(agent_fixture, destroying_the_agent_keeps_review_popups_and_drops_running_steps)
{
    doc.set_plain_text(L"abc");
    make_agent(doc_access_mode::write);
    send();
    call(L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "X"})");
    // The model calls again; the tool's answer is posted but not yet delivered.
    ASSERT_TRUE(backend->answer_call(1, "call_2", L"get_text", L"{}"));
    // Destroyed between the posting of the tool's answer and its delivery, so the queued step
    // finds its agent gone when the queue runs.
    agent.reset();
    queue.manual().run_all();
    // The message and the first tool output; the queued answer must not become a third request.
    EXPECT_EQ(backend->requests.size(), 2U);
    EXPECT_TRUE(results.empty());
    // Review popups belong to the document and outlive the agent that made them.
    EXPECT_EQ(modification_popups().size(), 1U);
    doc.selection.set_pos_and_anchor({0, 0}, {0, 0});
    doc.controller.do_char(L'z'); // edits after the agent is gone reach no agent
    EXPECT_EQ(doc.plain_text(), L"zXabc");
}

} // namespace
