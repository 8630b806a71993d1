/*
 * Keeps both ends of a popup in step with edits of the text, mapping each end through the position
 * shifts of tmvc.
 */
#include "penwise/text/text_popup.hpp"

namespace penwise::text {

namespace {

// For an erasure of columns 3 to 7 on one line, 2 stays, while 5 and 7 both go to 3; only
// positions past 7 are shifted.
tmvc::position map_over_erase(const tmvc::position& p, const tmvc::range& r)
{
    if (p > r.end) {
        return tmvc::shift_after_erase(p, r);
    }
    return p > r.start ? r.start : p;
}

} // namespace

text_popup::text_popup(const tmvc::range& r) : range(r) {}

text_popup::~text_popup() = default;

bool text_popup::intersects(const tmvc::range& r) const
{
    return range.end > r.start && range.start < r.end;
}

void text_popup::move_start_pos_after_insert(const tmvc::range& r)
{
    // An empty popup has one position for both ends, so they move together and text inserted there
    // never widens it.
    if (range.empty()) {
        if (r.start <= range.start) {
            range.start = range.end = tmvc::shift_after_insert(range.start, r);
        }
        return;
    }
    if (r.start < range.end) {
        range.end = tmvc::shift_after_insert(range.end, r);
    }
    if (r.start <= range.start) {
        range.start = tmvc::shift_after_insert(range.start, r);
    }
}

void text_popup::move_start_pos_after_erase(const tmvc::range& r)
{
    range.start = map_over_erase(range.start, r);
    range.end = map_over_erase(range.end, r);
}

} // namespace penwise::text
