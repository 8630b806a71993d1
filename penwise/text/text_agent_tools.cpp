/*
 * Defines what the model is told: the declarations of the document tools and the system
 * instructions for reading and editing. Two small factories build the position and range types, so
 * the tools describe coordinates in the same words. The texts are promises that `text_agent` keeps
 * in its tool methods, such as zero-based positions and exclusive range ends, and a change on one
 * side needs the same change on the other. The constants are built during static initialisation,
 * so initialisers in other source files must not rely on them.
 */
#include "penwise/text/text_agent_tools.hpp"

namespace penwise::text {

namespace detail {

position_type make_position_type()
{
    return {{L"Zero-based line number in the document"},
            {L"Zero-based column (character) offset within the line"}};
}

// Each end gets its own position type. As the end is exclusive, 5:10 - 5:13 covers the three
// characters at columns 10, 11 and 12, and equal ends cover nothing.
range_type make_range_type()
{
    return {{L"Start position of the range (inclusive)", make_position_type()},
            {L"End position of the range (exclusive)", make_position_type()}};
}

} // namespace detail

namespace {

using ai::tools::parameter;
using ai::tools::string;

} // namespace

// `add_read_tools` picks these by index, so a new tool belongs at the end or the indices there
// must follow. The doubled backslash makes the model see a backslash and an n rather than a real
// line break inside the description.
const text_document_tools_def text_document_tools(
    get_text_def(L"Returns the complete text content of the document as a single string. Lines are separated by "
                 L"newline characters (\\n). Use this tool to read the full document before making targeted edits."),
    get_text_range_def(
        L"Returns the text content within the specified range of the document. The start position is inclusive and "
        L"the end position is exclusive. Use this tool to read a specific section of the document without loading "
        L"the full content.",
        parameter<detail::range_type>(
            L"range",
            L"The range of text to retrieve, defined by start (inclusive) and end (exclusive) positions",
            detail::make_range_type())),
    get_selected_text_def(L"Returns the text that is currently selected by the user in the editor. Returns an empty "
                          L"string if no text is selected. Use this tool when the user refers to 'the selected "
                          L"text' or 'the selection'."));

// `add_edit_tools` relies on this order, and its handlers take the place first and the text
// second, as declared here. The replacement text asks for the bare change because surrounding
// words passed along would be inserted next to the ones still in the document: for 'teh' at 5:10 -
// 5:13, passing 'the cat' before an existing ' cat' would double the word.
const text_document_edit_tools_def text_document_edit_tools(
    insert_text_def(L"Inserts new text at the specified position in the document. All existing text at and after the "
                    L"insertion point is shifted forward. The position must be within the current document bounds. "
                    L"Use \\n in the text to insert line breaks.",
                    parameter<detail::position_type>(L"position", L"The position at which to insert the text",
                                                     detail::make_position_type()),
                    parameter<string>(L"text", L"The text to insert. Use \\n to insert line breaks.")),
    replace_text_def(
        L"Removes the characters in the specified range and inserts the given text at that position. Only the "
        L"characters within [start, end) are affected \u2014 do NOT include surrounding context in the replacement "
        L"text. The replacement text may be shorter, longer, or the same length as the removed range. Example: to "
        L"fix 'teh' (3 chars) at 5:10 - 5:13, pass text='the' (3 chars). Example: to fix 'sped' (4 chars) at "
        L"2:18 - 2:22, pass text='speed' (5 chars). Use \\n in the replacement text to introduce line breaks.",
        parameter<detail::range_type>(
            L"range", L"The range of text to replace, defined by start (inclusive) and end (exclusive) positions",
            detail::make_range_type()),
        parameter<string>(L"text", L"The replacement text. Use \\n to introduce line breaks.")),
    delete_text_def(L"Deletes all text within the specified range from the document. The start position is inclusive "
                    L"and the end position is exclusive. Text after the deleted range is shifted back to fill the gap.",
                    parameter<detail::range_type>(
                        L"range",
                        L"The range of text to delete, defined by start (inclusive) and end (exclusive) positions",
                        detail::make_range_type())));

// Names the three tools of the read group; the list must be kept in step with `add_read_tools`, as
// the model is offered just those in this mode.
const std::wstring text_document_read_instructions =
    L"You are a document assistant. You can read the document to answer questions and provide analysis, but you "
    L"cannot modify it in this mode.\n"
    L"Available tools:\n"
    L"- get_text: read the full document content\n"
    L"- get_text_range: read a specific range of the document\n"
    L"- get_selected_text: read the text the user currently has selected in the editor";

// The quoted error repeats the text from `check_edit_allowed` without its "error: " prefix, and
// the model needs to recognise it, so both must be changed together. Asking the user to send again
// works because `send_message` clears `user_editing` at the start of each user message.
const std::wstring text_document_edit_instructions =
    L"You are a document editing assistant. You have tools to read and modify a text document. Use the "
    L"get_selected_text tool to access the text the user currently has selected in the editor \u2014 prefer it over "
    L"asking the user to repeat selection content.\n"
    L"When the user asks to rewrite, improve, fix, or otherwise change any content, always apply the change directly "
    L"using the tools \u2014 do not output the replacement text in your response. If the user wants a suggestion "
    L"without modifying the document, they will say so explicitly (e.g. \"suggest\", \"show me how\", \"what would "
    L"you change\").\n"
    L"When making changes:\n"
    L"- Read the document or relevant range first before making any edits\n"
    L"- Use insert_text to add new content, delete_text to remove content, replace_text to change existing content\n"
    L"- When using replace_text, pass only the exact text being changed \u2014 do not include surrounding context in "
    L"the replacement\n"
    L"\n"
    L"If insert_text, replace_text, or delete_text returns an error:\n"
    L"- Do not output the replacement text in your response\n"
    L"- Report the error to the user\n"
    L"If the error is \"cannot modify document, user is currently editing\":\n"
    L"- Ask the user to re-send their request after they finish editing\n"
    L"- Document editing tools are fully available again at the start of each new user message";

} // namespace penwise::text
