#pragma once

// The assistant's fixed vocabulary towards the model: the document tool
// declarations and the system instructions of the access modes.

#include "penwise/ai/tools.hpp"

#include <string>

namespace penwise::text {

namespace detail {

using position_type = ai::tools::object<ai::tools::member<"line", ai::tools::integer>,
                                        ai::tools::member<"column", ai::tools::integer>>;
using range_type =
    ai::tools::object<ai::tools::member<"start", position_type>, ai::tools::member<"end", position_type>>;

/// The object type of a document position: "line" and "column".
position_type make_position_type();
/// The object type of a document range: "start" (inclusive) and "end" (exclusive).
range_type make_range_type();

} // namespace detail

using get_text_def = ai::tools::tool_def<"get_text">;
using get_text_range_def = ai::tools::tool_def<"get_text_range", ai::tools::parameter<detail::range_type>>;
using get_selected_text_def = ai::tools::tool_def<"get_selected_text">;
using insert_text_def = ai::tools::tool_def<"insert_text", ai::tools::parameter<detail::position_type>,
                                            ai::tools::parameter<ai::tools::string>>;
using replace_text_def = ai::tools::tool_def<"replace_text", ai::tools::parameter<detail::range_type>,
                                             ai::tools::parameter<ai::tools::string>>;
using delete_text_def = ai::tools::tool_def<"delete_text", ai::tools::parameter<detail::range_type>>;

using text_document_tools_def = ai::tools::tool_group_def<get_text_def, get_text_range_def, get_selected_text_def>;
using text_document_edit_tools_def = ai::tools::tool_group_def<insert_text_def, replace_text_def, delete_text_def>;

/// get_text, get_text_range, get_selected_text, in this order.
extern const text_document_tools_def text_document_tools;
/// insert_text, replace_text, delete_text, in this order.
extern const text_document_edit_tools_def text_document_edit_tools;

/// Instructions of chat messages in the read access mode.
extern const std::wstring text_document_read_instructions;
/// Instructions of chat messages in the write access mode.
extern const std::wstring text_document_edit_instructions;

} // namespace penwise::text
