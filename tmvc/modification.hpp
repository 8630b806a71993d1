#pragma once

#include "tmvc/position.hpp"
#include "tmvc/text_model.hpp"

#include <boost/signals2/signal.hpp>

#include <climits>
#include <cstddef>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace tmvc {

/// Root of the undo records.
template <class C>
class modification {
public:
    modification() = default;
    modification(const modification&) = delete;
    modification& operator=(const modification&) = delete;
    virtual ~modification() = default;
};

template <class C>
using modification_ptr = std::unique_ptr<modification<C>>;

/// An edit of one range.
template <class C>
class range_modification : public modification<C> {
public:
    range_modification(const tmvc::range& r, std::vector<C> chars) : range(r), characters(std::move(chars)) {}

    tmvc::range range;
    std::vector<C> characters;
};

/// An insertion: `range` is where the text lies after it, `characters` the
/// characters as handed to the insertion.
template <class C>
class insert_modification : public range_modification<C> {
public:
    using range_modification<C>::range_modification;
};

/// An erasure: `range` in coordinates of the text before it, `characters` the
/// erased characters with line breaks as '\n'.
template <class C>
class erase_modification : public range_modification<C> {
public:
    using range_modification<C>::range_modification;
};

/// A replacement of `old_characters` by `characters` over `range`.
template <class C>
class replace_modification : public range_modification<C> {
public:
    replace_modification(const tmvc::range& r, std::vector<C> chars, std::vector<C> old)
        : range_modification<C>(r, std::move(chars)), old_characters(std::move(old))
    {
    }

    std::vector<C> old_characters;
};

/// Edits undone and redone as one step, in the order performed.
template <class C>
class modification_group : public modification<C> {
public:
    std::vector<modification_ptr<C>> modifications;
};

/// Bounded undo and redo lists with the distance from the clean state.
///
/// `change_counter`: 0 is the clean state; n > 0 means it lies n undo steps
/// back, -n that it lies n redo steps ahead; INT_MAX that it cannot be reached
/// any more. Records fit the text only while it changes through recorded edits;
/// editing code marks those with a `tracked_edit` scope, and `invalidate` drops
/// every entry when the text changed in any other way.
template <class C>
class modification_history {
public:
    static constexpr std::size_t max_entries = 1000;
    static constexpr int unreachable = INT_MAX;

    boost::signals2::signal<void()> can_undo_changed;
    boost::signals2::signal<void()> can_redo_changed;
    boost::signals2::signal<void()> modified_changed;

    modification_history() = default;
    modification_history(const modification_history&) = delete;
    modification_history& operator=(const modification_history&) = delete;
    ~modification_history()
    {
        redo_entries.clear();
        undo_entries.clear();
    }

    /// Appends a record, drops the oldest beyond `max_entries`, destroys the redo list.
    void add(modification_ptr<C> record)
    {
        const bool undo_was_empty = undo_entries.empty();
        const int old_counter = counter;
        undo_entries.push_back(std::move(record));
        if (undo_entries.size() > max_entries) {
            undo_entries.pop_front();
        }
        const bool had_redo = !redo_entries.empty();
        redo_entries.clear();
        if (counter != unreachable) {
            counter = counter < 0 ? unreachable : counter + 1;
        }
        if (undo_was_empty) {
            can_undo_changed();
        }
        if (had_redo) {
            can_redo_changed();
        }
        if (old_counter == 0) {
            modified_changed();
        }
    }

    [[nodiscard]] bool can_undo() const { return !undo_entries.empty(); }
    [[nodiscard]] bool can_redo() const { return !redo_entries.empty(); }
    [[nodiscard]] const std::list<modification_ptr<C>>& undo_list() const { return undo_entries; }
    [[nodiscard]] const std::list<modification_ptr<C>>& redo_list() const { return redo_entries; }

    [[nodiscard]] int change_counter() const { return counter; }
    /// Sets the counter without any signal (the document's save marks 0).
    void set_change_counter(int value) { counter = value; }

    /// Marks an edit whose effect on the text is recorded or replayed from this
    /// history. Changes seen outside any such scope call for `invalidate`.
    class tracked_edit {
    public:
        explicit tracked_edit(modification_history& h) : history(h) { ++history.tracked_depth; }
        tracked_edit(const tracked_edit&) = delete;
        tracked_edit& operator=(const tracked_edit&) = delete;
        ~tracked_edit() { --history.tracked_depth; }

    private:
        modification_history& history;
    };

    [[nodiscard]] bool is_tracking() const { return tracked_depth > 0; }

    /// The text changed behind the history's back: no entry fits any more. Drops
    /// both lists and makes the clean state unreachable, so the text reads as
    /// modified until it is marked clean again.
    void invalidate()
    {
        const int old_counter = counter;
        drop_entries();
        counter = unreachable;
        if (old_counter == 0) {
            modified_changed();
        }
    }

    /// Drops both lists, keeping the counter (the whole text was replaced).
    void drop_entries()
    {
        const bool had_undo = !undo_entries.empty();
        const bool had_redo = !redo_entries.empty();
        std::list<modification_ptr<C>> old_redo = std::exchange(redo_entries, {});
        std::list<modification_ptr<C>> old_undo = std::exchange(undo_entries, {});
        if (had_undo) {
            can_undo_changed();
        }
        if (had_redo) {
            can_redo_changed();
        }
    }

    /// Undo bookkeeping around replaying the last undo entry with `perform`.
    template <class Perform>
    void step_back(Perform&& perform)
    {
        if (undo_entries.empty()) {
            return;
        }
        const bool redo_was_empty = redo_entries.empty();
        const int old_counter = counter;
        {
            tracked_edit scope(*this);
            perform(*undo_entries.back());
        }
        redo_entries.splice(redo_entries.end(), undo_entries, std::prev(undo_entries.end()));
        if (counter != unreachable) {
            --counter;
        }
        if (undo_entries.empty()) {
            can_undo_changed();
        }
        if (redo_was_empty) {
            can_redo_changed();
        }
        if ((old_counter == 0) != (counter == 0)) {
            modified_changed();
        }
    }

    /// Redo bookkeeping around replaying the last redo entry with `perform`.
    template <class Perform>
    void step_forward(Perform&& perform)
    {
        if (redo_entries.empty()) {
            return;
        }
        const bool undo_was_empty = undo_entries.empty();
        const int old_counter = counter;
        {
            tracked_edit scope(*this);
            perform(*redo_entries.back());
        }
        undo_entries.splice(undo_entries.end(), redo_entries, std::prev(redo_entries.end()));
        if (counter != unreachable) {
            ++counter;
        }
        if (undo_was_empty) {
            can_undo_changed();
        }
        if (redo_entries.empty()) {
            can_redo_changed();
        }
        if ((old_counter == 0) != (counter == 0)) {
            modified_changed();
        }
    }

private:
    std::list<modification_ptr<C>> undo_entries;
    std::list<modification_ptr<C>> redo_entries;
    int counter = 0;
    int tracked_depth = 0;
};

/// Scoped group of recorded edits on a model, committed to the history as one
/// entry by the destructor (nothing when no edit changed anything). Records
/// whatever the edit controller's recording switch says; the selection follows
/// through the model's late signals.
template <class Model>
class transaction {
public:
    using char_type = typename Model::char_type;

    transaction(Model& m, modification_history<char_type>& h)
        : model(&m), history(&h), group(std::make_unique<modification_group<char_type>>())
    {
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    ~transaction()
    {
        if (!group->modifications.empty()) {
            history->add(std::move(group));
        }
    }

    /// Inserts at a valid position; an empty vector does nothing.
    range insert_characters(const position& pos, std::vector<char_type> chars)
    {
        if (chars.empty()) {
            return {pos, pos};
        }
        typename modification_history<char_type>::tracked_edit scope(*history);
        const range r = model->insert(pos, chars);
        group->modifications.push_back(std::make_unique<insert_modification<char_type>>(r, std::move(chars)));
        return r;
    }

    /// Erases a normalised range of valid positions; an empty range does nothing.
    void erase_characters(const range& r)
    {
        if (r.empty()) {
            return;
        }
        typename modification_history<char_type>::tracked_edit scope(*history);
        auto chars = characters_vector(*model, r);
        model->erase(r);
        group->modifications.push_back(std::make_unique<erase_modification<char_type>>(r, std::move(chars)));
    }

private:
    Model* model;
    modification_history<char_type>* history;
    std::unique_ptr<modification_group<char_type>> group;
};

} // namespace tmvc
