#pragma once

#include "penwise/text/simple_log.hpp"

#include <boost/signals2/signal.hpp>

namespace penwise::text {

/// A chat log that announces each addition: during `before_add` the entry is
/// not yet in `messages`; during `after_add` it is the last element.
class interactive_log : public simple_log {
public:
    boost::signals2::signal<void(const log_message*)> before_add;
    boost::signals2::signal<void(const log_message*)> after_add;

    void add(std::unique_ptr<log_message>&& message) override;
};

} // namespace penwise::text
