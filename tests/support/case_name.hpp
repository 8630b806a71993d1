#pragma once

#include <gtest/gtest.h>

#include <string>

namespace penwise::test {

/// Names a parameterised case after the `name` field of its row.
struct case_name {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P>& row) const
    {
        return std::string(row.param.name);
    }
};

} // namespace penwise::test
