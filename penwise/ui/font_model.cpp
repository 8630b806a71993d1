/*
 * Holds one font and signals its replacement, so slots can read the new one.
 */
#include "penwise/ui/font_model.hpp"

namespace penwise::ui {

font_model::font_model(const QFont& font) : font_(font) {}

void font_model::set_font(const QFont& font)
{
    if (font == font_) {
        return;
    }
    font_ = font;
    changed();
}

} // namespace penwise::ui
