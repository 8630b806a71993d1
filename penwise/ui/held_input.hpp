#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QWidget;

namespace penwise::ui {

/// Copies of input events, in the order they came.
using input_events = std::vector<std::unique_ptr<QEvent>>;

/// Input typed for a widget that cannot take it yet (a page whose document
/// still loads, a field waiting to be enabled, a file not yet open), kept in
/// order to be given to it later as if typed then. Shortcuts are no concern
/// of it: the toolkit runs a key through them before any widget sees it.
class held_input {
public:
    /// Whether `event` is worth keeping for later: a key press other than a
    /// lone modifier (those take part in no edit or move), or an input-method
    /// event that commits or replaces text (a pre-edit alone is not; the commit
    /// that ends it is).
    [[nodiscard]] static bool worth_holding(const QEvent& event);

    /// Keeps a copy of `event` when it is worth holding. True when kept.
    bool hold(const QEvent& event);

    [[nodiscard]] std::size_t size() const { return held_.size(); }
    [[nodiscard]] bool empty() const { return held_.empty(); }
    void clear() { held_.clear(); }

    /// Hands what is held, in order, to `deliver`, once, if anything is held.
    /// Emptied first: what comes in meanwhile is held anew, and `deliver` may
    /// destroy the holder.
    void give(const std::function<void(const input_events&)>& deliver);

    /// Gives what is held, in order, to the widget that takes `target`'s keys
    /// (`key_target`), each through that widget's own handling as if typed
    /// there now; stops if it goes meanwhile. Emptied first, as `give`.
    void give_to(QWidget* target);

private:
    input_events held_;
};

/// The widget that takes the keys of `widget`: the last of its focus proxies.
[[nodiscard]] QWidget* key_target(QWidget* widget);

} // namespace penwise::ui
