/*
 * Builds the compile-time declarations of three tools. Each alias fixes a tool's name and
 * parameter types, and the matching maker function supplies the run-time descriptions. A range
 * consists of two positions, so the position maker serves both the range and the insert
 * declaration.
 */
#pragma once

// Declarations shaped like the document tools, for tests of the tool framework
// and the agent loop.

#include "penwise/ai/tools.hpp"

#include <string>

namespace penwise::test {

namespace tools = ai::tools;

using position_type = tools::object<tools::member<"line", tools::integer>, tools::member<"column", tools::integer>>;
using range_type = tools::object<tools::member<"start", position_type>, tools::member<"end", position_type>>;

inline position_type make_position_type()
{
    // Descriptions are matched to members by place, so they must follow the order of the alias:
    // line, then column.
    return {{L"Zero-based line number in the document"},
            {L"Zero-based column (character) offset within the line"}};
}

inline range_type make_range_type()
{
    return {{L"Start position of the range (inclusive)", make_position_type()},
            {L"End position of the range (exclusive)", make_position_type()}};
}

using get_text_def = tools::tool_def<"get_text">;
using insert_text_def =
    tools::tool_def<"insert_text", tools::parameter<position_type>, tools::parameter<tools::string>>;
using replace_text_def =
    tools::tool_def<"replace_text", tools::parameter<range_type>, tools::parameter<tools::string>>;

inline get_text_def make_get_text_def() { return get_text_def(L"Returns the text."); }

inline insert_text_def make_insert_text_def()
{
    // One braced group per parameter, in the order of the alias; the object type also needs its
    // own described instance.
    return insert_text_def(L"Inserts text.", {L"position", L"The position", make_position_type()},
                           {L"text", L"The text to insert."});
}

inline replace_text_def make_replace_text_def()
{
    return replace_text_def(L"Replaces text.", {L"range", L"The range", make_range_type()},
                            {L"text", L"The replacement text."});
}

inline std::wstring show(const tools::value<position_type>& p)
{
    return std::to_wstring(p.get<"line">()) + L":" + std::to_wstring(p.get<"column">());
}

} // namespace penwise::test
