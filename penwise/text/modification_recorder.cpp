#include "penwise/text/modification_recorder.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace penwise::text {

namespace {

// Offset in `erased` (the characters of a range starting at `start`) of a
// position within that range; a line break moves to column 0 of the next line.
std::size_t offset_in(const std::wstring& erased, const tmvc::position& start, const tmvc::position& p)
{
    if (p.line == start.line) {
        return p.column - start.column;
    }
    std::size_t at = 0;
    for (std::size_t line = start.line; line < p.line; ++line) {
        at = erased.find(L'\n', at);
        if (at == std::wstring::npos) {
            throw std::out_of_range("modification_recorder: erased text shorter than its range");
        }
        ++at;
    }
    return at + p.column;
}

} // namespace

modification_recorder::modification::modification(const tmvc::range& r, std::wstring old_text)
    : range_(r), old_text_(std::move(old_text))
{
}

void modification_recorder::record_insert(const tmvc::range& r)
{
    bool taken = false;
    for (modification& m : records) {
        tmvc::range nr = m.new_range();
        if (r.start < nr.start) {
            nr = {tmvc::shift_after_insert(nr.start, r), tmvc::shift_after_insert(nr.end, r)};
        } else if (r.start <= nr.end) {
            nr.end = tmvc::shift_after_insert(nr.end, r);
            taken = true;
        } else {
            continue;
        }
        m.set_new_range(nr);
    }
    if (!taken) {
        records.emplace_back(r, std::wstring());
    }
}

void modification_recorder::record_erase(const tmvc::range& r, const std::wstring& erased)
{
    const tmvc::position& s = r.start;
    const tmvc::position& e = r.end;
    std::vector<modification> before;
    std::vector<modification> touching;
    std::vector<modification> after;
    for (modification& m : records) {
        const tmvc::range& nr = m.new_range();
        if (nr.end < s) {
            before.push_back(std::move(m));
        } else if (nr.start > e) {
            m.set_new_range({tmvc::shift_after_erase(nr.start, r), tmvc::shift_after_erase(nr.end, r)});
            after.push_back(std::move(m));
        } else {
            touching.push_back(std::move(m));
        }
    }

    std::vector<modification> result = std::move(before);
    if (touching.empty()) {
        result.emplace_back(tmvc::range{s, s}, erased);
    } else {
        std::stable_sort(touching.begin(), touching.end(), [](const modification& a, const modification& b) {
            return a.new_range().start < b.new_range().start;
        });
        const tmvc::position start = std::min(s, touching.front().new_range().start);
        const tmvc::position last_end = touching.back().new_range().end;
        const tmvc::position end = last_end <= s ? last_end : last_end <= e ? s : tmvc::shift_after_erase(last_end, r);

        std::wstring old_text;
        tmvc::position cursor = s;
        for (const modification& m : touching) {
            const tmvc::range& nr = m.new_range();
            if (cursor < nr.start) {
                const std::size_t from = offset_in(erased, s, cursor);
                old_text += erased.substr(from, offset_in(erased, s, nr.start) - from);
            }
            old_text += m.old_text();
            cursor = std::max(cursor, nr.end);
        }
        if (cursor < e) {
            old_text += erased.substr(offset_in(erased, s, cursor));
        }
        result.emplace_back(tmvc::range{start, end}, std::move(old_text));
    }
    std::move(after.begin(), after.end(), std::back_inserter(result));
    records = std::move(result);
}

void modification_recorder::record_replace(const tmvc::range& old_range, const std::wstring& old_text,
                                           const tmvc::range& new_range)
{
    record_erase(old_range, old_text);
    record_insert(new_range);
}

void modification_recorder::record_earlier(const tmvc::range& r, std::wstring old_text)
{
    std::vector<modification> kept;
    std::vector<modification> merged;
    for (modification& m : records) {
        const tmvc::range& nr = m.new_range();
        (nr.end >= r.start && nr.start <= r.end ? merged : kept).push_back(std::move(m));
    }
    merged.emplace_back(r, std::move(old_text));
    // Beside one another, so the old texts join in the order of the ranges: an
    // empty record at r's start comes before it, one at its end after it.
    std::stable_sort(merged.begin(), merged.end(), [](const modification& a, const modification& b) {
        return a.new_range().start != b.new_range().start ? a.new_range().start < b.new_range().start
                                                          : a.new_range().end < b.new_range().end;
    });
    std::wstring joined;
    tmvc::range span = merged.front().new_range();
    for (const modification& m : merged) {
        joined += m.old_text();
        span.end = std::max(span.end, m.new_range().end);
    }
    kept.emplace_back(span, std::move(joined));
    records = std::move(kept);
}

} // namespace penwise::text
