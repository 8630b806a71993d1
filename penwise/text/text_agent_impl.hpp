#pragma once

#include "penwise/ai/agent.hpp"

#include <cstdint>
#include <string>

namespace penwise::text {

/// How far the assistant may touch its document.
enum class doc_access_mode : std::int32_t {
    /// No tools and no instructions; every document tool refuses.
    none = 0,
    /// The reading tools and the read instructions.
    read = 1,
    /// All document tools and the edit instructions.
    write = 2,
};

/// A back end that also runs one-shot text actions and takes the access mode.
class text_agent_impl : public ai::agent_impl {
public:
    /// Runs `instruction` on `text` and calls `callback` once with the
    /// replacement text or an error, unless the handle is dropped first.
    virtual async::operation_handle text_action(const std::wstring& instruction, const std::wstring& text,
                                                const ai::message_callback& callback) = 0;

    /// The access mode for the following requests; the default ignores it.
    virtual void set_access_mode(doc_access_mode mode);
};

} // namespace penwise::text
