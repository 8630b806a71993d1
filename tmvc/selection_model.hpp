#pragma once

#include "tmvc/position.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <vector>

namespace tmvc {

/// Caret and single selection of one text model. Set explicitly through
/// `set_pos_and_anchor`, and moved implicitly in the second notification stage
/// (the model's late signals) after every insertion and erasure.
/// Invariant: `ranges` is empty when pos equals anchor, else holds exactly the
/// normalised range between them.
template <class Model>
class simple_single_selection_model {
public:
    /// Emitted after pos or anchor changed.
    boost::signals2::signal<void()> changed;

    explicit simple_single_selection_model(Model& m)
        : model(m),
          insert_connection(m.after_insert_late.connect([this](const range& r) { on_inserted(r); })),
          erase_connection(m.after_erase_late.connect([this](const range& r) { on_erased(r); }))
    {
    }
    simple_single_selection_model(const simple_single_selection_model&) = delete;
    simple_single_selection_model& operator=(const simple_single_selection_model&) = delete;

    /// Stores both ends (anchor first) and emits `changed` once, unless nothing changed.
    void set_pos_and_anchor(const position& new_anchor, const position& new_pos)
    {
        if (new_anchor == anchor_ && new_pos == pos_) {
            return;
        }
        anchor_ = new_anchor;
        pos_ = new_pos;
        ranges_.clear();
        if (anchor_ != pos_) {
            ranges_.push_back(ordered_range(anchor_, pos_));
        }
        changed();
    }

    [[nodiscard]] const position& pos() const { return pos_; }
    [[nodiscard]] const position& anchor() const { return anchor_; }
    [[nodiscard]] const std::vector<range>& ranges() const { return ranges_; }
    [[nodiscard]] const Model& text_model() const { return model; }

    /// An insertion exactly at the caret moves the caret behind the new text.
    bool move_pos_on_insert = true;

private:
    void on_inserted(const range& r)
    {
        const position& s = r.start;
        const auto shift = [&r](const position& p) { return shift_after_insert(p, r); };
        position new_pos = pos_;
        position new_anchor = anchor_;
        if (s < pos_ || (s == pos_ && move_pos_on_insert)) {
            new_pos = shift(pos_);
            new_anchor = anchor_ >= s ? shift(anchor_) : new_pos;
        } else if (anchor_ > s) {
            new_anchor = pos_;
        }
        set_pos_and_anchor(new_anchor, new_pos);
    }

    void on_erased(const range& r)
    {
        const position& s = r.start;
        const position& e = r.end;
        const auto back = [&r](const position& p) { return shift_after_erase(p, r); };
        position new_pos = pos_;
        position new_anchor = anchor_;
        if (pos_ > e) {
            new_pos = back(pos_);
            new_anchor = anchor_ >= e ? back(anchor_) : new_pos;
        } else if (pos_ > s) {
            new_pos = s;
            new_anchor = s;
        } else if (anchor_ > s) {
            new_anchor = pos_;
        }
        set_pos_and_anchor(new_anchor, new_pos);
    }

    const Model& model;
    position pos_;
    position anchor_;
    std::vector<range> ranges_;
    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
};

} // namespace tmvc
