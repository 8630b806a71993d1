#pragma once

#include <boost/signals2/signal.hpp>

#include <QFont>

namespace penwise::ui {

/// The editor font in effect, shared by the editor views.
class font_model {
public:
    /// Emitted once each time the font is replaced by a different one.
    boost::signals2::signal<void()> changed;

    explicit font_model(const QFont& font);

    const QFont& font() const { return font_; }
    /// Does nothing for a font equal to the held one; otherwise stores it, then emits `changed`.
    void set_font(const QFont& font);

private:
    QFont font_;
};

} // namespace penwise::ui
