#pragma once

#include <cstdint>

#include <sys/resource.h>

namespace penwise::test {

/// Lowers the process's soft address-space limit on request; puts it back at the latest when it goes.
class address_space_limit {
public:
    address_space_limit() { getrlimit(RLIMIT_AS, &saved_); }
    ~address_space_limit() { restore(); }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;

    bool lower_to(std::uint64_t bytes)
    {
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(bytes);
        lowered_ = setrlimit(RLIMIT_AS, &lowered) == 0;
        return lowered_;
    }
    void restore()
    {
        if (lowered_) {
            setrlimit(RLIMIT_AS, &saved_);
            lowered_ = false;
        }
    }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

} // namespace penwise::test
