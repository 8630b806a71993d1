/*
 * Derives the JSON schema of a tool from its run-time declaration. The tool level walks the
 * parameters by index, each parameter takes the schema of its type and adds its description, and
 * the type level recurses through object members and array elements until it reaches a scalar.
 * Since the JSON keeps insertion order, the order of assignments here is the order of keys in the
 * output.
 */
#include "penwise/ai/openai/schema.hpp"

#include "penwise/ai/tools.hpp"
#include "penwise/core/utf8.hpp"

namespace penwise::ai::openai {

using json = nlohmann::ordered_json;

json generate_tool_schema(const tools::abstract_tool_def& tool)
{
    json schema = json::object();
    schema["type"] = "function";
    schema["name"] = tool.get_name();
    schema["description"] = to_utf8(tool.get_description());
    // A tool without parameters gets no "parameters" key at all, not an empty object.
    if (tool.get_parameter_count() == 0) {
        return schema;
    }
    json properties = json::object();
    json required = json::array();
    for (unsigned i = 0; i < tool.get_parameter_count(); ++i) {
        // The index stays below the count, so the pointer is not null under the contract of
        // get_parameter_at.
        const tools::abstract_parameter* parameter = tool.get_parameter_at(i);
        const std::string key = to_utf8(parameter->get_name());
        properties[key] = generate_parameter(*parameter);
        // Names are expected to be distinct: a repeated one would overwrite its property but be
        // listed twice here.
        required.push_back(key);
    }
    json parameters = json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = std::move(required);
    schema["parameters"] = std::move(parameters);
    return schema;
}

json generate_parameter(const tools::abstract_parameter& parameter)
{
    json schema = generate_type(parameter.get_type());
    if (!parameter.get_description().empty()) {
        // If the type's schema is null, this assignment turns it into an object holding only the
        // description.
        schema["description"] = to_utf8(parameter.get_description());
    }
    return schema;
}

json generate_type(const tools::abstract_type& type)
{
    // The dynamic class is the kind, and the cast also matches derived classes, so every
    // object<...> instantiation lands here.
    if (const auto* object = dynamic_cast<const tools::abstract_object*>(&type)) {
        json properties = json::object();
        json required = json::array();
        for (unsigned i = 0; i < object->get_member_count(); ++i) {
            const tools::abstract_member* member = object->get_member_at(i);
            const std::string name = member->get_name();
            json member_schema = generate_type(member->get_type());
            if (!member->get_description().empty()) {
                // Added by the member's owner because generate_type sees only the type, which
                // carries no description.
                member_schema["description"] = to_utf8(member->get_description());
            }
            properties[name] = std::move(member_schema);
            required.push_back(name);
        }
        json schema = json::object();
        schema["type"] = "object";
        schema["properties"] = std::move(properties);
        schema["required"] = std::move(required);
        return schema;
    }
    if (const auto* array = dynamic_cast<const tools::abstract_array*>(&type)) {
        json schema = json::object();
        schema["type"] = "array";
        // Nesting follows the declaration: an array of integers gives
        // {"type":"array","items":{"type":"integer"}}.
        schema["items"] = generate_type(array->get_element_type());
        return schema;
    }
    if (dynamic_cast<const tools::string*>(&type) != nullptr) {
        // The inner braces form a key and value pair, so this is the object {"type":"string"}, not
        // an array.
        return json{{"type", "string"}};
    }
    if (dynamic_cast<const tools::integer*>(&type) != nullptr) {
        return json{{"type", "integer"}};
    }
    if (dynamic_cast<const tools::number*>(&type) != nullptr) {
        return json{{"type", "number"}};
    }
    if (dynamic_cast<const tools::boolean*>(&type) != nullptr) {
        return json{{"type", "boolean"}};
    }
    return nullptr;
}

} // namespace penwise::ai::openai
