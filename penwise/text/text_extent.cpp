/*
 * Measures a text in UTF-16 units, either piece by piece while it is appended to a model or in one
 * walk over a finished model. The builder keeps the ended lines, breaks included, in `closed_` and
 * the still open last line as a bare count in `open_units_`. Both ways of appending feed this same
 * state, so pieces must come in text order and each once.
 */
#include "penwise/text/text_extent.hpp"

#include "tmvc/utf16_units.hpp"

#include <utility>

namespace penwise::text {

namespace {

std::function<void()>& walk_hook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void add_line(text_extent& extent, std::size_t units)
{
    ++extent.lines;
    extent.units += units;
    // Lines of 5, 9 and 7 units leave `longest` at 9 and `next_longest` at 7: the 9 pushes the 5
    // down, then the 7 replaces it. A second line of 9 would make both 9.
    if (units > extent.longest) {
        extent.next_longest = std::exchange(extent.longest, units);
    } else if (units > extent.next_longest) {
        extent.next_longest = units;
    }
}

void text_extent_builder::append(const text_model& model, const tmvc::range& appended)
{
    // Each line is an allocation of its own: those some lines ahead are asked for early.
    constexpr std::size_t ahead = 16;
    for (std::size_t l = appended.start.line; l <= appended.end.line; ++l) {
        if (l + ahead <= appended.end.line) {
            __builtin_prefetch(&model.line(l + ahead));
        }
        const auto& line = model.line(l);
        const std::size_t from = l == appended.start.line ? appended.start.column : 0;
        const auto units = static_cast<std::size_t>(tmvc::impl::utf16_length(line.data() + from, line.data() + line.size()));
        // The first line of the range carries on the open line, so its units are added; reaching a
        // later line means that a break came before it.
        if (l == appended.start.line) {
            open_units_ += units;
        } else {
            break_line();
            open_units_ = units;
        }
    }
}

void text_extent_builder::append_plain(std::wstring_view chars)
{
    // "ab\ncd" closes a line of 2 units and leaves 2 open; a '\n' at the very end leaves an open
    // line of 0 units, which `extent` still counts.
    for (std::size_t at = 0;;) {
        const std::size_t end = chars.find(L'\n', at);
        if (end == std::wstring_view::npos) {
            open_units_ += chars.size() - at;
            return;
        }
        open_units_ += end - at;
        break_line();
        open_units_ = 0;
        at = end + 1;
    }
}

void text_extent_builder::break_line()
{
    add_line(closed_, open_units_);
    ++closed_.units; // the break
}

text_extent text_extent_builder::extent() const
{
    // Works on a copy, so the last line stays open and appending can go on.
    text_extent whole = closed_;
    add_line(whole, open_units_);
    return whole;
}

text_extent text_extent_of(const text_model& model)
{
    if (const std::function<void()>& hook = walk_hook()) {
        hook();
    }
    text_extent_builder builder;
    builder.append(model, {{}, model.end_position()});
    return builder.extent();
}

void set_extent_walk_hook(std::function<void()> hook) { walk_hook() = std::move(hook); }

} // namespace penwise::text
