#pragma once

#include <nlohmann/json.hpp>

namespace penwise::ai::tools {
class abstract_tool_def;
class abstract_parameter;
class abstract_type;
} // namespace penwise::ai::tools

namespace penwise::ai::openai {

/// The function tool entry announcing one tool: "type", "name", "description"
/// and, when it has parameters, "parameters" (every parameter required).
nlohmann::ordered_json generate_tool_schema(const tools::abstract_tool_def& tool);

/// The schema of one parameter: its type's schema with "description" last when not empty.
nlohmann::ordered_json generate_parameter(const tools::abstract_parameter& parameter);

/// The schema of one type; null for a kind other than the six known ones.
nlohmann::ordered_json generate_type(const tools::abstract_type& type);

} // namespace penwise::ai::openai
