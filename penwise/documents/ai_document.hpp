#pragma once

#include "penwise/documents/document.hpp"
#include "penwise/net/cloud_client.hpp"

#include <vector>

namespace penwise::text {
class text_agent;
}

namespace penwise {

/// Kind: the document carries an assistant chat.
class ai_document : public virtual document {
public:
    ~ai_document() override;
    /// The document's assistant.
    virtual text::text_agent& chat() = 0;
    /// The chat history the document was opened with, or that came with its last assistant.
    [[nodiscard]] virtual const std::vector<net::cloud_client::chat_message>& messages() const = 0;
};

} // namespace penwise
