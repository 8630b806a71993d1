#pragma once

#include <memory>
#include <string>
#include <vector>

namespace penwise::text {

/// Root of the chat log entries; readers tell the kinds apart by dynamic type.
class log_message {
public:
    log_message() = default;
    log_message(const log_message&) = delete;
    log_message& operator=(const log_message&) = delete;
    virtual ~log_message();
};

/// A message the user sent.
class user_message : public log_message {
public:
    explicit user_message(std::wstring message);
    const std::wstring text;
};

/// Base of the entries produced by the assistant.
class agent_message : public log_message {
public:
    ~agent_message() override;
};

/// An answer of the assistant.
class agent_response : public agent_message {
public:
    explicit agent_response(std::wstring message);
    const std::wstring text;
};

class agent_log {
public:
    agent_log() = default;
    agent_log(const agent_log&) = delete;
    agent_log& operator=(const agent_log&) = delete;
    virtual ~agent_log();

    /// Takes ownership of the entry and appends it.
    virtual void add(std::unique_ptr<log_message>&& message) = 0;
};

/// The entries in the order added.
class simple_log : public agent_log {
public:
    void add(std::unique_ptr<log_message>&& message) override;

    std::vector<std::unique_ptr<log_message>> messages;
};

} // namespace penwise::text
