#include "penwise/text/text_popup.hpp"

namespace penwise::text {

namespace {

tmvc::position shift_after_insert(const tmvc::position& p, const tmvc::range& r)
{
    const std::size_t dl = r.end.line - r.start.line;
    return p.line == r.start.line ? tmvc::position{p.line + dl, p.column - r.start.column + r.end.column}
                                  : tmvc::position{p.line + dl, p.column};
}

tmvc::position map_over_erase(const tmvc::position& p, const tmvc::range& r)
{
    const tmvc::position& s = r.start;
    const tmvc::position& e = r.end;
    if (p > e) {
        return p.line == e.line ? tmvc::position{s.line, p.column - e.column + s.column}
                                : tmvc::position{p.line - (e.line - s.line), p.column};
    }
    return p > s ? s : p;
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
    if (range.empty()) {
        if (r.start <= range.start) {
            range.start = range.end = shift_after_insert(range.start, r);
        }
        return;
    }
    if (r.start < range.end) {
        range.end = shift_after_insert(range.end, r);
    }
    if (r.start <= range.start) {
        range.start = shift_after_insert(range.start, r);
    }
}

void text_popup::move_start_pos_after_erase(const tmvc::range& r)
{
    range.start = map_over_erase(range.start, r);
    range.end = map_over_erase(range.end, r);
}

} // namespace penwise::text
