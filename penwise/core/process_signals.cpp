/*
 * Sets both signals to be ignored for the whole process, all threads included; programs started
 * through exec inherit this.
 */
#include "penwise/core/process_signals.hpp"

#include <csignal>
#include <initializer_list>

namespace penwise {

void ignore_write_failure_signals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGXFSZ, SIGPIPE}) {
        sigaction(signal, &ignore, nullptr);
    }
}

} // namespace penwise
