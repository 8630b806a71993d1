#pragma once

#include "tmvc/position.hpp"

namespace penwise::text {

/// A marked range of a text document, shown by the editor view. Owned by the
/// document, which keeps `range` in step with edits.
class text_popup {
public:
    explicit text_popup(const tmvc::range& r);
    text_popup(const text_popup&) = delete;
    text_popup& operator=(const text_popup&) = delete;
    virtual ~text_popup();

    /// True when the popup and `r` share a position strictly inside both:
    /// ranges that only touch do not intersect.
    [[nodiscard]] bool intersects(const tmvc::range& r) const;

    /// Moves the ends over an insertion of `r`: an insertion at the start moves
    /// the popup, one strictly inside widens it, one at or after its end leaves it.
    void move_start_pos_after_insert(const tmvc::range& r);

    /// Moves each end over an erasure of `r`: ends after it move back, ends
    /// inside it go to its start.
    void move_start_pos_after_erase(const tmvc::range& r);

    tmvc::range range;
};

} // namespace penwise::text
