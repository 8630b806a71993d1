// The process's resident memory, for the benchmarks that report memory growth.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

/// Kilobytes of the process's resident set: now ("VmRSS") or at its peak ("VmHWM").
inline long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

/// Starts a new peak ("VmHWM") from the current resident set.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace bench
