/*
 * Builds the JSON body of a request from its records and fills reply records from received JSON.
 * The request side works top down: the body's overload converts each input item and tool, and the
 * variant overloads pick the conversion for the alternative held. The reply side reads the "type"
 * of each entry to choose the record to fill, and appends in received order. Calls share no state.
 */
#include "penwise/ai/openai/protocol.hpp"

#include "penwise/core/utf8.hpp"

namespace penwise::ai::openai {

void to_json(json& j, const input_message& item)
{
    j = json::object();
    j["type"] = "message";
    j["role"] = item.role;
    j["content"] = to_utf8(item.content);
}

void to_json(json& j, const function_call_output& item)
{
    j = json::object();
    j["type"] = "function_call_output";
    j["call_id"] = item.call_id;
    j["output"] = to_utf8(item.output);
}

void to_json(json& j, const input_item& item)
{
    // The generic lambda is instantiated per alternative, so overload resolution picks the
    // matching to_json; a new alternative without its own overload must not be added.
    std::visit([&j](const auto& alternative) { to_json(j, alternative); }, item);
}

void to_json(json& j, const tool_parameter& parameter)
{
    j = json::object();
    j["type"] = parameter.type;
    j["description"] = to_utf8(parameter.description);
}

void to_json(json& j, const tool_function& function)
{
    j = json::object();
    j["name"] = to_utf8(function.name);
    j["description"] = to_utf8(function.description);
    json properties = json::object();
    for (const auto& [name, parameter] : function.properties) {
        // Indexing creates a null entry under the name, which to_json then replaces with an
        // object. The map yields names sorted, so "b" declared before "a" still comes out after
        // it.
        to_json(properties[name], parameter);
    }
    json parameters = json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // The list keeps its own order, unlike the sorted properties: {"b", "a"} is written as
    // ["b","a"].
    parameters["required"] = function.required;
    j["parameters"] = std::move(parameters);
}

void to_json(json& j, const builtin_tool& tool)
{
    j = json::object();
    j["type"] = tool.type;
}

void to_json(json& j, const tool_item& item)
{
    if (const auto* function = std::get_if<tool_function>(&item)) {
        json inner;
        to_json(inner, *function);
        j = json::object();
        j["type"] = "function";
        j["function"] = std::move(inner);
    } else {
        to_json(j, std::get<builtin_tool>(item));
    }
}

void to_json(json& j, const request& body)
{
    j = json::object();
    j["model"] = to_utf8(body.model);
    json input = json::array();
    for (const auto& item : body.input) {
        json converted;
        to_json(converted, item);
        input.push_back(std::move(converted));
    }
    j["input"] = std::move(input);
    // An empty list, conversation or instructions text counts as not set, so its key is left out
    // instead of being sent empty.
    if (!body.tools.empty()) {
        json tools = json::array();
        for (const auto& item : body.tools) {
            json converted;
            to_json(converted, item);
            tools.push_back(std::move(converted));
        }
        j["tools"] = std::move(tools);
    }
    if (!body.conversation.empty()) {
        j["conversation"] = body.conversation;
    }
    if (!body.instructions.empty()) {
        j["instructions"] = to_utf8(body.instructions);
    }
}

void from_json(const json& j, output_text& part) { part.text = from_utf8(j.at("text").get<std::string>()); }

void from_json(const json& j, output_message& message)
{
    message.role = j.at("role").get<std::string>();
    for (const auto& part : j.at("content")) {
        // Parts of another type, or without one, are skipped. The default covers only an absent
        // key; a "type" that is not a string throws.
        if (part.value("type", std::string()) == "output_text") {
            output_text text;
            from_json(part, text);
            message.content.push_back(std::move(text));
        }
    }
}

void from_json(const json& j, function_call& call)
{
    call.call_id = j.at("call_id").get<std::string>();
    call.name = from_utf8(j.at("name").get<std::string>());
    // The arguments arrive as JSON inside a string and stay text here, so malformed argument JSON
    // is not noticed at this point.
    call.arguments = from_utf8(j.at("arguments").get<std::string>());
}

void from_json(const json& j, response& reply)
{
    for (const auto& item : j.at("output")) {
        // Entries of other types are dropped without error, so the result can hold fewer items
        // than "output", or none.
        const std::string type = item.value("type", std::string());
        if (type == "message") {
            output_message message;
            from_json(item, message);
            reply.output.emplace_back(std::move(message));
        } else if (type == "function_call") {
            function_call call;
            from_json(item, call);
            reply.output.emplace_back(std::move(call));
        }
    }
}

// With its default error handling, dump throws if a string holds invalid UTF-8, which matters for
// the narrow fields copied in unconverted.
std::string serialize(const json& body) { return body.dump(4); }

} // namespace penwise::ai::openai
