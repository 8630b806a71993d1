/*
 * Checks how a group stores tools, looks them up by name and lists their declarations. The fixture
 * owns one manual queue and one group; tests add tools, then use find or tool_defs, and one test
 * runs a found tool to see which of two with the same name it got.
 */
#include "manual_event_queue.hpp"
#include "test_tools.hpp"

#include "penwise/ai/tool_group.hpp"

#include <gtest/gtest.h>

namespace {

namespace tools = penwise::ai::tools;

struct group_fixture : testing::Test {
    penwise::test::manual_event_queue queue;
    penwise::ai::tool_group group;

    void add_get_text(const std::wstring& answer)
    {
        // The answer is copied into the tool's function, so tools with the same name can be told
        // apart by what they return.
        group.add(tools::make_tool(queue, penwise::test::make_get_text_def(), [answer] { return answer; }));
    }
};

TEST_F(group_fixture, empty_group_finds_nothing_and_has_no_defs)
{
    EXPECT_EQ(group.find(L"get_text"), nullptr);
    EXPECT_EQ(group.find(L""), nullptr);
    EXPECT_TRUE(group.tool_defs().empty());
}

TEST_F(group_fixture, find_matches_exactly_and_case_sensitively)
{
    add_get_text(L"a");
    ASSERT_NE(group.find(L"get_text"), nullptr);
    EXPECT_EQ(group.find(L"Get_Text"), nullptr);
    EXPECT_EQ(group.find(L"get_text "), nullptr);
    EXPECT_EQ(group.find(L""), nullptr);

    // An empty name is a name like any other: looking it up gave null above and finds this tool
    // once it is added.
    group.add(tools::make_tool(queue, tools::tool_def<"">(L"nameless"), [] { return std::wstring(); }));
    ASSERT_NE(group.find(L""), nullptr);
    EXPECT_EQ(group.find(L"")->definition().get_description(), L"nameless");
}

TEST_F(group_fixture, defs_follow_order_of_addition_and_first_duplicate_wins)
{
    group.add(tools::make_tool(queue, penwise::test::make_insert_text_def(),
                               [](const auto&, const std::wstring&) { return std::wstring(L"ok"); }));
    add_get_text(L"first");
    // A raw pointer is taken over as well.
    group.add(new tools::tool<"get_text", std::function<std::wstring()>>(
        queue, [] { return std::wstring(L"second"); }, penwise::test::make_get_text_def()));

    // Duplicates stay in the list: three tools added give three declarations, two of them named
    // "get_text".
    const auto defs = group.tool_defs();
    ASSERT_EQ(defs.size(), 3U);
    EXPECT_EQ(defs[0]->get_name(), "insert_text");
    EXPECT_EQ(defs[1]->get_name(), "get_text");
    EXPECT_EQ(defs[2]->get_name(), "get_text");

    std::wstring answer;
    // find returns the earlier of the two, so the answer is "first". The handle must outlive
    // run_all or the answer would stay empty.
    auto handle = group.find(L"get_text")->execute(penwise::ai::json(), [&](const auto& r) { answer = *r.value; });
    queue.manual().run_all();
    EXPECT_EQ(answer, L"first");
}

} // namespace
