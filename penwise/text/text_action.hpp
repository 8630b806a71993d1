#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/text/text_popup.hpp"

namespace penwise::text {

/// The popup of a running text action. Destroying it cancels the pending
/// request, so its completion never runs afterwards.
class text_action : public text_popup {
public:
    explicit text_action(const tmvc::range& r);
    ~text_action() override;

    /// Takes the request over; a request held before is cancelled and released first.
    void set_request(async::operation_handle handle);

    async::operation_handle request;
};

} // namespace penwise::text
