#pragma once

#include <functional>

namespace penwise::test {

/// Processes Qt events until `condition` holds or `timeout_ms` has passed; no fixed sleeps.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

/// Delivers the events posted so far, deferred deletions included.
void process_pending_events();

} // namespace penwise::test
