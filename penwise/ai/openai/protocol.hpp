#pragma once

// Records of the OpenAI Conversations and Responses exchanges and their JSON
// forms. Wide fields are converted at the JSON border; narrow fields hold UTF-8
// exactly as sent or received. Object keys keep their insertion order.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace penwise::ai::openai {

using json = nlohmann::ordered_json;

/// The body of the conversation creation request.
inline constexpr const char* create_conversation_body = "{}";

// Request side.

struct input_message {
    std::string role;
    std::wstring content;
};

struct function_call_output {
    std::string call_id;
    std::wstring output;
};

using input_item = std::variant<input_message, function_call_output>;

struct tool_parameter {
    std::string type;
    std::wstring description;
};

struct tool_function {
    std::wstring name;
    std::wstring description;
    std::map<std::string, tool_parameter> properties;
    std::vector<std::string> required;
};

struct builtin_tool {
    std::string type;
};

using tool_item = std::variant<tool_function, builtin_tool>;

struct request {
    std::wstring model;
    std::vector<input_item> input;
    std::vector<tool_item> tools;
    std::string conversation;
    std::wstring instructions;
};

// Reply side.

struct output_text {
    std::wstring text;
};

struct output_message {
    std::string role;
    std::vector<output_text> content;
};

struct function_call {
    std::string call_id;
    std::wstring name;
    std::wstring arguments;
};

using output_item = std::variant<output_message, function_call>;

struct response {
    std::vector<output_item> output;
};

// Each to_json replaces the whole value; each from_json appends to the lists of
// the record it is given. Failures are thrown (the JSON library's exceptions,
// or std::range_error of a text conversion).

void to_json(json& j, const input_message& item);
void to_json(json& j, const function_call_output& item);
void to_json(json& j, const input_item& item);
void to_json(json& j, const tool_parameter& parameter);
void to_json(json& j, const tool_function& function);
void to_json(json& j, const builtin_tool& tool);
void to_json(json& j, const tool_item& item);
void to_json(json& j, const request& body);

void from_json(const json& j, output_text& part);
void from_json(const json& j, output_message& message);
void from_json(const json& j, function_call& call);
void from_json(const json& j, response& reply);

/// The text form of a body: four-space indentation, raw UTF-8, no final line break.
std::string serialize(const json& body);

} // namespace penwise::ai::openai
