#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace penwise::ai {

namespace tools {
class abstract_tool_def;
}

/// Arguments of a tool call and JSON of the OpenAI layer: insertion-ordered.
using json = nlohmann::ordered_json;

/// Completion of a tool: always a successful text (the answer, or a refusal).
using tool_callback = std::function<void(const async::async_result<std::wstring>&)>;

/// A tool the model may call: its declaration and its typed execution.
class abstract_tool {
public:
    virtual ~abstract_tool() = default;
    /// The declaration, owned by the tool.
    [[nodiscard]] virtual const tools::abstract_tool_def& definition() const = 0;
    /// The tool name as a new wide string.
    [[nodiscard]] virtual std::wstring name() const = 0;
    /// Runs the tool with the call's arguments and delivers its answer on a
    /// later turn of the event loop; dropping the handle drops the delivery.
    virtual async::operation_handle execute(const json& arguments, const tool_callback& callback) = 0;
};

/// The ordered, owned set of tools offered in one exchange.
class tool_group {
public:
    tool_group() = default;
    tool_group(const tool_group&) = delete;
    tool_group& operator=(const tool_group&) = delete;

    void add(std::unique_ptr<abstract_tool>&& tool);
    /// Takes ownership; the tool is deleted if appending fails.
    void add(abstract_tool* tool);

    /// First tool, in order of addition, whose name equals `name` exactly; null if none.
    [[nodiscard]] abstract_tool* find(const std::wstring& name) const;

    /// Each tool's declaration in order of addition; valid while the tools live.
    [[nodiscard]] std::vector<const tools::abstract_tool_def*> tool_defs() const;

private:
    std::vector<std::unique_ptr<abstract_tool>> tools;
};

} // namespace penwise::ai
