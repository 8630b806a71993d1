#pragma once

namespace penwise {

/// Makes writes that fail end in an error instead of a signal: a write past
/// the file size limit (SIGXFSZ) fails with EFBIG, one to a pipe nobody reads
/// (SIGPIPE) with EPIPE, and the caller reports it. Called first in `main`.
void ignore_write_failure_signals();

} // namespace penwise
