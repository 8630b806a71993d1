/*
 * Keeps tools in order of addition and looks them up by a linear scan, so of two equal names the
 * earlier wins.
 */
#include "penwise/ai/tool_group.hpp"

namespace penwise::ai {

void tool_group::add(std::unique_ptr<abstract_tool>&& tool) { tools.push_back(std::move(tool)); }

void tool_group::add(abstract_tool* tool)
{
    // Owned before the vector may grow, so a throwing push_back still frees the tool.
    std::unique_ptr<abstract_tool> owned(tool);
    tools.push_back(std::move(owned));
}

abstract_tool* tool_group::find(const std::wstring& name) const
{
    for (const auto& tool : tools) {
        if (tool->name() == name) {
            return tool.get();
        }
    }
    return nullptr;
}

std::vector<const tools::abstract_tool_def*> tool_group::tool_defs() const
{
    std::vector<const tools::abstract_tool_def*> defs;
    defs.reserve(tools.size());
    for (const auto& tool : tools) {
        // Points into the heap-allocated tool, so later additions do not invalidate it.
        defs.push_back(&tool->definition());
    }
    return defs;
}

} // namespace penwise::ai
