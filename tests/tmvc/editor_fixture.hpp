/*
 * Gives the editing tests one document to act on and a log that turns fired signals into a list of
 * names they can compare.
 */
#pragma once

#include "tmvc/modification.hpp"
#include "tmvc/selection_model.hpp"
#include "tmvc/single_edit_controller.hpp"
#include "tmvc/text_model.hpp"

#include <boost/signals2/connection.hpp>

#include <string>
#include <vector>

namespace tmvc::test {

using model_type = basic_simple_text_model<wchar_t>;
using selection_type = simple_single_selection_model<model_type>;
using history_type = modification_history<wchar_t>;
using controller_type = single_edit_controller<model_type>;

/// Model, selection, history and controller wired as in a text document.
struct editor {
    // Members initialize in declaration order and the later ones are built from the model, so it
    // has to come first.
    model_type model;
    selection_type selection{model};
    history_type history;
    controller_type controller{selection, model, history};

    /// Loads text without recording and clears the history.
    void load(const std::wstring& text)
    {
        {
            history_type::tracked_edit scope(history);
            clear(model);
            model.insert({}, text);
        }
        history.drop_entries();
        history.set_change_counter(0);
        selection.set_pos_and_anchor({}, {});
    }

    [[nodiscard]] std::wstring text() const { return characters_str(model, {{}, model.end_position()}); }

    void caret(position p) { selection.set_pos_and_anchor(p, p); }
    // Despite its name, set_pos_and_anchor takes the anchor first: ({1, 0}, {0, 3}) puts the caret
    // at {0, 3}.
    void select(position anchor, position pos) { selection.set_pos_and_anchor(anchor, pos); }
};

/// Records the names of signals in the order they fire.
struct signal_log {
    std::vector<std::string> entries;
    std::vector<boost::signals2::scoped_connection> connections;

    template <class Signal>
    void watch(Signal& signal, std::string name)
    {
        // The lambda captures this log's address, so a log must stay where it is once it watches a
        // signal. The scoped connections end the subscriptions when it is destroyed.
        connections.emplace_back(signal.connect([this, name](auto&&...) { entries.push_back(name); }));
    }
};

} // namespace tmvc::test
