#pragma once

#include "penwise/text/text_extent.hpp"

namespace penwise::test {

/// Counts the walks over a text's lines for its extent while it lives.
struct extent_walks {
    int walks = 0;
    extent_walks() { text::set_extent_walk_hook([this] { ++walks; }); }
    ~extent_walks() { text::set_extent_walk_hook({}); }
    extent_walks(const extent_walks&) = delete;
    extent_walks& operator=(const extent_walks&) = delete;
};

} // namespace penwise::test
