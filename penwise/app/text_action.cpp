/*
 * Fills icons and text actions by moving the by-value arguments into the members, which spares a
 * second copy of long Base64 texts; two icons are equal only if both texts match.
 */
#include "penwise/app/text_action.hpp"

#include <utility>

namespace penwise {

app_icon::app_icon(std::string base64, std::string format) : base64_(std::move(base64)), format_(std::move(format))
{
}

bool app_icon::operator==(const app_icon& other) const
{
    return base64_ == other.base64_ && format_ == other.format_;
}

text_action::text_action(int id, std::wstring name, std::wstring prompt, std::optional<app_icon> icon,
                         std::wstring shortcut, bool display_in_toolbar)
    : id_(id), name_(std::move(name)), prompt_(std::move(prompt)), icon_(std::move(icon)),
      shortcut_(std::move(shortcut)), display_in_toolbar_(display_in_toolbar)
{
}

} // namespace penwise
