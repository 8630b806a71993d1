#pragma once

#include "tmvc/position.hpp"
#include "tmvc/text_data.hpp"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tmvc {

/// Change notifications of a text model. Every edit emits exactly one of three
/// sequences: before_insert, after_insert, after_insert_late; before_erase,
/// after_erase, after_erase_late; before_replace, after_replace. The first-stage
/// signals (after_insert, after_erase, after_replace) run while the selection is
/// still where it was; the late signals belong to the selection model.
struct text_model_signals {
    using signal_type = boost::signals2::signal<void(const range&)>;

    signal_type before_insert;
    signal_type after_insert;
    signal_type after_insert_late;
    signal_type before_erase;
    /// The range in coordinates of the text before the erase.
    signal_type after_erase;
    signal_type after_erase_late;
    signal_type before_replace;
    signal_type after_replace;
};

/// The text of one document with its change signals. Validates nothing:
/// callers pass valid positions and normalised ranges.
template <class C>
class basic_simple_text_model : public text_model_signals {
public:
    using char_type = C;
    using data_type = basic_simple_text_data<C>;

    basic_simple_text_model() = default;
    /// A model whose storage keeps its lines in `memory` (see `basic_simple_text_data`).
    explicit basic_simple_text_model(std::unique_ptr<line_memory> memory) : text(std::move(memory)) {}
    basic_simple_text_model(const basic_simple_text_model&) = delete;
    basic_simple_text_model& operator=(const basic_simple_text_model&) = delete;

    [[nodiscard]] const data_type& data() const { return text; }
    /// The lines are kept in memory of their own.
    [[nodiscard]] bool has_own_memory() const { return text.has_own_memory(); }
    [[nodiscard]] std::size_t line_count() const { return text.line_count(); }
    [[nodiscard]] const line_buffer<C>& line(std::size_t index) const { return text.line(index); }
    [[nodiscard]] std::size_t line_length(std::size_t index) const { return text.line_length(index); }
    [[nodiscard]] position end_position() const { return text.end_position(); }
    [[nodiscard]] C char_at(const position& pos) const { return text.char_at(pos); }

    /// Inserts characters at a valid position (L'\r' dropped; L'\n' and U+2029
    /// break lines) and returns the range they now occupy. Empty input emits nothing.
    range insert(const position& pos, std::span<const C> chars)
    {
        if (chars.empty()) {
            return {pos, pos};
        }
        const range r = text.insert(pos, chars, [this](const range& at) { before_insert(at); });
        after_insert(r);
        after_insert_late(r);
        return r;
    }

    /// Removes a normalised range of valid positions; an empty range emits nothing.
    void erase(const range& r)
    {
        if (r.empty()) {
            return;
        }
        before_erase(r);
        text.erase(r);
        after_erase(r);
        after_erase_late(r);
    }

    /// Replaces the existing character at `pos` in place (overwrite typing).
    void replace_char(const position& pos, C ch)
    {
        const range r{pos, {pos.line, pos.column + 1}};
        before_replace(r);
        text.replace_char(pos, ch);
        after_replace(r);
    }

private:
    data_type text;
};

/// Erases the whole text; does nothing on the empty text.
template <class Model>
void clear(Model& model)
{
    const position end = model.end_position();
    if (end != position{}) {
        model.erase({{}, end});
    }
}

/// The position `n` characters after `p`, a line break counting as one.
/// `n` must not carry past the end of the text.
template <class Model>
position advance_pos(const Model& model, position p, std::size_t n)
{
    if (n == 0) {
        return p;
    }
    std::size_t t = p.column + n;
    std::size_t line = p.line;
    while (t > model.line_length(line)) {
        t -= model.line_length(line) + 1;
        ++line;
    }
    return {line, t};
}

namespace impl {

/// Number of characters in a normalised range, each line break counting one.
template <class Model>
std::size_t count_characters(const Model& model, const range& r)
{
    if (r.start.line == r.end.line) {
        return r.end.column - r.start.column;
    }
    std::size_t n = model.line_length(r.start.line) - r.start.column + 1;
    for (std::size_t l = r.start.line + 1; l < r.end.line; ++l) {
        n += model.line_length(l) + 1;
    }
    return n + r.end.column;
}

/// Writes the characters of a normalised range to `out`, line breaks as '\n'.
template <class Model, class C>
C* copy_characters(const Model& model, const range& r, C* out)
{
    for (std::size_t l = r.start.line;; ++l) {
        const auto& chars = model.line(l);
        const std::size_t from = l == r.start.line ? r.start.column : 0;
        const std::size_t to = l == r.end.line ? r.end.column : chars.size();
        out = std::copy(chars.begin() + static_cast<std::ptrdiff_t>(from),
                        chars.begin() + static_cast<std::ptrdiff_t>(to), out);
        if (l == r.end.line) {
            return out;
        }
        *out++ = C('\n');
    }
}

} // namespace impl

/// The characters of a normalised range, each line break as '\n'.
template <class Model>
std::basic_string<typename Model::char_type> characters_str(const Model& model, const range& r)
{
    using char_type = typename Model::char_type;
    std::basic_string<char_type> result;
    if (r.empty()) {
        return result;
    }
    result.reserve(impl::count_characters(model, r));
    for (std::size_t l = r.start.line;; ++l) {
        const auto& chars = model.line(l);
        const std::size_t from = l == r.start.line ? r.start.column : 0;
        const std::size_t to = l == r.end.line ? r.end.column : chars.size();
        result.append(chars.data() + from, to - from);
        if (l == r.end.line) {
            return result;
        }
        result.push_back(char_type('\n'));
    }
}

/// The characters of a normalised range, each line break as '\n'.
template <class Model>
std::vector<typename Model::char_type> characters_vector(const Model& model, const range& r)
{
    std::vector<typename Model::char_type> result;
    if (r.empty()) {
        return result;
    }
    result.resize(impl::count_characters(model, r));
    impl::copy_characters(model, r, result.data());
    return result;
}

/// Forward iterator over the characters of a model; a line end reads as '\n'.
template <class Model>
class text_data_characters_const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Model::char_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    text_data_characters_const_iterator() = default;
    text_data_characters_const_iterator(const Model& m, const position& p) : model(&m), pos(p) {}

    [[nodiscard]] value_type operator*() const
    {
        const auto& chars = model->line(pos.line);
        return pos.column == chars.size() ? value_type('\n') : chars[pos.column];
    }

    text_data_characters_const_iterator& operator++()
    {
        if (pos.column == model->line_length(pos.line)) {
            ++pos.line;
            pos.column = 0;
        } else {
            ++pos.column;
        }
        return *this;
    }

    text_data_characters_const_iterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }

    [[nodiscard]] const position& current() const { return pos; }

    friend bool operator==(const text_data_characters_const_iterator& a, const text_data_characters_const_iterator& b)
    {
        return a.pos == b.pos;
    }

private:
    const Model* model = nullptr;
    position pos;
};

/// The characters of one line as a random-access sequence of its length.
template <class Model>
class text_data_line_characters_view {
public:
    using value_type = typename Model::char_type;
    using const_iterator = typename line_buffer<value_type>::const_iterator;

    text_data_line_characters_view(const Model& m, std::size_t line_index) : model(&m), index(line_index) {}

    [[nodiscard]] std::size_t size() const { return model->line_length(index); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] value_type operator[](std::size_t column) const { return model->line(index)[column]; }
    [[nodiscard]] const_iterator begin() const { return model->line(index).begin(); }
    [[nodiscard]] const_iterator end() const { return model->line(index).end(); }
    [[nodiscard]] std::size_t line() const { return index; }

private:
    const Model* model;
    std::size_t index;
};

using simple_text_model = basic_simple_text_model<wchar_t>;

} // namespace tmvc
