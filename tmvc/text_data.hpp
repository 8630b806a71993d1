#pragma once

#include "tmvc/position.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace tmvc {

/// Memory apart from the heap that a text storage may keep its lines in (one
/// whose lines are to go back to the system whole). Blocks are aligned to 8
/// bytes. Used by one thread at a time, as the storage is.
class line_memory {
public:
    virtual ~line_memory() = default;
    /// A block of `bytes`; throws std::bad_alloc where there is no room.
    virtual void* allocate(std::size_t bytes) = 0;
    /// Takes back a block of `bytes` that `allocate` handed out.
    virtual void deallocate(void* block, std::size_t bytes) noexcept = 0;
    /// Whether `block` is one that this memory handed out.
    [[nodiscard]] virtual bool holds(const void* block) const noexcept = 0;
};

namespace impl {

/// The line memory that lines made on this thread now come from; null: the heap.
inline line_memory*& current_line_memory()
{
    thread_local line_memory* current = nullptr;
    return current;
}

/// Makes `memory` (null: the heap) the one that lines come from on this
/// thread while it lives; the one before comes back after it.
class line_memory_scope {
public:
    explicit line_memory_scope(line_memory* memory) : before_(current_line_memory()) { current_line_memory() = memory; }
    ~line_memory_scope() { current_line_memory() = before_; }
    line_memory_scope(const line_memory_scope&) = delete;
    line_memory_scope& operator=(const line_memory_scope&) = delete;

private:
    line_memory* before_;
};

} // namespace impl

/// The allocator of lines: from the line
/// memory of the storage at work on this thread (`impl::line_memory_scope`),
/// the heap where there is none. A block goes back to the memory that holds
/// it. It holds no state: a line costs what it costs in the heap.
template <class T>
class line_allocator {
public:
    using value_type = T;

    line_allocator() = default;
    template <class U>
    line_allocator(const line_allocator<U>& /*other*/) noexcept
    {
    }

    [[nodiscard]] T* allocate(std::size_t n)
    {
        line_memory* memory = impl::current_line_memory();
        if (alignof(T) > 8 || memory == nullptr) {
            return std::allocator<T>().allocate(n);
        }
        return static_cast<T*>(memory->allocate(n * sizeof(T)));
    }

    void deallocate(T* block, std::size_t n) noexcept
    {
        line_memory* memory = impl::current_line_memory();
        if (alignof(T) <= 8 && memory != nullptr && memory->holds(block)) {
            memory->deallocate(block, n * sizeof(T));
        } else {
            std::allocator<T>().deallocate(block, n);
        }
    }

    template <class U>
    friend bool operator==(const line_allocator& /*a*/, const line_allocator<U>& /*b*/) noexcept
    {
        return true;
    }
};

/// One stored line: its characters without any line-break character.
template <class C>
using line_buffer = std::vector<C, line_allocator<C>>;

template <class C>
using shared_line = std::shared_ptr<line_buffer<C>>;

namespace impl {

/// A new empty line, from the line memory at work (`line_memory_scope`).
template <class C>
shared_line<C> new_line()
{
    return std::allocate_shared<line_buffer<C>>(line_allocator<line_buffer<C>>());
}

template <class C>
constexpr bool is_line_break(C ch)
{
    return ch == C('\n') || static_cast<char32_t>(ch) == U'\u2029';
}

/// Splits characters into lines: L'\n' and U+2029 end a line, L'\r' is dropped
/// wherever it occurs. The result has one more line than there were breaks, and
/// each line is allocated with exactly its length.
template <class C>
std::vector<shared_line<C>> split_chars_to_lines(std::span<const C> chars)
{
    std::vector<shared_line<C>> lines;
    const C* p = chars.data();
    const C* const stop = p + chars.size();
    for (;;) {
        const C* end = p;
        bool has_cr = false;
        while (end != stop && !is_line_break(*end)) {
            has_cr |= (*end == C('\r'));
            ++end;
        }
        shared_line<C> line = new_line<C>();
        if (has_cr) {
            line->reserve(static_cast<std::size_t>(end - p) - static_cast<std::size_t>(std::count(p, end, C('\r'))));
            std::copy_if(p, end, std::back_inserter(*line), [](C ch) { return ch != C('\r'); });
        } else {
            line->assign(p, end);
        }
        lines.push_back(std::move(line));
        if (end == stop) {
            break;
        }
        p = end + 1;
    }
    return lines;
}

} // namespace impl

/// Line storage: always at least one line; a new storage holds one empty line.
/// Line breaks are not stored: n lines have n - 1 breaks between them.
/// The storage checks no positions except in `char_at`; callers pass valid
/// positions and normalised ranges.
template <class C>
class basic_simple_text_data {
public:
    using char_type = C;

    /// Keeps its lines in `memory` where given (which it owns from then on and
    /// destroys after the lines), else in the heap. The list of them is one
    /// block in the heap.
    explicit basic_simple_text_data(std::unique_ptr<line_memory> memory = nullptr) : own_memory(std::move(memory))
    {
        const impl::line_memory_scope scope(own_memory.get());
        lines.push_back(impl::new_line<C>());
    }
    ~basic_simple_text_data()
    {
        const impl::line_memory_scope scope(own_memory.get());
        list_type().swap(lines);
    }
    basic_simple_text_data(const basic_simple_text_data&) = delete;
    basic_simple_text_data& operator=(const basic_simple_text_data&) = delete;

    /// The storage keeps its lines in memory of its own.
    [[nodiscard]] bool has_own_memory() const { return own_memory != nullptr; }

    [[nodiscard]] std::size_t line_count() const { return lines.size(); }
    [[nodiscard]] const line_buffer<C>& line(std::size_t index) const { return *lines[index]; }
    [[nodiscard]] std::size_t line_length(std::size_t index) const { return lines[index]->size(); }

    /// The position after the last character.
    [[nodiscard]] position end_position() const { return {lines.size() - 1, lines.back()->size()}; }

    /// The character at `pos`; throws std::out_of_range at or past the line end.
    [[nodiscard]] C char_at(const position& pos) const { return lines.at(pos.line)->at(pos.column); }

    /// Inserts `chars` at `pos` and returns the range they occupy afterwards.
    /// `before` is called with that range before any line changes; for empty
    /// input nothing happens and `before` is not called.
    template <class Before>
    range insert(const position& pos, std::span<const C> chars, Before&& before)
    {
        if (chars.empty()) {
            return {pos, pos};
        }
        line_buffer<C>& first = *lines[pos.line];
        if (std::none_of(chars.begin(), chars.end(), [](C ch) { return is_special(ch); })) {
            // One piece: the characters go straight into the line.
            const range result{pos, {pos.line, pos.column + chars.size()}};
            before(result);
            const impl::line_memory_scope scope(own_memory.get());
            first.insert(first.begin() + static_cast<std::ptrdiff_t>(pos.column), chars.begin(), chars.end());
            return result;
        }
        // The lines are made, changed and freed in the storage's memory;
        // `before` runs outside it, so that nothing it makes comes from there.
        std::vector<shared_line<C>> pieces;
        const pieces_freeing free_pieces{pieces, own_memory.get()};
        {
            const impl::line_memory_scope scope(own_memory.get());
            pieces = impl::split_chars_to_lines(chars);
        }
        const std::size_t k = pieces.size();
        const std::size_t last_length = pieces.back()->size();
        const range result{pos, {pos.line + k - 1, k == 1 ? pos.column + last_length : last_length}};
        before(result);
        const impl::line_memory_scope scope(own_memory.get());
        if (k == 1) {
            first.insert(first.begin() + static_cast<std::ptrdiff_t>(pos.column), pieces[0]->begin(),
                         pieces[0]->end());
            return result;
        }
        reserve_lines(lines.size() + k - 1);
        const auto cut = first.begin() + static_cast<std::ptrdiff_t>(pos.column);
        line_buffer<C>& last = *pieces.back();
        // The tail of the line moves behind the last piece.
        last.insert(last.end(), cut, first.end());
        first.erase(cut, first.end());
        first.insert(first.end(), pieces[0]->begin(), pieces[0]->end());
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos.line + 1), std::make_move_iterator(pieces.begin() + 1),
                     std::make_move_iterator(pieces.end()));
        return result;
    }

    /// Removes the characters of a normalised range, line breaks included.
    void erase(const range& r)
    {
        if (r.empty()) {
            return;
        }
        const impl::line_memory_scope scope(own_memory.get());
        line_buffer<C>& first = *lines[r.start.line];
        if (r.start.line == r.end.line) {
            first.erase(first.begin() + static_cast<std::ptrdiff_t>(r.start.column),
                        first.begin() + static_cast<std::ptrdiff_t>(r.end.column));
            return;
        }
        const line_buffer<C>& last = *lines[r.end.line];
        first.erase(first.begin() + static_cast<std::ptrdiff_t>(r.start.column), first.end());
        first.insert(first.end(), last.begin() + static_cast<std::ptrdiff_t>(r.end.column), last.end());
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(r.start.line + 1),
                    lines.begin() + static_cast<std::ptrdiff_t>(r.end.line + 1));
    }

    /// Swaps the character at `pos` (which must exist) for `ch`.
    void replace_char(const position& pos, C ch) { (*lines[pos.line])[pos.column] = ch; }

private:
    static constexpr bool is_special(C ch) { return impl::is_line_break(ch) || ch == C('\r'); }

    /// Frees the pieces of an insertion that are left, in the storage's memory, however it ends.
    struct pieces_freeing {
        std::vector<shared_line<C>>& pieces;
        line_memory* memory;
        ~pieces_freeing()
        {
            const impl::line_memory_scope scope(memory);
            pieces.clear();
        }
    };

    // Grows the line vector geometrically, with headroom after a large load, so
    // that the line breaks typed afterwards do not reallocate it.
    void reserve_lines(std::size_t wanted)
    {
        if (wanted > lines.capacity()) {
            lines.reserve(std::max(wanted + wanted / 4, lines.capacity() * 2));
        }
    }

    // With the standard allocator: a line break typed at the top of a long
    // text moves the list faster than with the line allocator.
    using list_type = std::vector<shared_line<C>>;

    std::unique_ptr<line_memory> own_memory; ///< before the lines: it outlives them
    list_type lines;
};

} // namespace tmvc
